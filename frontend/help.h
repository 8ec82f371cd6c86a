#ifndef FRONTEND_HELP_H
#define FRONTEND_HELP_H

// Prints the 23 lines of the help text, each with a line end, unless quiet.
void print_help();

// Prints the block that follows the help for -h: the switches added since
// that text, and where they are described.
void print_extension_help();

#endif  // FRONTEND_HELP_H
