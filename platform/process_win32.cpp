#include "platform/process.h"

// Windows has no signal for a closed pipe: the write fails and reports it.
void ignore_broken_pipes() {}
