// The YAML document tree, built from libyaml's events: each node's kind,
// line, tag and text, and nothing more of the document than its reader asks
// for. The only part of the tool that sees libyaml.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace hw {

enum class NodeKind : std::uint8_t { Scalar, Mapping, Sequence, Alias };

constexpr std::uint32_t kNoNode = UINT32_MAX;

// Small and flat, since a big file holds millions of nodes: children are a
// linked list of siblings, and texts and tags sit in tables of their own.
struct Node {
  NodeKind kind = NodeKind::Scalar;
  bool plain = false;             // a scalar written without quotes or block indicators
  bool hasValue = true;           // a mapping's key whose value is kept and follows it
  bool nullValue = false;         // a mapping's key whose value is empty (a plain null): no node
  std::uint32_t line = 0;         // 1-based; where the node starts
  std::uint32_t first = kNoNode;  // a collection's first kept child
  std::uint32_t next = kNoNode;   // the next sibling; a mapping's children alternate key, value
  std::uint32_t target = kNoNode; // an alias's anchored node; a mapping's Tree::repeatedKeys
  std::uint32_t tag = 0;          // index into Tree::tags; 0 for none
  std::uint32_t offset = 0;       // a scalar's text in Tree::texts
  std::uint32_t length = 0;
};

// A mapping's keys that repeat one before them, in the order they come:
// each one's line and the key node that it repeats. A repeat has no node of
// its own, and its value is not kept: a million repeats cost a million of
// these, and a mapping with any is not decoded further.
using RepeatedKeys = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Tree {
  std::deque<Node> nodes;                 // grows without copying what it holds
  std::string texts;                      // the scalars' texts, one after another
  std::vector<std::string> tags{""};      // explicit tags in short form ("!!str")
  std::vector<RepeatedKeys> repeatedKeys; // of the mappings that have any
  std::uint32_t root = kNoNode;           // of the first document; none for an empty stream
};

// A scalar's text.
inline std::string_view textOf(const Tree& tree, const Node& node) {
  return std::string_view(tree.texts).substr(node.offset, node.length);
}

// The node itself, or the anchored node that an alias names.
inline const Node& resolved(const Tree& tree, const Node& node) {
  return node.kind == NodeKind::Alias ? tree.nodes[node.target] : node;
}

// How much of the first document its reader decodes, and so all that the
// tree keeps of it. Counting the root as level 1, the reader reads `levels`
// levels, but of the root mapping only its keys and the value of `key` (the
// others' keys have hasValue false, and a root sequence keeps no items). An
// alias can stand for any node below the root, so anchored nodes keep
// levels - 2 levels below them wherever they are. A sequence keeps its
// items only if `items` says so (a reader with no lists to fill reads a
// sequence's kind alone). Everything else is parsed and checked, then
// dropped.
struct DecodedPart {
  std::size_t levels;
  std::string_view key;
  bool items = false;
};

// Collections nested deeper than this are refused, and flow collections
// ("[...]", "{...}") deeper than kMaxFlowNesting: for every token in a flow,
// libyaml's scanner walks each flow level open around it, so its time grows
// with the flow depth times the length. A real config needs three levels.
constexpr std::size_t kMaxNesting = 64;
constexpr std::size_t kMaxFlowNesting = 16;

// What the tags and aliases of a stream may stand for, all told, beyond
// their own bytes in the file: each tag's full text (a %TAG prefix is
// copied into every tag that uses it) and each alias's anchored text, its
// tags and its aliases, each time the alias is used. Four times the largest
// file: no real config comes near it, and it bounds what the tree and the
// messages built from it can cost.
constexpr std::uint64_t kExpansionBudget = 8 << 20;

// Parses the whole stream, once, later documents included, and keeps the
// part of the first that part names. Syntax errors read "yaml: line N:
// PROBLEM", or "yaml: PROBLEM" where libyaml knows no line; a document with
// more than 64 %TAG directives is refused before libyaml reads them, with
// the line of the 65th; a stream whose tags and aliases stand for more than
// budget bytes stops at once with "yaml: line N: aliases and tags expand to
// more than BUDGET bytes". Running out of memory inside libyaml is fatal, as
// anywhere else.
Result<Tree> buildTree(std::string_view bytes, const DecodedPart& part,
                       std::uint64_t budget = kExpansionBudget);

} // namespace hw
