/*
 * Ignores broken pipes and takes the arguments before run_vintrel, whose result becomes the exit
 * status.
 */
#include "frontend/run.h"
#include "platform/arguments.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  ignore_broken_pipes();
  take_program_arguments(argc, argv);
  return run_vintrel(argc, argv);
}
