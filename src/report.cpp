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

namespace {

// The run ends with status 1 whatever these writes say: there is nowhere
// left to report that standard error failed.
void writeError(std::string_view text) {
  // cppcheck-suppress invalidLifetime ; a caller's text lives until fatal ends the process
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

// The log line's start: the time, a space, what.
void startLogLine(std::string_view what) {
  static_cast<void>(std::fflush(stdout));
  const LocalTime now = localTime(std::time(nullptr), '/', ' ');
  writeError(std::string_view(now.text, now.length));
  writeError(" ");
  writeError(what);
}

[[noreturn]] void endLogLine(bool endsInNewline) {
  if (!endsInNewline) {
    writeError("\n");
  }
  static_cast<void>(std::fflush(stderr));
  std::exit(1);
}

} // namespace

void fatal(std::string_view what, std::string_view detail) {
  startLogLine(what);
  writeError(detail);
  const std::string_view last = detail.empty() ? what : detail;
  endLogLine(!last.empty() && last.back() == '\n');
}

void fatalInPieces(std::string_view what,
                   const std::function<void(const PieceWriter&)>& writeDetail) {
  startLogLine(what);
  bool newline = !what.empty() && what.back() == '\n';
  // Standard error is unbuffered: the pieces go out in blocks.
  static char block[1 << 16];
  std::size_t used = 0;
  writeDetail([&](std::string_view piece) {
    if (used + piece.size() > sizeof block) {
      writeError(std::string_view(block, used));
      used = 0;
    }
    if (piece.size() > sizeof block) {
      writeError(piece);
    } else {
      std::memcpy(block + used, piece.data(), piece.size());
      used += piece.size();
    }
    if (!piece.empty()) {
      newline = piece.back() == '\n';
    }
  });
  writeError(std::string_view(block, used));
  endLogLine(newline);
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

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (u < 0x20 || u == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        out += hex;
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

} // namespace hw
