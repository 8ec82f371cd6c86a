/*
 * Passes the ANSI text to the debugger unchanged, adding no line break.
 */
#include "platform/debug.h"

#include <windows.h>

void debug_write(const char* text) { OutputDebugStringA(text); }
