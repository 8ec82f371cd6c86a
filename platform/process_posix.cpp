#include "platform/process.h"

#include <signal.h>

void ignore_broken_pipes() { signal(SIGPIPE, SIG_IGN); }
