#include "report.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace hw {
namespace {

// The first error that a write to standard output met; 0 for none.
int outputError = 0;

void noteOutputError() {
  if (outputError == 0) {
    outputError = errno != 0 ? errno : EIO;
  }
}

// "YYYY/MM/DD hh:mm:ss " into buf; its length.
int logPrefix(const std::tm& local, char (&buf)[64]) {
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return n < 0 ? 0 : n;
}

} // namespace

void print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    noteOutputError();
  }
}

void printLine(std::string_view text) {
  print(text);
  print("\n");
}

void flushOutput() {
  if (std::fflush(stdout) != 0) {
    noteOutputError();
  }
}

void finishOutput() {
  flushOutput();
  if (outputError == 0) {
    return;
  }
  const std::string reason = reasonText(outputError);
  fatal("write error: ", reason);
}

void fatal(std::string_view what, std::string_view detail) {
  std::fflush(stdout);
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[64];
  int n = logPrefix(local, prefix);
  std::fwrite(prefix, 1, static_cast<size_t>(n), stderr);
  std::fwrite(what.data(), 1, what.size(), stderr);
  // cppcheck-suppress invalidLifetime ; a caller's text lives until fatal ends the process
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::string_view last = detail.empty() ? what : detail;
  if (last.empty() || last.back() != '\n') {
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  std::exit(1);
}

void outOfMemory() { fatal("out of memory"); }

std::string reasonText(int errnum) {
  // The tool never calls setlocale, so this is the C locale's English text.
  std::string text = std::strerror(errnum);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

} // namespace hw
