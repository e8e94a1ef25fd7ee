#include "report.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hw {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printLine(std::string_view text) {
  print(text);
  std::fputc('\n', stdout);
}

void flushOutput() { std::fflush(stdout); }

std::string logLine(const std::tm& local, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += message;
  if (line.back() != '\n') {
    line += '\n';
  }
  return line;
}

void fatal(std::string_view message) {
  flushOutput();
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = logLine(local, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

std::string reasonText(int errnum) {
  // The tool never calls setlocale, so this is the C locale's English text.
  std::string text = std::strerror(errnum);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

} // namespace hw
