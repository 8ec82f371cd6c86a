#ifndef FRONTEND_MESSAGE_MESSAGE_ID_H
#define FRONTEND_MESSAGE_MESSAGE_ID_H

#include "frontend/settings.h"

// Writes a Message-ID for one message into `*out`: "<unique@domain>" (RFC
// 5322, section 3.6.4). The domain is the part of the envelope sender
// `sender` after its last "@", else the HELO name `helo_host` when one is
// given, else the local host name `local_host` (null or empty when it
// cannot be had), each only when it is a dot-atom or a domain literal, and
// "localhost" when none is. The unique part joins the
// time in seconds, the process id and 64 bits from the system's random
// generator, so that two runs, also in the same second, never give the
// same id. Cannot fail.
void make_message_id(const char* sender, const char* helo_host,
                     const char* local_host, char (*out)[message_id_size]);

#endif  // FRONTEND_MESSAGE_MESSAGE_ID_H
