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

} // namespace

LocalTime localTime(std::time_t t, char dateSeparator, char beforeTime) {
  tzset();
  std::tm local{};
  localtime_r(&t, &local);
  LocalTime out{};
  const int n = std::snprintf(out.text, sizeof out.text, "%04d%c%02d%c%02d%c%02d:%02d:%02d",
                              local.tm_year + 1900, dateSeparator, local.tm_mon + 1, dateSeparator,
                              local.tm_mday, beforeTime, local.tm_hour, local.tm_min, local.tm_sec);
  out.length = n < 0 ? 0 : static_cast<std::size_t>(n);
  out.offset = local.tm_gmtoff;
  return out;
}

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
  // The run ends with status 1 whatever these writes say: there is nowhere
  // left to report that standard error failed.
  static_cast<void>(std::fflush(stdout));
  const LocalTime now = localTime(std::time(nullptr), '/', ' ');
  static_cast<void>(std::fwrite(now.text, 1, now.length, stderr));
  static_cast<void>(std::fputc(' ', stderr));
  static_cast<void>(std::fwrite(what.data(), 1, what.size(), stderr));
  // cppcheck-suppress invalidLifetime ; a caller's text lives until fatal ends the process
  static_cast<void>(std::fwrite(detail.data(), 1, detail.size(), stderr));
  std::string_view last = detail.empty() ? what : detail;
  if (last.empty() || last.back() != '\n') {
    static_cast<void>(std::fputc('\n', stderr));
  }
  static_cast<void>(std::fflush(stderr));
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
