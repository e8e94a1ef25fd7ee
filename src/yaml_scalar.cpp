/*
 * Resolves scalars from their text alone and converts integers, floats and boolean words to
 * values. intSyntax and floatSyntax serve both jobs: scalarTag asks them which tag a plain text
 * gets, and intValue and floatValue run the same check before they convert, so that tag and value
 * agree on the form. No state is kept between calls.
 */
#include "yaml_scalar.h"

#include <cmath>
#include <cstdlib>

namespace hw {
namespace {

// The six words that resolve to !!bool; the other boolean words are texts
// that only a boolean setting reads as true or false.
std::optional<bool> coreBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") {
    return true;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    return false;
  }
  return std::nullopt;
}

bool isNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  // Above each base in use, so that the one test against the base refuses letters, signs and
  // underscores too.
  return 99;
}

struct IntText {
  bool negative = false;
  int base = 10;
  std::string_view digits; // underscores still in
};

// [-+] then decimal digits, or "0x", "0o", "0b" and digits of that base;
// underscores may follow the first digit.
std::optional<IntText> intSyntax(std::string_view s) {
  IntText t;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    t.negative = s[i] == '-';
    ++i;
  }
  // A prefix counts only with something after it: "0x" alone stays decimal and then fails at its
  // "x", while "-0x1F" gives negative, base 16 and digits "1F".
  if (s.size() - i > 2 && s[i] == '0') {
    switch (s[i + 1]) {
    case 'x':
      t.base = 16;
      break;
    case 'o':
      t.base = 8;
      break;
    case 'b':
      t.base = 2;
      break;
    default:
      break;
    }
    if (t.base != 10) {
      i += 2;
    }
  }
  // An underscore has the value 99 here, so "_1" and "0x_1" are refused, while "1_" passes.
  if (i == s.size() || digitValue(s[i]) >= t.base) {
    return std::nullopt;
  }
  t.digits = s.substr(i);
  for (char c : t.digits) {
    if (c != '_' && digitValue(c) >= t.base) {
      return std::nullopt;
    }
  }
  return t;
}

// [-+]( .DIGITS | DIGIT[DIGITS_]*[.[DIGITS_]*] )[(e|E)[-+]DIGITS], or the
// .inf and .nan forms.
bool floatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    ++i;
  }
  std::string_view rest = s.substr(i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    return true;
  }
  // Compared with the whole text, not with rest: a signed "-.nan" is no float.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return true;
  }
  auto digits = [&](bool underscores) {
    while (i < s.size() && (isDigit(s[i]) || (underscores && s[i] == '_'))) {
      ++i;
    }
  };
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i == s.size() || !isDigit(s[i])) {
      return false;
    }
    digits(false);
  } else {
    if (i == s.size() || !isDigit(s[i])) {
      return false;
    }
    digits(true);
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits(true);
    }
  }
  // The exponent needs a digit of its own and takes no underscores: "1_0.5e3" passes, "1e" and
  // "1e1_0" do not.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      ++i;
    }
    if (i == s.size() || !isDigit(s[i])) {
      return false;
    }
    digits(false);
  }
  return i == s.size();
}

} // namespace

std::string scalarTag(std::string_view explicitTag, bool plain, std::string_view text) {
  if (!explicitTag.empty() && explicitTag != "!") {
    return std::string(explicitTag);
  }
  if (!plain || !explicitTag.empty()) {
    return "!!str";
  }
  if (isNull(text)) {
    return "!!null";
  }
  // Tests whether there is a value, not which: "false" is a !!bool too.
  if (coreBool(text)) {
    return "!!bool";
  }
  // Integers go first, since floatSyntax also accepts plain digits such as "12".
  if (intSyntax(text)) {
    return "!!int";
  }
  if (floatSyntax(text)) {
    return "!!float";
  }
  return "!!str";
}

std::optional<std::int64_t> intValue(std::string_view text) {
  std::optional<IntText> t = intSyntax(text);
  if (!t) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  for (char c : t->digits) {
    if (c == '_') {
      continue;
    }
    // Stops at the first digit that takes the magnitude past 64 unsigned bits; the signed range is
    // checked below.
    if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(t->base), &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(digitValue(c)), &magnitude)) {
      return std::nullopt;
    }
  }
  // 2^63 is one more than the largest signed value, so it fits only with a minus sign. It is
  // returned as INT64_MIN directly, since its positive form has no signed counterpart to negate.
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (t->negative) {
    if (magnitude > limit) {
      return std::nullopt;
    }
    return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude >= limit) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> floatValue(std::string_view text) {
  if (!floatSyntax(text)) {
    return std::nullopt;
  }
  // strtod stops at an underscore and would read "1_000.5" as 1, so they are dropped first.
  std::string s;
  for (char c : text) {
    if (c != '_') {
      s += c;
    }
  }
  std::string_view magnitude = s;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    magnitude.remove_prefix(1);
  }
  // Four characters from a "." are .inf, .nan or a number such as ".125", whose second character
  // is a digit and which goes on to strtod.
  if (magnitude.size() == 4 && magnitude[0] == '.') {
    char c = magnitude[1];
    if (c == 'i' || c == 'I') {
      return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (c == 'n' || c == 'N') {
      return std::nan("");
    }
  }
  // The tool never calls setlocale, so the decimal point is ".".
  return std::strtod(s.c_str(), nullptr);
}

std::optional<bool> boolWord(std::string_view text) {
  if (std::optional<bool> b = coreBool(text)) {
    return b;
  }
  static const char* const truths[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static const char* const falsehoods[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  for (const char* w : truths) {
    if (text == w) {
      return true;
    }
  }
  for (const char* w : falsehoods) {
    if (text == w) {
      return false;
    }
  }
  return std::nullopt;
}

} // namespace hw
