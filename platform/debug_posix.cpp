/*
 * Logs through a fixed "%s" format, so percent signs in the text stay literal.
 */
#include "platform/debug.h"

#include <syslog.h>

void debug_write(const char* text) { syslog(LOG_USER | LOG_DEBUG, "%s", text); }
