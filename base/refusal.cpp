/*
 * Turns each reason for rejecting a value into one printed line and the shared exit code, so a
 * caller can return the result directly. The lines go through say, so a quiet run prints nothing
 * but still gets the same code. Most functions here only report, leaving the test to their caller;
 * the control character check at the end does its own scan and then uses the matching refusal.
 */
#include "base/refusal.h"

#include <string.h>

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
  // The limit is only printed here; comparing the length with it is up to the caller.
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

int refuse_charset_name(const char* what) {
  say("%s: a charset name holds only letters, digits and - _ . :, nothing "
      "sent\n",
      what);
  return exit_refused_value;
}

int refuse_eight_bit_address(const char* what) {
  say("%s: an address with bytes above 127 cannot be sent without SMTPUTF8, "
      "nothing sent\n",
      what);
  return exit_refused_value;
}

int refuse_not_in_charset(const char* what, const char* charset) {
  say("%s: value holds a character that %s cannot hold, nothing sent\n", what,
      charset);
  return exit_refused_value;
}

int refuse_domain_name(const char* what) {
  say("%s: not a valid international domain name, nothing sent\n", what);
  return exit_refused_value;
}

int refuse_too_many(const char* what, int limit) {
  say("%s: at most %d of them, nothing sent\n", what, limit);
  return exit_refused_value;
}

int refuse_control_character(const char* what) {
  say("%s: value holds a control character, nothing sent\n", what);
  return exit_refused_value;
}

int refuse_list_readings(const char* what) {
  say("%s: value reads as other recipients in the header than in the "
      "envelope, nothing sent\n",
      what);
  return exit_refused_value;
}

bool holds_control_character(const char* text, const char* allowed) {
  for (const char* p = text; *p != '\0'; ++p) {
    // Where char is signed, bytes above 127 are negative and would pass for values below 0x20
    // without this cast.
    unsigned char c = static_cast<unsigned char>(*p);
    // With "\t" allowed, a tab passes and 0x01 does not. DEL is tested first, so listing it in
    // allowed has no effect. The loop ends at the zero, so strchr is never asked for the
    // terminator, which it would find.
    if (c == 0x7F || (c < 0x20 && strchr(allowed, *p) == nullptr)) {
      return true;
    }
  }
  return false;
}

int check_control_characters(const char* what, const char* value,
                             const char* allowed) {
  if (holds_control_character(value, allowed)) {
    return refuse_control_character(what);
  }
  return 0;
}
