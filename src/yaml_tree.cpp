#include "yaml_tree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <yaml.h>

#include "report.h"
#include "tag_directives.h"
#include "yaml_parser.h"

namespace hw {
namespace {

std::string shortTag(const yaml_char_t* tag) {
  std::string text = reinterpret_cast<const char*>(tag);
  const std::string core = "tag:yaml.org,2002:";
  if (text.compare(0, core.size(), core) == 0) {
    return "!!" + text.substr(core.size());
  }
  return text;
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

// What the tags and aliases of a stream stood for so far, beyond their own
// bytes, against what they may.
struct ExpansionBudget {
  std::uint64_t limit;
  std::uint64_t spent = 0;

  // False once the limit is passed.
  bool charge(std::uint64_t bytes) {
    spent += bytes;
    return spent <= limit;
  }
};

// The scalar keys of one mapping, each text once, by the node that holds it
// first: open addressing over node indices, so that a key costs a few bytes
// and a look one probe or two, however many keys there are.
struct KeySet {
  std::vector<std::uint32_t> slots; // node indices, kNoNode where empty
  std::size_t used = 0;

  // The node that holds text already; else kNoNode, and text is now the
  // node's at index (which the caller is about to store).
  std::uint32_t findOrAdd(const Tree& tree, std::string_view text, std::uint32_t index) {
    if ((used + 1) * 2 > slots.size()) {
      grow(tree);
    }
    std::size_t at = slotOf(text);
    while (slots[at] != kNoNode) {
      if (keyText(tree, slots[at]) == text) {
        return slots[at];
      }
      at = (at + 1) & (slots.size() - 1);
    }
    slots[at] = index;
    ++used;
    return kNoNode;
  }

  static std::string_view keyText(const Tree& tree, std::uint32_t index) {
    return textOf(tree, resolved(tree, tree.nodes[index]));
  }

  std::size_t slotOf(std::string_view text) const {
    return std::hash<std::string_view>()(text) & (slots.size() - 1);
  }

  void grow(const Tree& tree) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(16, slots.size() * 2), kNoNode);
    old.swap(slots);
    for (std::uint32_t index : old) {
      if (index != kNoNode) {
        std::size_t at = slotOf(keyText(tree, index));
        while (slots[at] != kNoNode) {
          at = (at + 1) & (slots.size() - 1);
        }
        slots[at] = index;
      }
    }
  }
};

// A collection whose end has not come yet.
struct OpenCollection {
  std::uint32_t index;     // kNoNode when the collection is not kept
  std::uint32_t lastChild; // its last kept child so far
  long levelsBelow;        // levels kept below it; < 1 when its children are not kept
  bool mapping;
  bool flow;               // written "[...]" or "{...}"
  Anchor* anchor;          // its own anchor, if it has one
  std::uint64_t weight;    // the bytes it stands for so far
  bool atValue = false;    // in a mapping: the next child is a value
  bool keyMatches = false; // in the root mapping: the last key was DecodedPart::key
  bool skipValue = false;  // in a mapping: the next child is a repeated key's value
  // cppcheck-suppress unusedStructMember ; used through open.back()
  KeySet keys{}; // in a kept mapping whose keys are read
};

// What addNode made: the node's index (kNoNode when it is not kept), how
// many levels are kept below it, and its anchor's entry, if it has one.
struct NewNode {
  std::uint32_t index;
  long levelsBelow;
  Anchor* anchor;
};

std::uint64_t tagLength(const yaml_char_t* tag) {
  return tag != nullptr ? std::strlen(reinterpret_cast<const char*>(tag)) : 0;
}

// Builds the tree, one event at a time.
struct Builder {
  const DecodedPart& part;
  ExpansionBudget budget;
  Tree tree;
  std::vector<OpenCollection> open;
  std::unordered_map<std::string, Anchor> anchors; // of the current document
  std::unordered_map<std::string, std::uint32_t> tagIndices;
  int documents = 0;
  std::size_t flows = 0; // flow collections open

  Status handle(const yaml_event_t& e) {
    // Node indices are 32 bits wide.
    if (tree.nodes.size() == kNoNode) {
      return fail(lineError(e, "document too large"));
    }
    switch (e.type) {
    case YAML_NO_EVENT:
      // libyaml hands these out only after an error or the stream's end.
      return fail("yaml: unexpected end of events");
    case YAML_DOCUMENT_START_EVENT:
      return onDocumentStart();
    case YAML_ALIAS_EVENT:
      return onAlias(e);
    case YAML_SCALAR_EVENT:
      return onScalar(e);
    case YAML_SEQUENCE_START_EVENT:
      return onCollectionStart(e, false, e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE,
                               e.data.sequence_start.anchor, e.data.sequence_start.tag);
    case YAML_MAPPING_START_EVENT:
      return onCollectionStart(e, true, e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE,
                               e.data.mapping_start.anchor, e.data.mapping_start.tag);
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      return onCollectionEnd();
    default:
      return {};
    }
  }

  Status onDocumentStart() {
    ++documents;
    // A fresh table: clear(), and assigning {} which calls it, would zero
    // every bucket that an earlier document grew, once for each document
    // that follows.
    decltype(anchors)().swap(anchors);
    return {};
  }

  Status onAlias(const yaml_event_t& e) {
    const char* name = reinterpret_cast<const char*>(e.data.alias.anchor);
    auto it = anchors.find(name);
    if (it == anchors.end()) {
      return fail(lineError(e, std::string("unknown anchor '") + name + "' referenced"));
    }
    const Anchor target = it->second;
    if (!charge(target.weight, target.weight)) {
      return overBudget(e);
    }
    // An alias carries no anchor of its own to fill in.
    static_cast<void>(addNode(NodeKind::Alias, e, nullptr, nullptr, target.index));
    return {};
  }

  Status onScalar(const yaml_event_t& e) {
    if (tree.texts.size() > UINT32_MAX - e.data.scalar.length) {
      return fail(lineError(e, "document too large"));
    }
    const std::uint64_t tag = tagLength(e.data.scalar.tag);
    const std::uint64_t weight = tag + e.data.scalar.length;
    if (!charge(tag, weight)) {
      return overBudget(e);
    }
    if (emptyValue(e)) {
      return {};
    }
    if (Anchor* own =
            addNode(NodeKind::Scalar, e, e.data.scalar.anchor, e.data.scalar.tag).anchor) {
      own->weight = weight;
    }
    return {};
  }

  // A kept key's empty value, with no tag or anchor (a plain null, as in
  // "{a, b}"), is a mark on its key rather than a node of its own: a
  // million keys of no value cost a million nodes, not two.
  bool emptyValue(const yaml_event_t& e) {
    if (open.empty() || e.data.scalar.length != 0 || e.data.scalar.tag != nullptr ||
        e.data.scalar.anchor != nullptr || e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
      return false;
    }
    OpenCollection& parent = open.back();
    if (!parent.mapping || !parent.atValue || parent.skipValue || parent.lastChild == kNoNode ||
        levelsKeptBelowNew(false) < 0 || !tree.nodes[parent.lastChild].hasValue) {
      return false;
    }
    tree.nodes[parent.lastChild].nullValue = true;
    parent.atValue = false;
    return true;
  }

  Status onCollectionStart(const yaml_event_t& e, bool mapping, bool flow,
                           const yaml_char_t* anchor, const yaml_char_t* tagText) {
    if (open.size() == kMaxNesting) {
      return fail(lineError(e, "nesting deeper than " + std::to_string(kMaxNesting) + " levels"));
    }
    if (flow && flows == kMaxFlowNesting) {
      return fail(lineError(e, "flow collections nested deeper than " +
                                   std::to_string(kMaxFlowNesting) + " levels"));
    }
    flows += flow ? 1 : 0;
    const std::uint64_t tag = tagLength(tagText);
    if (!charge(tag, 0)) {
      return overBudget(e);
    }
    const NewNode made =
        addNode(mapping ? NodeKind::Mapping : NodeKind::Sequence, e, anchor, tagText);
    const long below = made.index != kNoNode ? made.levelsBelow : -1;
    open.push_back({made.index, kNoNode, below, mapping, flow, made.anchor, tag});
    return {};
  }

  Status onCollectionEnd() {
    const OpenCollection done = std::move(open.back());
    open.pop_back();
    flows -= done.flow ? 1 : 0;
    if (done.anchor != nullptr) {
      done.anchor->weight = done.weight;
    }
    if (!open.empty()) {
      open.back().weight += done.weight;
    }
    return {};
  }

  // Charges what a node stands for beyond its own bytes in the file (a
  // tag's full text, an alias's anchored text) to the budget, and adds its
  // weight to its parent's. False once the budget is spent.
  bool charge(std::uint64_t expansion, std::uint64_t weight) {
    if (!open.empty()) {
      open.back().weight += weight;
    }
    return budget.charge(expansion);
  }

  Status overBudget(const yaml_event_t& e) const {
    return fail(lineError(e, "aliases and tags expand to more than " +
                                 std::to_string(budget.limit) + " bytes"));
  }

  // Whether the innermost open collection is the document's top one.
  bool atRoot() const { return open.size() == 1; }

  // How many levels below a new node are kept; -1 for a node not kept (see
  // DecodedPart).
  long levelsKeptBelowNew(bool anchored) const {
    const long levels = static_cast<long>(part.levels);
    long below = -1;
    if (open.empty()) {
      if (documents == 1 && tree.root == kNoNode) {
        below = levels - 1;
      }
    } else if (const OpenCollection& parent = open.back();
               parent.levelsBelow >= 1 && !(parent.atValue && parent.skipValue)) {
      bool underKey = parent.mapping && parent.atValue && parent.keyMatches;
      bool rootKey = parent.mapping && !parent.atValue;
      // At the root only the keys are read, and the named key's value.
      below = !atRoot() || underKey ? parent.levelsBelow - 1 : (rootKey ? 0 : -1);
      if (!parent.mapping && !part.items) {
        below = -1;
      }
    }
    // Anchors of later documents serve only those documents, never decoded.
    if (anchored && documents == 1) {
      below = std::max(below, levels - 2);
    }
    return below;
  }

  // Adds a node for the event when it is kept, links it to its parent, and
  // records what the parent mapping needs to know of it.
  NewNode addNode(NodeKind kind, const yaml_event_t& e, const yaml_char_t* anchor,
                  const yaml_char_t* tag, std::uint32_t target = kNoNode) {
    // A repeated key is kept only for an anchor of its own, and is never
    // its mapping's child.
    // (A key of a mapping whose keys are read is always kept: the index it
    // is added under is the one it is stored at.)
    const std::optional<std::string_view> key = readKeyText(kind, e, target);
    const bool repeat =
        key && repeated(open.back().keys.findOrAdd(tree, *key,
                                                   static_cast<std::uint32_t>(tree.nodes.size())),
                        e);
    if (repeat && anchor == nullptr) {
      return {kNoNode, -1, nullptr};
    }
    const long below = levelsKeptBelowNew(anchor != nullptr);
    const std::uint32_t index = below >= 0 ? storeNode(kind, e, tag, target) : kNoNode;
    Anchor* own = nullptr;
    if (anchor != nullptr) {
      own = &anchors[reinterpret_cast<const char*>(anchor)];
      *own = Anchor{index, 0};
    }
    if (!open.empty() && !repeat) {
      linkToParent(index);
    }
    return {index, below, own};
  }

  // The text of a key that comes now in a kept mapping whose keys are read:
  // a scalar's, or that of the scalar an alias names; nothing for any other.
  std::optional<std::string_view> readKeyText(NodeKind kind, const yaml_event_t& e,
                                              std::uint32_t target) const {
    if (open.empty()) {
      return std::nullopt;
    }
    const OpenCollection& parent = open.back();
    if (!parent.mapping || parent.atValue || parent.index == kNoNode || parent.levelsBelow < 1) {
      return std::nullopt;
    }
    if (kind == NodeKind::Scalar) {
      return std::string_view(reinterpret_cast<const char*>(e.data.scalar.value),
                              e.data.scalar.length);
    }
    if (kind == NodeKind::Alias && target != kNoNode &&
        tree.nodes[target].kind == NodeKind::Scalar) {
      return textOf(tree, tree.nodes[target]);
    }
    return std::nullopt;
  }

  // Whether the key repeats one before it in its mapping (first, the node of
  // that one; kNoNode for none): then it is noted there, with no node of its
  // own, and its value is passed over.
  bool repeated(std::uint32_t first, const yaml_event_t& e) {
    if (first == kNoNode) {
      return false;
    }
    OpenCollection& parent = open.back();
    Node& map = tree.nodes[parent.index];
    if (map.target == kNoNode) {
      map.target = static_cast<std::uint32_t>(tree.repeatedKeys.size());
      tree.repeatedKeys.emplace_back();
    }
    tree.repeatedKeys[map.target].emplace_back(lineOf(e), first);
    parent.atValue = true;
    parent.skipValue = true;
    return true;
  }

  // The new node in the tree; its index.
  std::uint32_t storeNode(NodeKind kind, const yaml_event_t& e, const yaml_char_t* tag,
                          std::uint32_t target) {
    const auto index = static_cast<std::uint32_t>(tree.nodes.size());
    Node& node = tree.nodes.emplace_back();
    node.kind = kind;
    node.line = lineOf(e);
    node.target = target;
    if (kind == NodeKind::Scalar) {
      // Decoding reads the explicit tags of scalars alone.
      if (tag != nullptr) {
        node.tag = tagIndex(shortTag(tag));
      }
      node.offset = static_cast<std::uint32_t>(tree.texts.size());
      node.length = static_cast<std::uint32_t>(e.data.scalar.length);
      node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      tree.texts.append(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    }
    if (open.empty()) {
      tree.root = index;
    }
    return index;
  }

  // The tag's place in the tree's table, where each tag is written once.
  std::uint32_t tagIndex(std::string tag) {
    auto [it, fresh] =
        tagIndices.try_emplace(std::move(tag), static_cast<std::uint32_t>(tree.tags.size()));
    if (fresh) {
      tree.tags.push_back(it->first);
    }
    return it->second;
  }

  // Makes a kept node the next child of the innermost open collection, and
  // keeps track of keys and values in a mapping.
  void linkToParent(std::uint32_t index) {
    OpenCollection& parent = open.back();
    if (parent.skipValue) {
      // A repeated key's value: not the mapping's (an anchored one is kept
      // for its aliases alone).
      parent.skipValue = false;
      parent.atValue = false;
      return;
    }
    if (parent.levelsBelow >= 1 && index != kNoNode) {
      (parent.lastChild == kNoNode ? tree.nodes[parent.index].first
                                   : tree.nodes[parent.lastChild].next) = index;
      parent.lastChild = index;
    } else if (parent.levelsBelow >= 1 && parent.mapping && parent.atValue) {
      tree.nodes[parent.lastChild].hasValue = false;
    }
    if (parent.mapping) {
      if (atRoot() && !parent.atValue) {
        parent.keyMatches = index != kNoNode && isKey(tree.nodes[index]);
      }
      parent.atValue = !parent.atValue;
    }
  }

  // Whether a root mapping's key, or the scalar its alias names, is the key
  // whose value is decoded.
  bool isKey(const Node& n) const {
    const Node& key = resolved(tree, n);
    return key.kind == NodeKind::Scalar && textOf(tree, key) == part.key;
  }
};

} // namespace

Result<Tree> buildTree(std::string_view bytes, const DecodedPart& part, std::uint64_t budget) {
  Parser p(bytes);
  Builder b{part, {budget}, {}, {}, {}, {}, 0, 0};
  TagDirectiveCount directives{bytes, {}};
  // One event, reused: the parser erases it before it writes one, and each
  // is deleted before the next (and, on the way out, by its owner).
  Event ev;
  while (true) {
    yaml_event_delete(&ev.event);
    if (yaml_parser_parse(&p.parser, &ev.event) == 0) {
      return fail(syntaxError(p.parser));
    }
    const yaml_event_t& e = ev.event;
    if (e.type == YAML_STREAM_END_EVENT) {
      return std::move(b.tree);
    }
    if (Status counted = directives.after(e); !counted.ok()) {
      return fail(counted.error());
    }
    if (Status handled = b.handle(e); !handled.ok()) {
      return fail(handled.error());
    }
  }
}

} // namespace hw
