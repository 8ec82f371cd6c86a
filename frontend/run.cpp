#include "frontend/run.h"

int run_vintrel(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
