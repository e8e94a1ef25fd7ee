#include "ctl_json.h"

#include <gtest/gtest.h>

// Any text becomes a string that a JSON reader takes: what the journal or a
// path holds is not the writer's to choose.
TEST(CtlJson, AnyTextIsAValidString) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\tc\x01\x7f", "\"a\\nb\\tc\\u0001\\u007f\""},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xae", "\"caf\xc3\xa9 \xf0\x9f\x8e\xae\""},
      {"bad \xff end", "\"bad \\ufffd end\""},
      {"cut \xe2\x9c", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const Case& c : cases) {
    std::string out;
    hw::appendJson(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}
