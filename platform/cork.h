#ifndef PLATFORM_CORK_H
#define PLATFORM_CORK_H

#include "platform/net.h"

// While `on` is nonzero, TCP on `sock` holds back segments that are not
// full, so that blocks sent one after another travel in full segments;
// setting it back to 0 sends what is held at once. The bytes, their order
// and the send calls stay the same. Returns 0, or nonzero where the system
// has no such option (nothing is held back then).
int net_set_cork(net_socket sock, int on);

#endif  // PLATFORM_CORK_H
