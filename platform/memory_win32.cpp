#include "platform/memory.h"

#include <stdlib.h>

char* allocate_buffer(size_t size) { return static_cast<char*>(malloc(size)); }

void release_buffer(char* buffer, size_t size) {
  (void)size;
  free(buffer);
}
