#ifndef BASE_EXIT_CODES_H
#define BASE_EXIT_CODES_H

// The process exit codes; scripts read them, so a code is added, never
// changed.
constexpr int exit_sent = 0;           // message accepted, or -install done
constexpr int exit_usage = 1;          // no arguments, -h, unknown argument,
                                       // no recipient
constexpr int exit_no_body_file = 2;   // the body file does not exist
constexpr int exit_cannot_open = 3;    // the body file cannot be opened
constexpr int exit_not_disk_file = 4;  // the body is no disk file
constexpr int exit_read_failed = 5;    // reading the body failed, or a plain
                                       // body holds a zero byte
constexpr int exit_install_usage = 6;  // -install with a wrong count
constexpr int exit_refused_value = 7;  // a value with a line break or too long
constexpr int exit_tls_failed = 8;     // TLS could not be set up
constexpr int exit_auth_failed = 9;    // authentication failed
constexpr int exit_store_key = 10;     // -install cannot make or open the key
constexpr int exit_store_value = 11;   // -install cannot write a value
constexpr int exit_no_server = 12;     // no SMTP server or no login name
constexpr int exit_temp_file = 13;     // no temporary file for console input
constexpr int exit_queued = 14;        // -spool: the message waits in the
                                       // spool folder for -flush
constexpr int exit_flush_left = 15;    // -flush: messages are left to send
constexpr int exit_spool_unusable = 16;  // -spool or -flush: the folder cannot
                                         // be used (nothing sent)
constexpr int exit_smtp_failed = -1;     // the SMTP session failed

#endif  // BASE_EXIT_CODES_H
