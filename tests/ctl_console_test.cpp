#include "ctl_console.h"

#include <gtest/gtest.h>

#include "tool.h"

using hwtest::TempDir;

// What reaches the game is the line as written: screen reads "\", "^" and
// "$" in its words (an escape, a control key, its environment), so a line
// typed into a real session must arrive byte for byte; a line that could
// type a second command, or act in the console, is never typed.
TEST(CtlConsole, LinesArriveAsWritten) {
  const char* lines[] = {
      "/server-save",
      "The server goes down in 30 seconds.",
      "a\\nb ^M c $HOME ${PATH} \\033 %s 'q' \"d\" `id` ; | &",
      "\\\\ ends in a backslash \\",
      "caf\xc3\xa9 \xe2\x9c\x93",
  };
  for (const char* line : lines) {
    hwtest::Screen screen;
    TempDir dir;
    const std::string out = dir / "typed";
    const std::string in = screen.env + " screen";
    std::string start = in;
    start += " -dmS t sh -c 'cat >\"$0\"' '" + out + "'";
    ASSERT_EQ(system(start.c_str()), 0);
    ASSERT_TRUE(hwtest::eventually([&] { return screen.running("t"); }));
    std::optional<std::string> text = hw::stuffText(line);
    ASSERT_TRUE(text) << line;
    hwtest::ToolRun typed = hwtest::runIn(
        dir.path, "screen", {"-S", "t", "-p", "0", "-X", "stuff", *text}, {screen.env});
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_TRUE(hwtest::eventually([&] {
      return hwtest::readText(out) == std::string(line) + "\n";
    })) << line
        << " arrived as " << hwtest::readText(out);
  }
  for (const char* refused :
       {"", "/quit\n/crash", "a\rb", "\x1b]52;c;aGk=\x07", "tab\there", "del\x7f"}) {
    EXPECT_FALSE(hw::stuffText(refused)) << refused;
  }
}
