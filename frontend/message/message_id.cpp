#include "frontend/message/message_id.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include "platform/random.h"

namespace {

// The longest domain taken; a longer one is no domain (RFC 1035, 2.3.4).
constexpr size_t domain_limit = 255;

bool is_atext(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// A dot-atom (dots only between atoms) or a literal in brackets of
// printable characters other than "[", "]" and "\" (RFC 5322, 3.6.4).
bool is_id_right(const char* text) {
  size_t length = strlen(text);
  if (length == 0 || length > domain_limit) {
    return false;
  }
  if (text[0] == '[') {
    if (length < 2 || text[length - 1] != ']') {
      return false;
    }
    for (size_t i = 1; i + 1 < length; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') {
        return false;
      }
    }
    return true;
  }
  bool after_dot = true;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      if (after_dot) {
        return false;
      }
      after_dot = true;
    } else if (is_atext(*p)) {
      after_dot = false;
    } else {
      return false;
    }
  }
  return !after_dot;
}

void pick_domain(const char* sender, const char* helo_host,
                 const char* local_host, char (*out)[domain_limit + 1]) {
  const char* at = strrchr(sender, '@');
  const char* candidates[] = {at != nullptr ? at + 1 : "", helo_host,
                              local_host};
  for (const char* candidate : candidates) {
    if (is_id_right(candidate)) {
      snprintf(*out, sizeof *out, "%s", candidate);
      return;
    }
  }
  snprintf(*out, sizeof *out, "localhost");
}

}  // namespace

void make_message_id(const char* sender, const char* helo_host,
                     const char* local_host, char (*out)[message_id_size]) {
  char domain[domain_limit + 1];
  pick_domain(sender, helo_host != nullptr ? helo_host : "",
              local_host != nullptr ? local_host : "", &domain);
  unsigned char random[8];
  if (system_random_bytes(random, sizeof random) != 0) {
    // Without the generator, the finest clock there is stands in: the time
    // and the process id alone already tell runs apart.
    unsigned long long ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    memcpy(random, &ticks, sizeof random);
  }
  char unique[17];
  for (size_t i = 0; i < sizeof random; ++i) {
    snprintf(unique + 2 * i, 3, "%02x", random[i]);
  }
  snprintf(*out, sizeof *out, "<%llx.%lx.%s@%s>",
           static_cast<unsigned long long>(time(nullptr)), current_process_id(),
           unique, domain);
}
