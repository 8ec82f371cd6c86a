#include "base/refusal.h"

#include "base/exit_codes.h"
#include "base/output.h"

int refuse_line_break(const char* what) {
  say("%s: value holds a line break, nothing sent\n", what);
  return exit_refused_value;
}

int refuse_address_character(const char* what) {
  say("%s: value holds <, >, a space or a control character, which an "
      "address cannot hold, nothing sent\n",
      what);
  return exit_refused_value;
}

int refuse_option_as_value(const char* what, const char* value) {
  say("%s: value %s looks like an option, nothing sent\n", what, value);
  return exit_refused_value;
}

int refuse_too_long(const char* what, int limit) {
  say("%s: value too long (at most %d characters), nothing sent\n", what,
      limit);
  return exit_refused_value;
}

int refuse_unbracketed_ipv6(const char* what) {
  say("%s: IPv6 address must be in brackets, as in [2001:db8::25]:25, nothing "
      "sent\n",
      what);
  return exit_refused_value;
}
