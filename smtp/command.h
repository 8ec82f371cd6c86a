#ifndef SMTP_COMMAND_H
#define SMTP_COMMAND_H

#include <stddef.h>

#include "smtp/reply.h"
#include "smtp/session.h"

// The command lines that carry a name (HELO, EHLO, MAIL, RCPT), composed in
// a buffer of 256 bytes, and the checks that keep a name from breaking one.

// A command line that carries a name: prefix, name, suffix.
struct command_form {
  const char* prefix;
  const char* suffix;
};

// The two envelope lines differ: no space after "From:", one after "To:".
constexpr command_form mail_form = {"MAIL From:<", ">\r\n"};
constexpr command_form rcpt_form = {"RCPT To: <", ">\r\n"};

// What a refusal names for the envelope's values.
constexpr char sender_what[] = "-f";
constexpr char recipient_what[] = "-t/-c/-b recipient";

// True when the recipient list `recipients` (null allowed) holds a name:
// a character outside the separators " ,\n\t\r".
bool holds_recipient(const char* recipients);

// Takes the next name of a recipient list (split at " ,\n\t\r") at or
// after `*place`: sets `*out_name` and `*out_length` to it and moves
// `*place` past it and the separators after it. False when no name is left.
bool next_recipient(const char** place, const char** out_name,
                    size_t* out_length);

// Checks, before any connection, that the envelope sender `login`, each name
// of `recipients` (split at " ,\n\t\r") and the HELO name `helo` (null
// allowed) fit in a command line and hold no line break. Returns 0, or 7
// after printing one refusal line (silent under quiet).
int check_envelope_values(const char* login, const char* recipients,
                          const char* helo);

// Checks, before anything is sent or stored, that `sender` (null allowed)
// can be the envelope sender of a MAIL line: short enough, and free of line
// breaks, "<", ">", spaces and control characters. Returns 0, or 7 after
// printing one refusal line naming `what` (silent under quiet).
int check_sender_value(const char* what, const char* sender);

// Composes the line of `form` for the `length` bytes of `name`, sends it
// and reads the reply into `*out_reply`; a failed send shows up in the
// reply. Returns 0, or 7 after printing the refusal (`what` names the
// value) of a name that does not fit or holds a line break, or of an
// address that holds a character no path may hold; nothing is sent then.
int send_named_command(smtp_session* session, const command_form& form,
                       const char* what, const char* name, size_t length,
                       smtp_reply* out_reply);

// Composes the line of `form` for the `length` bytes of `name`, with the
// ESMTP `parameters` (each after a space, as " SIZE=1234"; "" for none)
// before its line end, and sends it, or when `queued` takes it into the
// send buffer for a group (queue_smtp_line); a failed send shows up in the
// reply. Returns 0, or 7 after printing the refusal of a name as
// send_named_command does; nothing is sent then.
int put_envelope_command(smtp_session* session, const command_form& form,
                         const char* what, const char* name, size_t length,
                         const char* parameters, bool queued);

// Sends "<verb> <name>\r\n" with `verb` "HELO " or "EHLO " and the name
// `helo`, or `session->local_host` when `helo` is null or empty. Returns 0,
// or 7 after printing why the name was refused (nothing is sent then).
int put_hello(smtp_session* session, const char* verb, const char* helo);

// Says HELO as put_hello does and reads the reply. Returns 0 when it is
// 250; otherwise ends the session (a refused name unsent, or "SMTP server
// error" and what the server said) and returns smtp_failed.
int say_helo(smtp_session* session, const char* helo);

#endif  // SMTP_COMMAND_H
