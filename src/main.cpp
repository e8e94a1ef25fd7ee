/*
 * Runs dispatch on the arguments; its result is the exit status.
 */
#include "dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  return hw::dispatch(words);
}
