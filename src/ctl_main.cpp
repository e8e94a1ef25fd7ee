/*
 * Installs signal and out-of-memory handling before running the command, then finishes output
 * before returning the command's status.
 */
#include <new>
#include <string>
#include <vector>

#include "ctl.h"
#include "report.h"
#include "signals.h"

int main(int argc, char** argv) {
  hw::takeSignals();
  std::set_new_handler(hw::outOfMemory);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = hw::ctl(words);
  hw::finishOutput();
  return status;
}
