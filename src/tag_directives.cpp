#include "tag_directives.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "report.h"
#include "yaml_parser.h"

namespace hw {
namespace {

// Feeds a scanner its input a little at a time, so that one that reads only
// a few tokens decodes only a few bytes.
int readSome(void* data, unsigned char* buffer, std::size_t size, std::size_t* length) {
  auto* rest = static_cast<std::string_view*>(data);
  const std::size_t n = std::min({size, rest->size(), std::size_t{256}});
  std::memcpy(buffer, rest->data(), n);
  rest->remove_prefix(n);
  *length = n;
  return 1;
}

// Counts, with libyaml's own scanner, the %TAG directives that come before
// the next document starts, at the start of rest (whose first line is the
// stream's line `line`, 0-based), and fails when there are too many. It
// stops at the first token that is no directive, so it costs no more than
// the directives themselves. Anything wrong is left to the parse, which
// reports it in its own words.
Status checkTagDirectives(std::string_view rest, yaml_encoding_t encoding, std::size_t line) {
  Parser p;
  yaml_parser_set_input(&p.parser, readSome, &rest);
  if (encoding != YAML_ANY_ENCODING) {
    yaml_parser_set_encoding(&p.parser, encoding);
  }
  std::size_t count = 0;
  while (true) {
    yaml_token_t token{};
    if (yaml_parser_scan(&p.parser, &token) == 0) {
      if (p.parser.error == YAML_MEMORY_ERROR) {
        outOfMemory();
      }
      return {};
    }
    const yaml_token_type_t type = token.type;
    const std::size_t at = line + token.start_mark.line + 1;
    yaml_token_delete(&token);
    switch (type) {
    case YAML_STREAM_START_TOKEN:
    case YAML_VERSION_DIRECTIVE_TOKEN:
      break;
    case YAML_DOCUMENT_END_TOKEN:
      // The parser skips these before a document's directives; after them,
      // it fails.
      if (count > 0) {
        return {};
      }
      break;
    case YAML_TAG_DIRECTIVE_TOKEN:
      if (++count > kMaxTagDirectives) {
        return fail("yaml: line " + std::to_string(at) + ": more than " +
                    std::to_string(kMaxTagDirectives) + " %TAG directives in one document");
      }
      break;
    default:
      return {};
    }
  }
}

// The bytes of the character at offset; input that the parser has read is
// whole, and only that is ever measured.
std::size_t widthAt(const InputPlace& at) {
  const auto lead = static_cast<unsigned char>(at.bytes[at.offset]);
  if (at.encoding == YAML_UTF8_ENCODING) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // UTF-16: a high surrogate starts a pair of units.
  if (at.offset + 1 >= at.bytes.size()) {
    return 2;
  }
  const auto high = static_cast<unsigned char>(
      at.encoding == YAML_UTF16LE_ENCODING ? at.bytes[at.offset + 1] : lead);
  return high >= 0xD8 && high <= 0xDB ? 4 : 2;
}

} // namespace

InputPlace::InputPlace(std::string_view input, yaml_encoding_t streamEncoding)
    : bytes(input), encoding(streamEncoding),
      percentsAfter(static_cast<std::size_t>(std::count(input.begin(), input.end(), '%'))) {
  // UTF-16 input always has the mark: libyaml knows it by that mark alone.
  if (encoding != YAML_UTF8_ENCODING) {
    offset = 2;
  } else if (bytes.substr(0, 3) == "\xef\xbb\xbf") {
    offset = 3;
  }
}

void InputPlace::moveTo(std::size_t index) {
  while (characters < index && offset < bytes.size()) {
    const std::size_t end = std::min(bytes.size(), offset + widthAt(*this));
    percentsAfter -=
        static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(end), '%'));
    offset = end;
    ++characters;
  }
}

Status TagDirectiveCount::after(const yaml_event_t& e) {
  // Where there are too few '%' left for too many directives, nothing is
  // scanned.
  if (e.type == YAML_STREAM_START_EVENT) {
    place.emplace(bytes, e.data.stream_start.encoding);
    return place->percentsAfter > kMaxTagDirectives
               ? checkTagDirectives(bytes, YAML_ANY_ENCODING, 0)
               : Status();
  }
  if (e.type != YAML_DOCUMENT_END_EVENT || !place || place->percentsAfter <= kMaxTagDirectives) {
    return {};
  }
  place->moveTo(e.end_mark.index);
  return place->percentsAfter > kMaxTagDirectives
             ? checkTagDirectives(bytes.substr(place->offset), place->encoding, e.end_mark.line)
             : Status();
}

} // namespace hw
