// How a YAML scalar resolves: the tag it stands for, and the values of the
// integer, float and boolean forms that the settings accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hw {

// The scalar's tag in short form ("!!str", "!!int", ...): an explicit tag as
// written, except that the non-specific "!" and any quoted or block scalar
// are "!!str"; a plain scalar resolves by its text to "!!null", "!!bool",
// "!!int", "!!float" or "!!str".
std::string scalarTag(std::string_view explicitTag, bool plain, std::string_view text);

// An integer in decimal or with "0x", "0o" or "0b", a sign allowed and
// underscores after the first digit dropped; nothing when the text is no
// such integer or does not fit in 64 signed bits.
std::optional<std::int64_t> intValue(std::string_view text);

// A float in YAML's forms, .inf and .nan included; nothing when the text is
// no float.
std::optional<double> floatValue(std::string_view text);

// The words a boolean setting takes: true, True, TRUE, y, Y, yes, Yes, YES,
// on, On, ON and their opposites false ... OFF.
std::optional<bool> boolWord(std::string_view text);

} // namespace hw
