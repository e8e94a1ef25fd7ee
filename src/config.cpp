#include "config.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "file.h"
#include "report.h"
#include "way.h"
#include "yaml_scalar.h"
#include "yaml_tree.h"

namespace hw {
namespace {

using Settings = GoConfig::Settings;

// The keys under "server" and the fields they fill.
struct Field {
  std::string_view key;
  std::variant<std::string Settings::*, std::int64_t Settings::*, bool Settings::*> member;
};

const Field kFields[] = {
    {"serverFolder", &Settings::ServDir}, {"port", &Settings::ServPort},
    {"worldFile", &Settings::WorldFile},  {"serverSettings", &Settings::ServCfg},
    {"serverExec", &Settings::ServExec},  {"backupDir", &Settings::BackupDir},
    {"screen", &Settings::UseScreen},     {"screenName", &Settings::ScreenName},
};

// What the decoder below reads, and so all that the tree keeps of a
// document: the top mapping's keys, the value of "server", and that
// mapping's keys and values, three levels. A decoder that reads more needs a
// larger part here, or it finds the nodes missing.
const DecodedPart kDecodedPart{3, "server"};

// The type names that messages give.
const char* const kRecordType = "GoConfig";
const char* const kSettingsType = "GoConfig.Config";

// A value longer than ten characters shows as its first seven and "...";
// characters, not bytes, so that UTF-8 is never cut in two.
std::string shortened(std::string_view s) {
  size_t chars = 0;
  size_t cut = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == 7) {
        cut = i;
      }
      ++chars;
    }
  }
  if (chars <= 10) {
    return std::string(s);
  }
  return std::string(s.substr(0, cut)) + "...";
}

// What did not decode, each "line N: ENTRY", in order; kept small, since a
// file can have a million: every repeat of one key shares one entry text.
struct Problems {
  std::vector<std::string> entries;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines; // line, entry

  // The message, "yaml: unmarshal errors:\n  line N: ENTRY...", a piece at
  // a time, so that it is never held whole.
  template <typename Put> void write(Put put) const {
    put("yaml: unmarshal errors:");
    for (const auto& [line, entry] : lines) {
      // "\n  line N: " and, when it is short, the entry, as one piece.
      char text[128] = "\n  line ";
      constexpr std::size_t kStart = sizeof "\n  line " - 1;
      char* end = std::to_chars(text + kStart, text + kStart + 10, line).ptr;
      *end++ = ':';
      *end++ = ' ';
      const std::string& said = entries[entry];
      if (said.size() <= static_cast<std::size_t>(text + sizeof text - end)) {
        end = std::copy(said.begin(), said.end(), end);
        put(std::string_view(text, static_cast<std::size_t>(end - text)));
      } else {
        put(std::string_view(text, static_cast<std::size_t>(end - text)));
        put(said);
      }
    }
  }
};

struct Decoder {
  const Tree& tree;
  Problems problems;

  // The node at i; an alias reads as its anchored node.
  const Node& resolvedAt(std::uint32_t i) const { return resolved(tree, tree.nodes[i]); }

  std::string_view text(const Node& n) const { return textOf(tree, n); }

  // Calls f(key, value, line) for each pair of a mapping, in order, with
  // the line of the key as written: an alias key's own, not its anchor's. A
  // value that the tree did not keep is never read, and passes as an empty
  // node.
  template <typename F> void forEachPair(const Node& map, F f) const {
    static const Node unkept;
    static const Node empty{NodeKind::Scalar, true};
    for (std::uint32_t k = map.first; k != kNoNode;) {
      const Node& key = tree.nodes[k];
      const std::uint32_t v = key.hasValue && !key.nullValue ? key.next : kNoNode;
      f(resolvedAt(k), v != kNoNode ? resolvedAt(v) : (key.nullValue ? empty : unkept), key.line);
      k = v != kNoNode ? tree.nodes[v].next : key.next;
    }
  }

  const std::string& explicitTag(const Node& n) const { return tree.tags[n.tag]; }

  std::string nodeTag(const Node& n) const {
    switch (n.kind) {
    case NodeKind::Mapping:
      return "!!map";
    case NodeKind::Sequence:
      return "!!seq";
    case NodeKind::Scalar:
    case NodeKind::Alias:
      break;
    }
    return scalarTag(explicitTag(n), n.plain, text(n));
  }

  // A new entry text; its index.
  std::uint32_t entryOf(std::string text) {
    problems.entries.push_back(std::move(text));
    return static_cast<std::uint32_t>(problems.entries.size() - 1);
  }

  void note(std::uint32_t line, std::uint32_t entry) { problems.lines.emplace_back(line, entry); }

  void note(std::uint32_t line, std::string entry) { note(line, entryOf(std::move(entry))); }

  void mismatch(const Node& n, const char* type) {
    std::string entry = "cannot unmarshal " + nodeTag(n);
    if (n.kind == NodeKind::Scalar) {
      entry += " `" + shortened(text(n)) + "`";
    }
    note(n.line, entry + " into " + type);
  }

  bool isNull(const Node& n) const { return n.kind == NodeKind::Scalar && nodeTag(n) == "!!null"; }

  // Notes every key that repeats, as the tree found them; such a mapping is
  // not decoded further. What each repeat says after its own line is
  // written once for the key it repeats: a million repeats cost one text.
  bool hasRepeats(const Node& map) {
    if (map.kind != NodeKind::Mapping || map.target == kNoNode) {
      return false;
    }
    const RepeatedKeys& repeats = tree.repeatedKeys[map.target];
    problems.lines.reserve(problems.lines.size() + repeats.size());
    std::unordered_map<std::uint32_t, std::uint32_t> entries; // the first key's node: its entry
    for (const auto& [line, first] : repeats) {
      auto [it, fresh] = entries.try_emplace(first, 0);
      if (fresh) {
        const Node& key = tree.nodes[first];
        std::string entry = "mapping key ";
        appendQuoted(entry, text(resolved(tree, key)));
        entry += " already defined at line " + std::to_string(key.line);
        it->second = entryOf(std::move(entry));
      }
      note(line, it->second);
    }
    return true;
  }

  void decode(const Node& n, std::string& field) {
    if (n.kind != NodeKind::Scalar) {
      mismatch(n, "string");
    } else if (!isNull(n)) {
      field = text(n);
    }
  }

  void decode(const Node& n, std::int64_t& field) {
    if (isNull(n)) {
      return;
    }
    std::string tag = nodeTag(n);
    if (n.kind == NodeKind::Scalar && tag == "!!int") {
      if (std::optional<std::int64_t> v = intValue(text(n))) {
        field = *v;
        return;
      }
    } else if (n.kind == NodeKind::Scalar && tag == "!!float") {
      std::optional<double> f = floatValue(text(n));
      // Only a value inside the range converts without undefined behaviour.
      if (f && *f >= -9223372036854775808.0 && *f < 9223372036854775808.0) {
        field = static_cast<std::int64_t>(*f);
        return;
      }
    }
    mismatch(n, "int64");
  }

  void decode(const Node& n, bool& field) {
    if (isNull(n)) {
      return;
    }
    std::string tag = nodeTag(n);
    // The yes/no and on/off words resolve as texts, but only unquoted ones count.
    bool plainWord = tag == "!!str" && n.plain && explicitTag(n).empty();
    if (n.kind == NodeKind::Scalar && (tag == "!!bool" || plainWord)) {
      if (std::optional<bool> v = boolWord(text(n))) {
        field = *v;
        return;
      }
    }
    mismatch(n, "bool");
  }

  void settings(const Node& n, Settings& s) {
    if (isNull(n)) {
      return;
    }
    if (n.kind != NodeKind::Mapping) {
      mismatch(n, kSettingsType);
      return;
    }
    if (hasRepeats(n)) {
      return;
    }
    forEachPair(n, [&](const Node& key, const Node& value, std::uint32_t) {
      if (key.kind != NodeKind::Scalar) {
        return;
      }
      for (const Field& f : kFields) {
        if (f.key == text(key)) {
          std::visit([&](auto member) { decode(value, s.*member); }, f.member);
        }
      }
    });
  }

  void document(GoConfig& cfg) {
    if (tree.root == kNoNode || isNull(resolvedAt(tree.root))) {
      return;
    }
    const Node& root = resolvedAt(tree.root);
    if (root.kind != NodeKind::Mapping) {
      mismatch(root, kRecordType);
      return;
    }
    if (hasRepeats(root)) {
      return;
    }
    forEachPair(root, [&](const Node& key, const Node& value, std::uint32_t) {
      if (key.kind == NodeKind::Scalar && text(key) == kDecodedPart.key) {
        settings(value, cfg.Config);
      }
    });
  }
};

} // namespace

namespace {

// Decodes into cfg, its problems into problems; fails only where no tree
// could be built.
Status decodeInto(std::string_view bytes, std::uint64_t budget, GoConfig& cfg, Problems& problems) {
  Result<Tree> tree = buildTree(bytes, kDecodedPart, budget);
  if (!tree.ok()) {
    return fail(tree.error());
  }
  Decoder decoder{tree.value(), {}};
  decoder.document(cfg);
  problems = std::move(decoder.problems);
  return {};
}

} // namespace

Result<GoConfig> decodeCfg(std::string_view bytes, std::uint64_t budget) {
  GoConfig cfg;
  Problems problems;
  if (Status built = decodeInto(bytes, budget, cfg, problems); !built.ok()) {
    return fail(built.error());
  }
  if (problems.lines.empty()) {
    return cfg;
  }
  std::string text;
  problems.write([&](std::string_view piece) { text += piece; });
  return fail(std::move(text));
}

Result<GoConfig> decodeCfg(std::string_view bytes) { return decodeCfg(bytes, kExpansionBudget); }

GoConfig readCfg(const std::string& factCfg) {
  // The file chooses what runs: one that another user can change, or
  // replace, would let that user choose it (root running a file that the
  // game's account wrote).
  Result<std::string> file = readTrusted(factCfg, kMaxConfigBytes);
  if (!file.ok()) {
    fatal("Error reading config file: ", file.error());
  }
  GoConfig cfg;
  Problems problems;
  if (Status built = decodeInto(file.value(), kExpansionBudget, cfg, problems); !built.ok()) {
    fatal("Error unmarshalling YAML file: ", built.error());
  }
  if (!problems.lines.empty()) {
    // A file can hold a million problems: the message is written as it is
    // made.
    fatalInPieces("Error unmarshalling YAML file: ",
                  [&](const PieceWriter& put) { problems.write(put); });
  }
  return cfg;
}

} // namespace hw
