#include "config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include <yaml.h>

#include "report.h"

namespace hw {
namespace {

// ---- The document tree built from libyaml's events ----

enum class Kind : std::uint8_t { Scalar, Mapping, Sequence, Alias };

constexpr std::uint32_t kNone = UINT32_MAX;

// Small and flat, since a big file holds millions of nodes: children are a
// linked list of siblings, and tags sit in a table of their own.
struct Node {
  Kind kind = Kind::Scalar;
  bool plain = false;          // a scalar written without quotes or block indicators
  std::uint32_t line = 0;      // 1-based
  std::uint32_t first = kNone; // a collection's first child; an alias's anchored node
  std::uint32_t next = kNone;  // the next sibling; a mapping's children alternate key, value
  std::uint32_t tag = 0;       // index into Tree::tags; 0 for none
  std::string value;           // a scalar's text
};

struct Tree {
  std::vector<Node> nodes;
  std::vector<std::string> tags{""}; // explicit tags in short form ("!!str")
  std::optional<std::uint32_t> root; // of the first document
};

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
  if (tag == nullptr) {
    return {};
  }
  std::string text = reinterpret_cast<const char*>(tag);
  const std::string core = "tag:yaml.org,2002:";
  if (text.compare(0, core.size(), core) == 0) {
    return "!!" + text.substr(core.size());
  }
  return text;
}

std::string syntaxError(const yaml_parser_t& p) {
  std::string problem = p.problem != nullptr ? p.problem : "out of memory";
  if (p.error == YAML_SCANNER_ERROR || p.error == YAML_PARSER_ERROR) {
    return "yaml: line " + std::to_string(p.problem_mark.line + 1) + ": " + problem;
  }
  return "yaml: " + problem;
}

int lineOf(const yaml_event_t& e) { return static_cast<int>(e.start_mark.line) + 1; }

// libyaml's scanner slows down with the square of the nesting depth, and no
// configuration needs more than a few levels.
constexpr size_t kMaxDepth = 1000;

Result<Tree> buildTree(std::string_view bytes) {
  Parser p;
  if (!p.ready) {
    return {std::nullopt, "yaml: out of memory"};
  }
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
  Tree tree;
  struct Open {
    std::uint32_t index; // kNone when the collection is not kept
    std::uint32_t last;  // its last child so far
    bool anchored;       // cppcheck-suppress unusedStructMember
  };
  std::vector<Open> open; // collections not yet ended
  size_t anchoredOpen = 0;
  std::unordered_map<std::string, std::uint32_t> anchors;
  int documents = 0;

  // The decoder looks three levels deep (the top mapping, "server", its
  // values), and an alias can bring in an anchored node with what lies below
  // it. Nothing else is kept, so a big file costs little memory.
  auto kept = [&](const yaml_char_t* anchor) {
    return open.size() < 3 || anchoredOpen > 0 || anchor != nullptr;
  };

  auto add = [&](Kind kind, const yaml_event_t& e, const yaml_char_t* anchor,
                 const yaml_char_t* tag) -> std::uint32_t {
    if (!kept(anchor)) {
      return kNone;
    }
    auto index = static_cast<std::uint32_t>(tree.nodes.size());
    Node& node = tree.nodes.emplace_back();
    node.kind = kind;
    node.line = static_cast<std::uint32_t>(lineOf(e));
    if (tag != nullptr) {
      node.tag = static_cast<std::uint32_t>(tree.tags.size());
      tree.tags.push_back(shortTag(tag));
    }
    if (anchor != nullptr) {
      anchors[reinterpret_cast<const char*>(anchor)] = index;
    }
    if (!open.empty() && open.back().index != kNone) {
      Open& parent = open.back();
      (parent.last == kNone ? tree.nodes[parent.index].first : tree.nodes[parent.last].next) =
          index;
      parent.last = index;
    } else if (open.empty() && documents == 1 && !tree.root) {
      tree.root = index;
    }
    return index;
  };

  while (true) {
    Event ev;
    if (yaml_parser_parse(&p.parser, &ev.event) == 0) {
      return {std::nullopt, syntaxError(p.parser)};
    }
    const yaml_event_t& e = ev.event;
    if (tree.nodes.size() == kNone) {
      return {std::nullopt, "yaml: line " + std::to_string(lineOf(e)) + ": too many nodes"};
    }
    switch (e.type) {
    case YAML_STREAM_END_EVENT:
      return {std::move(tree), {}};
    case YAML_NO_EVENT:
      // libyaml only hands these out after an error or the stream's end.
      return {std::nullopt, "yaml: unexpected end of events"};
    case YAML_DOCUMENT_START_EVENT:
      ++documents;
      anchors.clear();
      break;
    case YAML_ALIAS_EVENT: {
      const char* name = reinterpret_cast<const char*>(e.data.alias.anchor);
      auto it = anchors.find(name);
      if (it == anchors.end()) {
        return {std::nullopt, "yaml: line " + std::to_string(lineOf(e)) + ": unknown anchor '" +
                                  name + "' referenced"};
      }
      std::uint32_t target = it->second;
      if (std::uint32_t index = add(Kind::Alias, e, nullptr, nullptr); index != kNone) {
        tree.nodes[index].first = target;
      }
      break;
    }
    case YAML_SCALAR_EVENT: {
      std::uint32_t index = add(Kind::Scalar, e, e.data.scalar.anchor, e.data.scalar.tag);
      if (index != kNone) {
        Node& node = tree.nodes[index];
        node.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      }
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      if (open.size() == kMaxDepth) {
        return {std::nullopt, "yaml: line " + std::to_string(lineOf(e)) + ": nesting deeper than " +
                                  std::to_string(kMaxDepth) + " levels"};
      }
      bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
      const yaml_char_t* anchor =
          sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
      std::uint32_t index = add(sequence ? Kind::Sequence : Kind::Mapping, e, anchor,
                                sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag);
      open.push_back({index, kNone, anchor != nullptr});
      anchoredOpen += anchor != nullptr ? 1 : 0;
      break;
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      anchoredOpen -= open.back().anchored ? 1 : 0;
      open.pop_back();
      break;
    default:
      break;
    }
  }
}

// ---- Resolution of scalars ----

struct IntText {
  bool negative = false;
  int base = 10;
  std::string digits; // underscores dropped
};

int digitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return 99;
}

// [-+] then decimal digits, or "0x", "0o", "0b" and digits of that base;
// underscores may follow the first digit.
std::optional<IntText> intSyntax(std::string_view s) {
  IntText t;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    t.negative = s[i] == '-';
    ++i;
  }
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
  if (i == s.size() || digitValue(s[i]) >= t.base) {
    return std::nullopt;
  }
  for (; i < s.size(); ++i) {
    if (s[i] == '_') {
      continue;
    }
    if (digitValue(s[i]) >= t.base) {
      return std::nullopt;
    }
    t.digits += s[i];
  }
  return t;
}

// Nothing when the number does not fit in 64 signed bits.
std::optional<std::int64_t> intValue(const IntText& t) {
  std::uint64_t magnitude = 0;
  for (char c : t.digits) {
    if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(t.base), &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(digitValue(c)), &magnitude)) {
      return std::nullopt;
    }
  }
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (t.negative) {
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i == s.size() || !isDigit(s[i])) {
      return false;
    }
    while (i < s.size() && isDigit(s[i])) {
      ++i;
    }
  } else {
    if (i == s.size() || !isDigit(s[i])) {
      return false;
    }
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) {
      ++i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) {
        ++i;
      }
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      ++i;
    }
    if (i == s.size() || !isDigit(s[i])) {
      return false;
    }
    while (i < s.size() && isDigit(s[i])) {
      ++i;
    }
  }
  return i == s.size();
}

double floatValue(std::string_view s) {
  std::string text;
  for (char c : s) {
    if (c != '_') {
      text += c;
    }
  }
  std::string_view magnitude = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    magnitude.remove_prefix(1);
  }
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
  return std::strtod(text.c_str(), nullptr);
}

bool isNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool isBool(std::string_view s) {
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}

// The node's tag in short form: its explicit tag, or the one its kind and
// plain text resolve to.
std::string tagOf(const Node& n, const std::string& explicitTag) {
  if (!explicitTag.empty() && explicitTag != "!") {
    return explicitTag;
  }
  switch (n.kind) {
  case Kind::Mapping:
    return "!!map";
  case Kind::Sequence:
    return "!!seq";
  case Kind::Scalar:
  case Kind::Alias:
    break;
  }
  if (!n.plain || !explicitTag.empty()) {
    return "!!str";
  }
  const std::string& v = n.value;
  if (isNull(v)) {
    return "!!null";
  }
  if (isBool(v)) {
    return "!!bool";
  }
  if (intSyntax(v)) {
    return "!!int";
  }
  if (floatSyntax(v)) {
    return "!!float";
  }
  return "!!str";
}

// The words "screen" takes: the booleans themselves, and the yes/no and
// on/off words.
std::optional<bool> boolWord(std::string_view s) {
  if (isBool(s)) {
    return s[0] == 't' || s[0] == 'T';
  }
  static const char* const truths[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static const char* const falsehoods[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  for (const char* w : truths) {
    if (s == w) {
      return true;
    }
  }
  for (const char* w : falsehoods) {
    if (s == w) {
      return false;
    }
  }
  return std::nullopt;
}

// ---- Decoding the tree into the record ----

const char* const kRecordType = "GoConfig";
const char* const kServerType = "GoConfig.Config";

// A key in double quotes, with the escapes a reader needs to see it exactly.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (u < 0x20 || u == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        out += hex;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

// A value longer than ten characters shows as its first seven and "...";
// characters, not bytes, so that UTF-8 is never cut in two.
std::string shown(std::string_view s) {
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

struct Decoder {
  const Tree& tree;
  std::vector<std::string> problems;

  // An alias reads as its anchored node.
  const Node& at(std::uint32_t i) const {
    const Node& n = tree.nodes[i];
    return n.kind == Kind::Alias ? tree.nodes[n.first] : n;
  }

  // Calls f(key, value) for each pair of a mapping, in order.
  template <typename F> void forEachPair(const Node& map, F f) const {
    for (std::uint32_t k = map.first; k != kNone;) {
      std::uint32_t v = tree.nodes[k].next;
      f(at(k), at(v));
      k = tree.nodes[v].next;
    }
  }

  const std::string& explicitTag(const Node& n) const { return tree.tags[n.tag]; }
  std::string tagOf(const Node& n) const { return hw::tagOf(n, explicitTag(n)); }

  void mismatch(const Node& n, const char* type) {
    std::string entry = "line " + std::to_string(n.line) + ": cannot unmarshal " + tagOf(n);
    if (n.kind == Kind::Scalar) {
      entry += " `" + shown(n.value) + "`";
    }
    problems.push_back(entry + " into " + type);
  }

  bool isNullNode(const Node& n) const { return n.kind == Kind::Scalar && tagOf(n) == "!!null"; }

  // Notes every key that repeats; such a mapping is not decoded further.
  bool hasRepeats(const Node& map) {
    std::unordered_map<std::string_view, std::uint32_t> seen;
    bool repeats = false;
    forEachPair(map, [&](const Node& key, const Node&) {
      if (key.kind != Kind::Scalar) {
        return;
      }
      auto [it, fresh] = seen.emplace(key.value, key.line);
      if (!fresh) {
        problems.push_back("line " + std::to_string(key.line) + ": mapping key " +
                           quoted(key.value) + " already defined at line " +
                           std::to_string(it->second));
        repeats = true;
      }
    });
    return repeats;
  }

  void text(const Node& n, std::string& field) {
    if (n.kind != Kind::Scalar) {
      mismatch(n, "string");
    } else if (!isNullNode(n)) {
      field = n.value;
    }
  }

  void integer(const Node& n, std::int64_t& field) {
    if (isNullNode(n)) {
      return;
    }
    std::string tag = tagOf(n);
    if (n.kind == Kind::Scalar && tag == "!!int") {
      if (auto t = intSyntax(n.value)) {
        if (auto v = intValue(*t)) {
          field = *v;
          return;
        }
      }
    } else if (n.kind == Kind::Scalar && tag == "!!float" && floatSyntax(n.value)) {
      double f = floatValue(n.value);
      // Only a value inside the range converts without undefined behaviour.
      if (f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
        field = static_cast<std::int64_t>(f);
        return;
      }
    }
    mismatch(n, "int64");
  }

  void boolean(const Node& n, bool& field) {
    if (isNullNode(n)) {
      return;
    }
    std::string tag = tagOf(n);
    bool plainWord = tag == "!!str" && n.plain && explicitTag(n).empty();
    if (n.kind == Kind::Scalar && (tag == "!!bool" || plainWord)) {
      if (auto v = boolWord(n.value)) {
        field = *v;
        return;
      }
    }
    mismatch(n, "bool");
  }

  void server(const Node& n, GoConfig& cfg) {
    if (isNullNode(n)) {
      return;
    }
    if (n.kind != Kind::Mapping) {
      mismatch(n, kServerType);
      return;
    }
    if (hasRepeats(n)) {
      return;
    }
    auto& c = cfg.Config;
    forEachPair(n, [&](const Node& key, const Node& value) {
      if (key.kind != Kind::Scalar) {
        return;
      }
      const std::string& k = key.value;
      if (k == "serverFolder") {
        text(value, c.ServDir);
      } else if (k == "port") {
        integer(value, c.ServPort);
      } else if (k == "worldFile") {
        text(value, c.WorldFile);
      } else if (k == "serverSettings") {
        text(value, c.ServCfg);
      } else if (k == "serverExec") {
        text(value, c.ServExec);
      } else if (k == "backupDir") {
        text(value, c.BackupDir);
      } else if (k == "screen") {
        boolean(value, c.UseScreen);
      } else if (k == "screenName") {
        text(value, c.ScreenName);
      }
    });
  }

  void document(GoConfig& cfg) {
    if (!tree.root || isNullNode(at(*tree.root))) {
      return;
    }
    const Node& root = at(*tree.root);
    if (root.kind != Kind::Mapping) {
      mismatch(root, kRecordType);
      return;
    }
    if (hasRepeats(root)) {
      return;
    }
    forEachPair(root, [&](const Node& key, const Node& value) {
      if (key.kind == Kind::Scalar && key.value == "server") {
        server(value, cfg);
      }
    });
  }
};

} // namespace

Result<std::string> readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {std::nullopt, "open " + path + ": " + reasonText(errno)};
  }
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      close(fd);
      return {std::nullopt, "read " + path + ": " + reasonText(err)};
    }
    if (n == 0) {
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return {std::move(bytes), {}};
}

Result<GoConfig> decodeCfg(std::string_view bytes) {
  Result<Tree> tree = buildTree(bytes);
  if (!tree.value) {
    return {std::nullopt, tree.error};
  }
  Decoder decoder{*tree.value, {}};
  GoConfig cfg;
  decoder.document(cfg);
  if (decoder.problems.empty()) {
    return {std::move(cfg), {}};
  }
  std::string error = "yaml: unmarshal errors:";
  for (const std::string& p : decoder.problems) {
    error += "\n  " + p;
  }
  return {std::nullopt, error};
}

GoConfig readCfg(const std::string& factCfg) {
  Result<std::string> file = readFile(factCfg);
  if (!file.value) {
    fatal("Error reading config file: " + file.error);
  }
  Result<GoConfig> cfg = decodeCfg(*file.value);
  if (!cfg.value) {
    fatal("Error unmarshalling YAML file: " + cfg.error);
  }
  return *cfg.value;
}

} // namespace hw
