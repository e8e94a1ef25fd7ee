// How the tool talks to its user: ordinary lines on standard output, and the
// fatal log line on standard error that ends the run with exit status 1.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace hw {

// Writes text to standard output unchanged.
void print(std::string_view text);

// Writes text and a newline to standard output.
void printLine(std::string_view text);

// Flushes standard output, so that its lines keep their order with whatever
// a child or the fatal logger writes next. A write that fails is not fatal
// here: the work goes on, and finishOutput reports it.
void flushOutput();

// At the end of a run: flushes standard output, and if any write to it
// failed, ends the run with the fatal "write error: REASON".
void finishOutput();

// Flushes standard output, writes the log line "YYYY/MM/DD hh:mm:ss
// MESSAGE\n" for now (local time) with the message what + detail to
// standard error, the newline added only if missing, and ends the process
// with exit status 1.
// Nothing is allocated on the way, so that it serves when memory runs out.
[[noreturn]] void fatal(std::string_view what, std::string_view detail = {});

// fatal, for a detail too long to hold whole: writeDetail gets a writer,
// and gives it each piece of the detail in turn.
using PieceWriter = std::function<void(std::string_view)>;
[[noreturn]] void fatalInPieces(std::string_view what,
                                const std::function<void(const PieceWriter&)>& writeDetail);

// For std::set_new_handler: running out of memory anywhere is fatal
// ("out of memory"), never an abort.
void outOfMemory();

// The local time (TZ decides) of t to the second, "YYYY-MM-DDThh:mm:ss"
// with the separators given, and the zone's offset from UTC in seconds.
// Nothing is allocated, so that fatal can use it.
struct LocalTime {
  char text[32];
  std::size_t length;
  long offset;
};
LocalTime localTime(std::time_t t, char dateSeparator, char beforeTime);

// Adds the text to out in double quotes, with the escapes that a reader
// needs to see it exactly: \" \\ \n \r \t, and \xHH for any other control.
void appendQuoted(std::string& out, std::string_view s);

// The system's description of an error number, first letter in lower case:
// "no such file or directory".
std::string reasonText(int errnum);

} // namespace hw
