#include "frontend/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  ignore_broken_pipes();
  return run_vintrel(argc, argv);
}
