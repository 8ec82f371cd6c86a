// Feeds arbitrary server bytes to a secured opening: the EHLO replies (the
// extensions read line by line), STARTTLS and the AUTH dialogues with their
// challenges. The first byte picks the security: implicit TLS or STARTTLS,
// XOAUTH2 or PLAIN/LOGIN. Checks, from the lines the client sent: no AUTH
// line and no secret before TLS has started; MAIL only after a login the
// server answered with 235; the outcome one of the session's statuses;
// the secret never in clear on any line. Then the challenge decoder and the
// EHLO line reader on the same bytes: output ended inside its buffer and
// printable; an offer noted only where the line names it.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "smtp/auth.h"
#include "smtp/envelope.h"
#include "smtp/extensions.h"
#include "smtp/reply.h"
#include "smtp/session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char secret[] = "fuzz-s3cret";

bool starts_with(const std::string& line, const char* prefix) {
  return line.compare(0, strlen(prefix), prefix) == 0;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

void check_dialogue(const fuzz_server& server, int result) {
  fuzz_check(result == 0 || result == smtp_failed ||
                 result == smtp_tls_failed || result == smtp_auth_failed,
             "an outcome that is no status of the session");
  bool tls = server.tls_starts > 0;
  fuzz_check(server.tls_starts <= 1, "TLS started twice");
  for (size_t i = 0; i < server.lines.size(); ++i) {
    const std::string& line = server.lines[i];
    fuzz_check(line.find(secret) == std::string::npos,
               "the secret sent as it is");
    if (starts_with(line, "AUTH")) {
      fuzz_check(tls && i >= server.lines_before_tls,
                 "AUTH sent before TLS started");
    }
  }
  bool mail = false;
  bool auth = false;
  for (const std::string& line : server.lines) {
    auth = auth || starts_with(line, "AUTH");
    mail = mail || starts_with(line, "MAIL");
    fuzz_check(!mail || auth, "MAIL sent without a login");
  }
  // With PIPELINING or CHUNKING offered, MAIL goes in a group, buffered.
  bool grouped_mail = server.buffered.find("MAIL From:") != std::string::npos;
  fuzz_check(!grouped_mail || auth, "MAIL sent without a login");
  mail = mail || grouped_mail;
  fuzz_check(!mail || result != 9, "MAIL sent after a refused login");
  fuzz_check(result != 0 || mail, "success without MAIL");
}

void check_challenge(const char* data, size_t size) {
  char out[64];
  memset(out, 'Z', sizeof out);
  decode_auth_challenge(data, size, out, sizeof out);
  const void* nul = memchr(out, '\0', sizeof out);
  fuzz_check(nul != nullptr, "challenge text not ended inside its buffer");
  for (const char* p = out; *p != '\0'; ++p) {
    fuzz_check(*p >= 0x20 && *p < 0x7F, "unprintable byte in a message");
  }
}

void check_ehlo_line(const char* data, size_t size) {
  smtp_extensions offered;
  note_ehlo_line(data, size, false, &offered);
  std::string line = lower(std::string(data, size));
  fuzz_check(!offered.starttls || line.find("starttls") != std::string::npos,
             "STARTTLS noted from a line that does not name it");
  fuzz_check(!offered.auth_plain || line.find("plain") != std::string::npos,
             "PLAIN noted from a line that does not name it");
  fuzz_check(!offered.auth_login || line.find("login") != std::string::npos,
             "LOGIN noted from a line that does not name it");
  fuzz_check(!offered.auth_xoauth2 || line.find("xoauth2") != std::string::npos,
             "XOAUTH2 noted from a line that does not name it");
  bool any = offered.starttls || offered.auth_plain || offered.auth_login ||
             offered.auth_xoauth2;
  fuzz_check(!any || (size >= 4 && memcmp(data, "250", 3) == 0),
             "an offer noted from a line that is no 250 reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(data);
  fuzz_server server;
  server.replies.assign(text + 1, size - 1);
  smtp_security security;
  security.implicit_tls = (data[0] & 1) != 0;
  security.starttls = !security.implicit_tls;
  security.xoauth2 = (data[0] & 2) != 0;
  security.auth_user = "user@fuzz.test";
  security.secret = secret;
  security.secret_length = strlen(secret);
  smtp_session session = fuzz_session(&server);
  session.host = "mail.fuzz.test";
  session.security = &security;
  int result = send_smtp_envelope(&session, "me@fuzz.test", "you@fuzz.test",
                                  "client.fuzz.test");
  check_dialogue(server, result);
  check_challenge(text + 1, size - 1);
  check_ehlo_line(text + 1, size - 1);
  return 0;
}
