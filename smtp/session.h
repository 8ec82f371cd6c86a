#ifndef SMTP_SESSION_H
#define SMTP_SESSION_H

// Opening the SMTP session and carrying it through the envelope up to DATA.

// Checks, before any connection, that the envelope sender `login`, each name
// of `recipients` (split at " ,\n\t\r") and the HELO name `helo` (null
// allowed) fit in a command line and hold no line break, and that
// run_options.smtp_server writes an IPv6 address in brackets. Returns 0, or
// 7 after printing one refusal line (silent under quiet).
int check_envelope_values(const char* login, const char* recipients,
                          const char* helo);

// Binds gensock_entries and calls connect_smtp_server. Returns 0 with
// run_options.smtp_conn open, or -1 after printing the failure.
int open_smtp_socket();

// Connects to run_options.smtp_server ("host", "host:port", "[v6]" or
// "[v6]:port") through the bound entries and stores the local host name in
// run_options.local_host.
// Returns 0, or -1 after printing the failure; when only the host name
// query fails, the connection is left open.
int connect_smtp_server();

// Runs the whole envelope: check_envelope_values, open_smtp_socket and
// send_smtp_envelope. Returns 0 when the server accepted DATA, else -1 (a
// refused value connects nothing; later failures have ended the session).
// `recipients` is not changed.
int prepare_smtp_message(const char* login, char* recipients, const char* helo);

// On an open connection: reads the greeting, then sends HELO (with `helo`,
// or run_options.local_host when `helo` is null or empty), MAIL, one RCPT
// per name of `recipients` and DATA. Returns 0 when DATA got 354; otherwise
// prints why, sends QUIT, closes the connection and returns -1.
int send_smtp_envelope(const char* login, const char* recipients,
                       const char* helo);

#endif  // SMTP_SESSION_H
