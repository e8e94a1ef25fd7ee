// The %TAG directives of each document, counted before libyaml's parser
// reads them: it compares each with every earlier one of its document and
// looks through them all for every tag, so its time grows with the square
// of their number.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <yaml.h>

#include "result.h"

namespace hw {

// The most %TAG directives that one document may have.
constexpr std::size_t kMaxTagDirectives = 64;

// Where the parser is in the input, in bytes, from its place in characters
// (which is what libyaml counts), moved forward only; and how many '%'
// bytes lie beyond, of which each %TAG directive needs one.
struct InputPlace {
  std::string_view bytes;
  yaml_encoding_t encoding = YAML_UTF8_ENCODING;
  std::size_t characters = 0;
  std::size_t offset = 0;
  std::size_t percentsAfter = 0;

  // Character 0 is the first after the byte order mark.
  InputPlace(std::string_view input, yaml_encoding_t streamEncoding);
  // Moves to the character with this index, as the parser's marks count.
  void moveTo(std::size_t index);
};

// Counts, from the parser's events, the directives that follow the
// stream's start and each document's end: those of the next document.
struct TagDirectiveCount {
  std::string_view bytes;
  std::optional<InputPlace> place;

  // For each event just parsed; fails with "yaml: line N: more than 64
  // %TAG directives in one document", N the 65th's line. Anything else
  // wrong is left to the parse, which says it in its own words.
  [[nodiscard]] Status after(const yaml_event_t& e);
};

} // namespace hw
