/*
 * Takes buffers of any size from malloc, so releasing one needs only its pointer.
 */
#include "platform/memory.h"

#include <stdlib.h>
#include <windows.h>

char* allocate_buffer(size_t size) { return static_cast<char*>(malloc(size)); }

void release_buffer(char* buffer, size_t size) {
  (void)size;
  free(buffer);
}

void lock_secret_memory(void* data, size_t size) { VirtualLock(data, size); }

// Locks do not nest: one call unlocks every page the range touches.
void unlock_secret_memory(void* data, size_t size) {
  VirtualUnlock(data, size);
}
