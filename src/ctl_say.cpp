#include "ctl_say.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "ctl.h"
#include "report.h"

namespace hw {
namespace {

// Whether standard error is the stream that systemd gave the unit to the
// journal: "DEVICE:INODE" in $JOURNAL_STREAM.
bool errorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (stream == nullptr || fstat(2, &st) != 0) {
    return false;
  }
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

} // namespace

int sayFailed(std::string_view line) {
  flushOutput();
  std::string text = errorIsJournal() ? "<4>" : "";
  text += line;
  text += '\n';
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
  static_cast<void>(std::fflush(stderr));
  return kCtlFailed;
}

} // namespace hw
