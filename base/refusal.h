#ifndef BASE_REFUSAL_H
#define BASE_REFUSAL_H

// Refusals of a run before anything is sent. Each prints one line naming
// `what` (an option as typed, or the line concerned) unless quiet, and
// returns exit code 7.

// "%s: value holds a line break, nothing sent\n"
int refuse_line_break(const char* what);

// "%s: value holds <, >, a space or a control character, which an address
// cannot hold, nothing sent\n"
int refuse_address_character(const char* what);

// "%s: value %s looks like an option, nothing sent\n"
int refuse_option_as_value(const char* what, const char* value);

// "%s: value too long (at most %d characters), nothing sent\n"
int refuse_too_long(const char* what, int limit);

// "%s: IPv6 address must be in brackets, as in [2001:db8::25]:25, nothing
// sent\n"
int refuse_unbracketed_ipv6(const char* what);

// "%s: a charset name holds only letters, digits and - _ . :, nothing
// sent\n"
int refuse_charset_name(const char* what);

// "%s: an address with bytes above 127 cannot be sent without SMTPUTF8,
// nothing sent\n"
int refuse_eight_bit_address(const char* what);

// "%s: value holds a character that %s cannot hold, nothing sent\n"
int refuse_not_in_charset(const char* what, const char* charset);

// "%s: not a valid international domain name, nothing sent\n"
int refuse_domain_name(const char* what);

// "%s: at most %d of them, nothing sent\n"
int refuse_too_many(const char* what, int limit);

// "%s: value holds a control character, nothing sent\n"
int refuse_control_character(const char* what);

// "%s: value reads as other recipients in the header than in the envelope,
// nothing sent\n"
int refuse_list_readings(const char* what);

// True when `text` holds DEL or a C0 control byte that is not in `allowed`
// (a terminal or web page acts on them; a header line must not hold them).
bool holds_control_character(const char* text, const char* allowed);

// Refuses `value` unless holds_control_character(value, allowed) is false:
// returns 0, or 7 after printing refuse_control_character's line for `what`.
int check_control_characters(const char* what, const char* value,
                             const char* allowed);

#endif  // BASE_REFUSAL_H
