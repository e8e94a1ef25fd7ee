/*
 * Checks how the text of a YAML scalar is classified and converted, by calling four functions
 * directly on literal texts, with no document parsed. Tag and value are separate questions:
 * 99999999999999999999 is tagged !!int, yet intValue gives no value for it. The three converters
 * answer with an optional, so a rejected text stays distinct from 0 or false.
 */
#include "yaml_scalar.h"

#include <cmath>
#include <gtest/gtest.h>

using hw::boolWord;
using hw::floatValue;
using hw::intValue;
using hw::scalarTag;

// The tag a scalar stands for: as written, or resolved from a plain text.
TEST(ScalarTag, Resolution) {
  // An empty tag means none was written: plain text then resolves by its form, and text that is
  // not plain becomes !!str, so 12 is !!int or !!str. A lone "!" makes even a plain 12 a string.
  struct Case {
    const char* tag;
    bool plain;
    const char* text;
    const char* resolved;
  };
  // yes and on stay !!str here although boolWord accepts both.
  const Case cases[] = {
      {"", true, "", "!!null"},
      {"", true, "~", "!!null"},
      {"", true, "null", "!!null"},
      {"", true, "Null", "!!null"},
      {"", true, "NULL", "!!null"},
      {"", true, "nULL", "!!str"},
      {"", true, "true", "!!bool"},
      {"", true, "FALSE", "!!bool"},
      {"", true, "yes", "!!str"},
      {"", true, "on", "!!str"},
      {"", true, "12", "!!int"},
      {"", true, "-0x1f", "!!int"},
      {"", true, "0o17", "!!int"},
      {"", true, "0b1_0", "!!int"},
      {"", true, "99999999999999999999", "!!int"},
      {"", true, "0x", "!!str"},
      {"", true, "0b12", "!!str"},
      {"", true, "_1", "!!str"},
      {"", true, "1.5", "!!float"},
      {"", true, "1e3", "!!float"},
      {"", true, ".5", "!!float"},
      {"", true, "-.inf", "!!float"},
      {"", true, ".NaN", "!!float"},
      {"", true, "1e", "!!str"},
      {"", true, "1.2.3", "!!str"},
      {"", false, "12", "!!str"},
      {"", false, "", "!!str"},
      {"!", true, "12", "!!str"},
      {"!!int", false, "12", "!!int"},
      {"!!str", true, "yes", "!!str"},
      {"!custom", true, "x", "!custom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scalarTag(c.tag, c.plain, c.text), c.resolved)
        << "tag '" << c.tag << "' plain " << c.plain << " text '" << c.text << "'";
  }
}

// Integers in every base, with signs and underscores, and their 64-bit limits.
TEST(IntValue, Forms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Underscores drop out before the digits count: 0x1_F is 1 * 16 + 15 = 31. The sign matters to
  // the range, since 9223372036854775808 fits only when negative.
  const Case cases[] = {
      {"0", 0},
      {"34197", 34197},
      {"+12", 12},
      {"-12", -12},
      {"0x10", 16},
      {"0xff", 255},
      {"0xFF", 255},
      {"0x1_F", 31},
      {"0o17", 15},
      {"0o1_7", 15},
      {"0b101", 5},
      {"0b1_01", 5},
      {"1_000", 1000},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt}, // 2^64 wraps to 0 if overflow goes unseen
      {"99999999999999999999", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"0o18", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intValue(c.text), c.value) << c.text;
  }
}

// Floats in YAML's forms; anything else is none.
TEST(FloatValue, Forms) {
  // The comparison is exact, so the result must be the very double that the compiler makes of the
  // literal.
  EXPECT_EQ(floatValue("70.9"), 70.9);
  EXPECT_EQ(floatValue("-1_000.5"), -1000.5);
  EXPECT_EQ(floatValue("1e3"), 1000.0);
  EXPECT_EQ(floatValue(".5"), 0.5);
  EXPECT_EQ(floatValue("+.INF"), HUGE_VAL);
  EXPECT_EQ(floatValue("-.Inf"), -HUGE_VAL);
  // NaN equals nothing, itself included, hence isnan; value_or(0) turns a missing value into a
  // failed check.
  EXPECT_TRUE(std::isnan(floatValue(".nan").value_or(0)));
  for (const char* text : {"", "abc", "1e", "1.5x", ".", "-.nan", "1,5"}) {
    EXPECT_EQ(floatValue(text), std::nullopt) << text;
  }
}

// All 22 words a boolean setting takes, and near misses.
TEST(BoolWord, Words) {
  for (const char* w : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    EXPECT_EQ(boolWord(w), true) << w;
  }
  // An empty optional does not equal false, so an unrecognised word fails here too.
  for (const char* w :
       {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    EXPECT_EQ(boolWord(w), false) << w;
  }
  // Case may be all lower, all upper or a leading capital, not mixed otherwise.
  for (const char* w : {"", "tRUE", "yES", "oN", "1", "0", "maybe", "nO"}) {
    EXPECT_EQ(boolWord(w), std::nullopt) << w;
  }
}
