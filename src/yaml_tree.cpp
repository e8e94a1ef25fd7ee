#include "yaml_tree.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <yaml.h>

#include "report.h"

namespace hw {
namespace {

struct Parser {
  yaml_parser_t parser{};
  bool ready = yaml_parser_initialize(&parser) != 0;
  Parser() = default;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() {
    if (ready) {
      yaml_parser_delete(&parser);
    }
  }
};

// Deleted on every path out of the loop body.
struct Event {
  yaml_event_t event{};
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { yaml_event_delete(&event); }
};

std::string shortTag(const yaml_char_t* tag) {
  std::string text = reinterpret_cast<const char*>(tag);
  const std::string core = "tag:yaml.org,2002:";
  if (text.compare(0, core.size(), core) == 0) {
    return "!!" + text.substr(core.size());
  }
  return text;
}

std::string syntaxError(const yaml_parser_t& p) {
  if (p.error == YAML_MEMORY_ERROR) {
    outOfMemory();
  }
  std::string problem = p.problem != nullptr ? p.problem : "out of memory";
  if (p.error == YAML_SCANNER_ERROR || p.error == YAML_PARSER_ERROR) {
    return "yaml: line " + std::to_string(p.problem_mark.line + 1) + ": " + problem;
  }
  return "yaml: " + problem;
}

std::uint32_t lineOf(const yaml_event_t& e) {
  return static_cast<std::uint32_t>(e.start_mark.line) + 1;
}

std::string lineError(const yaml_event_t& e, const std::string& problem) {
  return "yaml: line " + std::to_string(lineOf(e)) + ": " + problem;
}

// An anchored node, and the bytes that each alias to it stands for: its
// texts and tags, with those of the aliases inside it.
struct Anchor {
  std::uint32_t index = kNoNode;
  std::uint64_t weight = 0;
};

// A collection whose end has not come yet.
struct Open {
  std::uint32_t index; // kNoNode when the collection is not kept
  std::uint32_t last;  // its last kept child so far
  long below;          // levels kept below it; < 1 when its children are not kept
  bool mapping;
  Anchor* anchor;          // its own anchor, if it has one
  std::uint64_t weight;    // the bytes it stands for so far
  bool atValue = false;    // in a mapping: the next child is a value
  bool keyMatches = false; // in the root mapping: the last key was Reach::key
};

struct Builder {
  const Reach& reach;
  std::uint64_t budget;
  Tree tree;
  std::vector<Open> open;
  std::unordered_map<std::string, Anchor> anchors; // of the current document
  int documents = 0;
  std::uint64_t expanded = 0; // the bytes that tags and aliases stood for so far

  // Counts what a node stands for beyond its own bytes in the file (a tag's
  // full text, an alias's anchored text) against the budget, and adds its
  // weight to its parent's. False once the budget is spent.
  bool count(std::uint64_t expansion, std::uint64_t weight) {
    expanded += expansion;
    if (!open.empty()) {
      open.back().weight += weight;
    }
    return expanded <= budget;
  }

  // Whether the innermost open collection is the document's top one.
  bool atRoot() const { return open.size() == 1; }

  // How many levels below a new node are kept; -1 for a node not kept.
  long belowNew(bool anchored) const {
    const long levels = static_cast<long>(reach.levels);
    long below = -1;
    if (open.empty()) {
      if (documents == 1 && tree.root == kNoNode) {
        below = levels - 1;
      }
    } else if (const Open& parent = open.back(); parent.below >= 1) {
      bool underKey = parent.mapping && parent.atValue && parent.keyMatches;
      bool rootKey = parent.mapping && !parent.atValue;
      // At the root only the keys are read, and the named key's value.
      below = !atRoot() || underKey ? parent.below - 1 : (rootKey ? 0 : -1);
    }
    // Anchors of later documents serve only those documents, never decoded.
    if (anchored && documents == 1) {
      below = std::max(below, levels - 2);
    }
    return below;
  }

  // What add gives: the node's index (kNoNode when not kept), how much is
  // kept below it, and its anchor's entry, if it has one.
  struct Added {
    std::uint32_t index;
    long below;
    Anchor* anchor;
  };

  // Adds a node for the event when it is kept, links it to its parent, and
  // records what the parent mapping needs to know of it.
  Added add(NodeKind kind, const yaml_event_t& e, const yaml_char_t* anchor, const yaml_char_t* tag,
            std::uint32_t target = kNoNode) {
    long below = belowNew(anchor != nullptr);
    std::uint32_t index = kNoNode;
    if (below >= 0) {
      index = static_cast<std::uint32_t>(tree.nodes.size());
      Node& node = tree.nodes.emplace_back();
      node.kind = kind;
      node.line = lineOf(e);
      node.target = target;
      // Decoding reads the explicit tags of scalars alone.
      if (tag != nullptr && kind == NodeKind::Scalar) {
        node.tag = static_cast<std::uint32_t>(tree.tags.size());
        tree.tags.push_back(shortTag(tag));
      }
      if (kind == NodeKind::Scalar) {
        node.offset = static_cast<std::uint32_t>(tree.texts.size());
        node.length = static_cast<std::uint32_t>(e.data.scalar.length);
        node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        tree.texts.append(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
      }
      if (open.empty()) {
        tree.root = index;
      }
    }
    Anchor* own = nullptr;
    if (anchor != nullptr) {
      own = &anchors[reinterpret_cast<const char*>(anchor)];
      *own = Anchor{index, 0};
    }
    if (!open.empty()) {
      Open& parent = open.back();
      if (parent.below >= 1 && index != kNoNode) {
        (parent.last == kNoNode ? tree.nodes[parent.index].first : tree.nodes[parent.last].next) =
            index;
        parent.last = index;
      } else if (parent.below >= 1 && parent.mapping && parent.atValue) {
        tree.nodes[parent.last].hasValue = false;
      }
      if (parent.mapping) {
        if (atRoot() && !parent.atValue) {
          parent.keyMatches = index != kNoNode && isKey(tree.nodes[index]);
        }
        parent.atValue = !parent.atValue;
      }
    }
    return {index, below, own};
  }

  // Whether a root mapping's key, or the scalar its alias names, is Reach::key.
  bool isKey(const Node& n) const {
    const Node& key = n.kind == NodeKind::Alias ? tree.nodes[n.target] : n;
    return key.kind == NodeKind::Scalar && textOf(tree, key) == reach.key;
  }
};

// libyaml compares each %TAG directive of a document with every earlier one,
// and looks through them all for every tag: the time grows with the square
// of their number. So they are counted first, with libyaml's own scanner,
// and a document may have this many.
constexpr int kMaxTagDirectives = 64;

// The error for a document with too many %TAG directives. Anything else that
// is wrong is left to the parse, which reports it in its own words; so is a
// flow nested too deep, which would cost libyaml's scanner the square of its
// depth here.
std::optional<std::string> tooManyTagDirectives(std::string_view bytes) {
  Parser p;
  if (!p.ready) {
    outOfMemory();
  }
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
  int count = 0;
  std::size_t depth = 0;
  while (true) {
    yaml_token_t token{};
    if (yaml_parser_scan(&p.parser, &token) == 0) {
      if (p.parser.error == YAML_MEMORY_ERROR) {
        outOfMemory();
      }
      return std::nullopt;
    }
    const yaml_token_type_t type = token.type;
    const size_t line = token.start_mark.line + 1;
    yaml_token_delete(&token);
    if (type == YAML_STREAM_END_TOKEN) {
      return std::nullopt;
    }
    if (type == YAML_FLOW_SEQUENCE_START_TOKEN || type == YAML_FLOW_MAPPING_START_TOKEN) {
      if (++depth > kMaxNesting) {
        return std::nullopt;
      }
    } else if (type == YAML_FLOW_SEQUENCE_END_TOKEN || type == YAML_FLOW_MAPPING_END_TOKEN) {
      depth -= depth > 0 ? 1 : 0;
    } else if (type == YAML_DOCUMENT_START_TOKEN || type == YAML_DOCUMENT_END_TOKEN) {
      count = 0;
    } else if (type == YAML_TAG_DIRECTIVE_TOKEN && ++count > kMaxTagDirectives) {
      return "yaml: line " + std::to_string(line) + ": more than " +
             std::to_string(kMaxTagDirectives) + " %TAG directives in one document";
    }
  }
}

} // namespace

Result<Tree> buildTree(std::string_view bytes, const Reach& reach, std::uint64_t budget) {
  if (std::optional<std::string> err = tooManyTagDirectives(bytes)) {
    return {std::nullopt, *err};
  }
  Parser p;
  if (!p.ready) {
    outOfMemory();
  }
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
  Builder b{reach, budget, {}, {}, {}, 0, 0};
  auto overBudget = [&](const yaml_event_t& e) {
    return Result<Tree>{std::nullopt, lineError(e, "aliases and tags expand to more than " +
                                                       std::to_string(budget) + " bytes")};
  };
  auto tagLength = [](const yaml_char_t* tag) {
    return tag != nullptr ? std::strlen(reinterpret_cast<const char*>(tag)) : 0;
  };
  while (true) {
    Event ev;
    if (yaml_parser_parse(&p.parser, &ev.event) == 0) {
      return {std::nullopt, syntaxError(p.parser)};
    }
    const yaml_event_t& e = ev.event;
    // Node indices are 32 bits wide.
    if (b.tree.nodes.size() == kNoNode) {
      return {std::nullopt, lineError(e, "document too large")};
    }
    switch (e.type) {
    case YAML_STREAM_END_EVENT:
      return {std::move(b.tree), {}};
    case YAML_NO_EVENT:
      // libyaml hands these out only after an error or the stream's end.
      return {std::nullopt, "yaml: unexpected end of events"};
    case YAML_DOCUMENT_START_EVENT:
      ++b.documents;
      // A fresh table: clear(), and assigning {} which calls it, would zero
      // every bucket that an earlier document grew, once for each document
      // that follows.
      decltype(b.anchors)().swap(b.anchors);
      break;
    case YAML_ALIAS_EVENT: {
      const char* name = reinterpret_cast<const char*>(e.data.alias.anchor);
      auto it = b.anchors.find(name);
      if (it == b.anchors.end()) {
        return {std::nullopt,
                lineError(e, std::string("unknown anchor '") + name + "' referenced")};
      }
      const Anchor target = it->second;
      if (!b.count(target.weight, target.weight)) {
        return overBudget(e);
      }
      b.add(NodeKind::Alias, e, nullptr, nullptr, target.index);
      break;
    }
    case YAML_SCALAR_EVENT: {
      if (b.tree.texts.size() > UINT32_MAX - e.data.scalar.length) {
        return {std::nullopt, lineError(e, "document too large")};
      }
      const std::uint64_t tag = tagLength(e.data.scalar.tag);
      if (!b.count(tag, tag + e.data.scalar.length)) {
        return overBudget(e);
      }
      if (Anchor* own =
              b.add(NodeKind::Scalar, e, e.data.scalar.anchor, e.data.scalar.tag).anchor) {
        own->weight = tag + e.data.scalar.length;
      }
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      if (b.open.size() == kMaxNesting) {
        return {std::nullopt,
                lineError(e, "nesting deeper than " + std::to_string(kMaxNesting) + " levels")};
      }
      bool mapping = e.type == YAML_MAPPING_START_EVENT;
      const yaml_char_t* anchor =
          mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
      const yaml_char_t* tagText = mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
      const std::uint64_t tag = tagLength(tagText);
      if (!b.count(tag, 0)) {
        return overBudget(e);
      }
      const Builder::Added added =
          b.add(mapping ? NodeKind::Mapping : NodeKind::Sequence, e, anchor, tagText);
      const bool kept = added.index != kNoNode;
      b.open.push_back({added.index, kNoNode, kept ? added.below : -1, mapping, added.anchor, tag});
      break;
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: {
      const Open done = b.open.back();
      b.open.pop_back();
      if (done.anchor != nullptr) {
        done.anchor->weight = done.weight;
      }
      if (!b.open.empty()) {
        b.open.back().weight += done.weight;
      }
      break;
    }
    default:
      break;
    }
  }
}

} // namespace hw
