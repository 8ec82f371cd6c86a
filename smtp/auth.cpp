#include "smtp/auth.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "encoders/base64.h"
#include "platform/debug.h"
#include "platform/tls.h"
#include "smtp/reply.h"

namespace {

// A buffer for bytes made from the secret, wiped before it is released on
// every path.
class secret_text {
 public:
  explicit secret_text(size_t size)
      : data_(new (std::nothrow) char[size]), size_(size) {}
  ~secret_text() {
    if (data_ != nullptr) {
      tls_wipe(data_, size_);
      delete[] data_;
    }
  }
  secret_text(const secret_text&) = delete;
  secret_text& operator=(const secret_text&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_;
  size_t size_;
};

int read_reply(smtp_session* session, char (&text)[reply_text_size]) {
  text[0] = '\0';
  smtp_reply reply;
  return read_smtp_reply(session, &reply, keep_reply_text, text);
}

// Sends `verb` and the base64 form of the `length` bytes at `data` as one
// line; the debug channel gets `logged` instead, and the trace `shown`.
// Returns 0, or nonzero when the line could not be made or sent.
int send_encoded(smtp_session* session, const char* verb, const char* data,
                 size_t length, const char* logged, const char* shown) {
  size_t verb_length = strlen(verb);
  secret_text line(verb_length + base64_text_size(length) + 2);
  if (line.data() == nullptr) {
    return 1;
  }
  memcpy(line.data(), verb, verb_length);
  char* end = base64_encode_text(data, length, line.data() + verb_length);
  memcpy(end, "\r\n", 2);
  debug_write(logged);
  session->secret_shown = shown;
  int status = put_smtp_line(session, line.data(),
                             static_cast<uint32_t>(end + 2 - line.data()));
  session->secret_shown = nullptr;
  return status;
}

int refuse_login(smtp_session* session, const char* why, const char* reply) {
  char message[512];
  snprintf(message, sizeof message, "Authentication failed: %s%s", why, reply);
  abort_smtp_session(session, message);
  return smtp_auth_failed;
}

// 235 ends a login; a server still asking (334) is told the exchange is
// cancelled (RFC 4954, section 4) before the session ends.
int judge_login(smtp_session* session, int code,
                const char (&reply)[reply_text_size]) {
  if (code == 235) {
    debug_write("smtp: logged in");
    return 0;
  }
  if (code == 334) {
    put_smtp_line(session, "*\r\n", 3);
    char ignored[reply_text_size];
    read_reply(session, ignored);
  }
  return refuse_login(session, "the server refused the login: ", reply);
}

// The message of AUTH PLAIN: no authorization identity, then the user and
// the secret, each after a NUL (RFC 4616, section 2), sent with the
// command as its initial response.
int login_plain(smtp_session* session, const smtp_security& security) {
  size_t user_length = strlen(security.auth_user);
  secret_text message(user_length + security.secret_length + 2);
  if (message.data() == nullptr) {
    return refuse_login(session, "out of memory", "");
  }
  char* p = message.data();
  *p++ = '\0';
  memcpy(p, security.auth_user, user_length);
  p += user_length;
  *p++ = '\0';
  memcpy(p, security.secret, security.secret_length);
  char reply[reply_text_size];
  if (send_encoded(session, "AUTH PLAIN ", message.data(), message.size(),
                   "smtp: AUTH PLAIN ****", "AUTH PLAIN ****") != 0) {
    return refuse_login(session, "the login could not be sent", "");
  }
  return judge_login(session, read_reply(session, reply), reply);
}

// AUTH LOGIN: the user name and then the secret, each as the answer to a
// 334 challenge, in that order.
int login_login(smtp_session* session, const smtp_security& security) {
  char reply[reply_text_size];
  put_smtp_line(session, "AUTH LOGIN\r\n", 12);
  debug_write("smtp: AUTH LOGIN");
  int code = read_reply(session, reply);
  if (code == 334) {
    send_encoded(session, "", security.auth_user, strlen(security.auth_user),
                 "smtp: (user name)", "(user name)");
    code = read_reply(session, reply);
  }
  if (code == 334) {
    send_encoded(session, "", security.secret, security.secret_length,
                 "smtp: ****", "****");
    code = read_reply(session, reply);
  }
  return judge_login(session, code, reply);
}

// XOAUTH2: "user=", the user, "^Aauth=Bearer ", the token, "^A^A". A
// refused token comes back as a 334 challenge holding the reason; an empty
// answer asks for the final reply.
int login_xoauth2(smtp_session* session, const smtp_security& security) {
  static const char user_part[] = "user=";
  static const char token_part[] = "\001auth=Bearer ";
  size_t user_length = strlen(security.auth_user);
  size_t length = strlen(user_part) + user_length + strlen(token_part) +
                  security.secret_length + 2;
  secret_text message(length);
  if (message.data() == nullptr) {
    return refuse_login(session, "out of memory", "");
  }
  char* p = message.data();
  memcpy(p, user_part, strlen(user_part));
  p += strlen(user_part);
  memcpy(p, security.auth_user, user_length);
  p += user_length;
  memcpy(p, token_part, strlen(token_part));
  p += strlen(token_part);
  memcpy(p, security.secret, security.secret_length);
  p += security.secret_length;
  memcpy(p, "\001\001", 2);
  char reply[reply_text_size];
  if (send_encoded(session, "AUTH XOAUTH2 ", message.data(), message.size(),
                   "smtp: AUTH XOAUTH2 ****", "AUTH XOAUTH2 ****") != 0) {
    return refuse_login(session, "the login could not be sent", "");
  }
  int code = read_reply(session, reply);
  if (code != 334) {
    return judge_login(session, code, reply);
  }
  char detail[reply_text_size];
  if (decode_auth_challenge(reply, strlen(reply), detail, sizeof detail) != 0) {
    memcpy(detail, reply, sizeof detail);
  }
  put_smtp_line(session, "\r\n", 2);
  read_reply(session, reply);
  return refuse_login(session, "the server refused the token: ", detail);
}

}  // namespace

int decode_auth_challenge(const char* line, size_t length, char* out,
                          size_t size) {
  if (size == 0) {
    return 1;
  }
  out[0] = '\0';
  if (length < 4 || memcmp(line, "334", 3) != 0 || line[3] != ' ') {
    return 1;
  }
  const char* text = line + 4;
  size_t text_length = length - 4;
  char* decoded = new (std::nothrow) char[text_length * 3 / 4 + 1];
  if (decoded == nullptr) {
    return 1;
  }
  size_t decoded_size = 0;
  int status = base64_decode_text(text, text_length, decoded, &decoded_size);
  if (status == 0) {
    printable_reply(decoded, decoded_size, out, size);
  }
  delete[] decoded;
  return status;
}

int authenticate(smtp_session* session, const smtp_extensions& offered) {
  const smtp_security& security = *session->security;
  if (security.xoauth2) {
    if (!offered.auth_xoauth2) {
      return refuse_login(session, "the server does not offer AUTH XOAUTH2",
                          "");
    }
    return login_xoauth2(session, security);
  }
  if (offered.auth_plain) {
    return login_plain(session, security);
  }
  if (offered.auth_login) {
    return login_login(session, security);
  }
  return refuse_login(
      session, "the server offers neither AUTH PLAIN nor AUTH LOGIN", "");
}
