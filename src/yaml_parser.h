// libyaml's parser and its events, owned: the pieces that the tree builder
// and the directive count share.
#pragma once

#include <string>
#include <string_view>
#include <yaml.h>

namespace hw {

// A parser, whose input is set once; one that cannot be made is out of
// memory, which is fatal.
struct Parser {
  yaml_parser_t parser{};
  bool ready;
  Parser();
  explicit Parser(std::string_view bytes);
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser();
};

// An event, deleted on every path out of the scope that parsed it.
struct Event {
  yaml_event_t event{};
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { yaml_event_delete(&event); }
};

// The parser's error: "yaml: line N: PROBLEM", or "yaml: PROBLEM" where
// libyaml knows no line. Running out of memory is fatal.
std::string syntaxError(const yaml_parser_t& p);

} // namespace hw
