#ifndef FRONTEND_CHECK_H
#define FRONTEND_CHECK_H

#include "frontend/settings.h"
#include "smtp/session.h"
#include "socket/deadline.h"

// -check: the set-up tried as a send would, up to MAIL, and nothing sent.

// Connects to the run's server with `security` (which may ask for
// nothing: the check says EHLO all the same) within `limits`, and goes
// through TLS and the login as a send would, then QUIT. Prints what the
// server offers and whether the login worked, unless quiet. Returns the
// SMTP client's status (0: a send would go on to MAIL); a failure has been
// printed.
int check_setup(const run_settings& settings, const smtp_security& security,
                const network_limits& limits);

#endif  // FRONTEND_CHECK_H
