#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

// True when the file `name` can be opened for reading by this program.
// Never blocks, also not on a FIFO without a writer.
bool file_exists_for_reading(const char* name);

#endif  // PLATFORM_FILES_H
