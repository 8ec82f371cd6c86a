#ifndef FRONTEND_SECURITY_H
#define FRONTEND_SECURITY_H

#include <stddef.h>

#include "frontend/settings.h"
#include "smtp/session.h"

// The longest secret (password or bearer token) a run takes.
constexpr size_t secret_limit = 4096;

// The run's secret, in the one buffer that ever holds it whole; wiped when
// it goes out of scope, on every path. Never copied.
struct run_secret {
  run_secret() = default;
  ~run_secret();
  run_secret(const run_secret&) = delete;
  run_secret& operator=(const run_secret&) = delete;

  // The secret and its line end or CR, and the NUL.
  char text[secret_limit + 3] = {};
  size_t length = 0;
  // The pages of `text` were asked to stay out of swap space.
  bool locked = false;
};

// True when the run asked for TLS or AUTH: the session says EHLO then.
bool wants_security(const run_settings& settings);

// True when the run gave any switch beyond the old ones: TLS, AUTH,
// -esmtp, or one of the message's (-charset, -msgid, -replyto, -attach).
// The session says EHLO then and uses what the server offers.
bool wants_esmtp(const run_settings& settings);

// Checks the secure submission switches of a run (nothing to check when it
// neither wants_security nor gave -xoauth2) and takes the secret for -auth
// (from -passfile, else VINTREL_PASSWORD) into
// `*secret`; fills `*out` for the session. Returns 0, or after printing one
// line (unless quiet) 8 (TLS cannot be had: both TLS switches, no TLS in
// this build, an unreadable -cafile) or 9 (-auth without TLS, -xoauth2
// without -auth, no secret, a pass file refused). Nothing is sent either
// way. Prints a warning line for -insecure.
// A run that sends several messages takes VINTREL_PASSWORD once, as
// `environment_secret`, and hands it to each (null: read the variable).
int prepare_security(const run_settings& settings, run_secret* secret,
                     smtp_security* out,
                     const run_secret* environment_secret = nullptr);

// Takes VINTREL_PASSWORD, when set and not too long, into `*out` and removes
// it from the environment (as prepare_security does); `out->length` stays 0
// otherwise. Cannot fail.
void take_environment_secret_once(run_secret* out);

#endif  // FRONTEND_SECURITY_H
