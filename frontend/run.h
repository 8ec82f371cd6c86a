#ifndef FRONTEND_RUN_H
#define FRONTEND_RUN_H

// Runs the program on its argument vector (the program name first) and
// returns the process exit code.
int run_vintrel(int argc, char** argv);

#endif  // FRONTEND_RUN_H
