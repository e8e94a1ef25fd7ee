#include "config.h"

#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

using hw::decodeCfg;
using hw::GoConfig;
using hwtest::runTool;
using hwtest::TempDir;
using hwtest::writeFile;

namespace {

GoConfig decoded(const std::string& yaml) {
  hw::Result<GoConfig> r = decodeCfg(yaml);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : GoConfig{};
}

std::string failure(const std::string& yaml) {
  hw::Result<GoConfig> r = decodeCfg(yaml);
  EXPECT_FALSE(r.ok()) << "decoded without error: " << yaml;
  return r.error();
}

} // namespace

// Every key lands in its field, texts exactly as written.
TEST(Decode, EveryKey) {
  GoConfig c = decoded("server:\n"
                       "  serverFolder: /opt/factorio\n"
                       "  port: 34197\n"
                       "  worldFile: saves/my world.zip\n"
                       "  serverSettings: data/server-settings.json\n"
                       "  serverExec: bin/x64/factorio\n"
                       "  backupDir: /var/backups/factorio/\n"
                       "  screen: true\n"
                       "  screenName: factorio\n");
  EXPECT_EQ(c.Config.ServDir, "/opt/factorio");
  EXPECT_EQ(c.Config.ServPort, 34197);
  EXPECT_EQ(c.Config.WorldFile, "saves/my world.zip");
  EXPECT_EQ(c.Config.ServCfg, "data/server-settings.json");
  EXPECT_EQ(c.Config.ServExec, "bin/x64/factorio");
  EXPECT_EQ(c.Config.BackupDir, "/var/backups/factorio/");
  EXPECT_TRUE(c.Config.UseScreen);
  EXPECT_EQ(c.Config.ScreenName, "factorio");
}

// Files that leave every field empty and are no error.
TEST(Decode, EmptyRecords) {
  std::vector<std::string> files = {"", "# only a comment\n", "---\n", "~\n", "other: 1\n",
                                    "server:\n", "server: ~\n",
                                    "server:\n  Port: 80\n  ScreenName: x\n",
                                    // Keys of no value, which the tree keeps as marks on the keys.
                                    "server: {serverFolder, port, screen, screenName}\n",
                                    "server: {port: , screen: }\n", "{server, other}\n"};
  // Every null form as the value of every field leaves it empty, never the word.
  for (const char* null : {"", " ~", " null", " Null", " NULL"}) {
    std::string yaml = "server:\n";
    for (const char* key : {"serverFolder", "port", "worldFile", "serverSettings", "serverExec",
                            "backupDir", "screen", "screenName"}) {
      yaml += std::string("  ") + key + ":" + null + "\n";
    }
    files.push_back(yaml);
  }
  for (const std::string& yaml : files) {
    GoConfig c = decoded(yaml);
    EXPECT_EQ(c.Config.ServDir, "") << yaml;
    EXPECT_EQ(c.Config.ServPort, 0) << yaml;
    EXPECT_EQ(c.Config.WorldFile, "") << yaml;
    EXPECT_EQ(c.Config.ServCfg, "") << yaml;
    EXPECT_EQ(c.Config.ServExec, "") << yaml;
    EXPECT_EQ(c.Config.BackupDir, "") << yaml;
    EXPECT_FALSE(c.Config.UseScreen) << yaml;
    EXPECT_EQ(c.Config.ScreenName, "") << yaml;
  }
}

// The forms a port may take.
TEST(Decode, PortForms) {
  struct Case {
    const char* value;
    std::int64_t port;
  };
  const Case cases[] = {
      {"34197", 34197},
      {"70.9", 70},
      {"-70.9", -70},
      {"0x10", 16},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"+12", 12},
      {"1e3", 1000},
      {"!!int 0x1F", 31},
      {"!!float 2.5", 2},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854774784.0", 9223372036854774784},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(std::string("server:\n  port: ") + c.value + "\n").Config.ServPort, c.port)
        << c.value;
  }
}

// The words screen takes, and how any scalar becomes a text.
TEST(Decode, ScreenWordsAndTexts) {
  struct Case {
    const char* value;
    bool screen;
  };
  const Case cases[] = {
      {"true", true}, {"True", true},       {"TRUE", true},   {"y", true},      {"Y", true},
      {"yes", true},  {"Yes", true},        {"YES", true},    {"on", true},     {"On", true},
      {"ON", true},   {"!!bool yes", true}, {"false", false}, {"False", false}, {"FALSE", false},
      {"n", false},   {"N", false},         {"no", false},    {"No", false},    {"NO", false},
      {"off", false}, {"Off", false},       {"OFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(std::string("server:\n  screen: ") + c.value + "\n").Config.UseScreen,
              c.screen)
        << c.value;
  }
  GoConfig c = decoded("server:\n  screenName: 123\n  serverExec: true\n  worldFile: '007'\n"
                       "  serverSettings: |\n    two\n    lines\n  backupDir: \" spaced \"\n");
  EXPECT_EQ(c.Config.ScreenName, "123");
  EXPECT_EQ(c.Config.ServExec, "true");
  EXPECT_EQ(c.Config.WorldFile, "007");
  EXPECT_EQ(c.Config.ServCfg, "two\nlines\n");
  EXPECT_EQ(c.Config.BackupDir, " spaced ");
}

// An alias reads its anchored value; a bomb of aliases is refused at once.
TEST(Decode, Aliases) {
  GoConfig c = decoded("base: &name factorio\nserver:\n  screenName: *name\n  port: &p 99\n"
                       "  serverExec: *p\n");
  EXPECT_EQ(c.Config.ScreenName, "factorio");
  EXPECT_EQ(c.Config.ServExec, "99");
  // Anchors deep inside other values still reach "server".
  GoConfig deep = decoded("defs: {x: {y: &s {port: 5, screenName: deep}}}\nserver: *s\n");
  EXPECT_EQ(deep.Config.ServPort, 5);
  EXPECT_EQ(deep.Config.ScreenName, "deep");
  EXPECT_EQ(decoded("defs: [[[{z: &p 7}]]]\nserver:\n  port: *p\n").Config.ServPort, 7);
  EXPECT_EQ(failure("defs: [[{z: &s {port: [1]}}]]\nserver: *s\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64");
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char n = 'b'; n <= 'z'; ++n) {
    bomb += std::string(1, n) + ": &" + n + " [*" + char(n - 1) + ", *" + char(n - 1) + ", *" +
            char(n - 1) + ", *" + char(n - 1) + ", *" + char(n - 1) + ", *" + char(n - 1) + "]\n";
  }
  EXPECT_EQ(failure(bomb + "server:\n  port: 1\n"),
            "yaml: line 9: aliases and tags expand to more than 8388608 bytes");
}

// A repeated alias key is named at its own line, and so is the line it
// repeats, not the anchor's.
TEST(Decode, AliasKeyLines) {
  struct Case {
    const char* yaml;
    const char* entry;
  };
  const Case cases[] = {
      {"k: &k port\nserver:\n  *k : 1\n  *k : 2\n",
       "line 4: mapping key \"port\" already defined at line 3"},
      {"k: &k port\nserver:\n  port: 1\n  *k : 2\n",
       "line 4: mapping key \"port\" already defined at line 3"},
      {"k: &k port\nserver:\n  *k : 1\n  port: 2\n",
       "line 4: mapping key \"port\" already defined at line 3"},
      {"&k server: {}\nx: 1\n*k : {}\n",
       "line 3: mapping key \"server\" already defined at line 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.yaml), std::string("yaml: unmarshal errors:\n  ") + c.entry) << c.yaml;
  }
}

// What tags and aliases stand for is counted as they come: each tag's full
// text, and an alias's anchored text, tags and aliases each time it is used,
// as a key or a value, kept or not, in any document. Past the budget the
// decode stops at the line where it ran out.
TEST(Decode, ExpansionBudget) {
  struct Case {
    const char* yaml;
    std::uint64_t budget;
    const char* error; // empty: decoded
  };
  const char* const over10 = "yaml: line 2: aliases and tags expand to more than 10 bytes";
  const Case cases[] = {
      // "tag:yaml.org,2002:str" is 21 bytes.
      {"a: !!str x\n", 21, ""},
      {"a: !!str x\nb: !!str y\n", 21,
       "yaml: line 2: aliases and tags expand to more than 21 bytes"},
      // The line where the node starts, whichever line it ends on.
      {"a: !!str x\nb: !!str y\n  z\n  w\n", 21,
       "yaml: line 2: aliases and tags expand to more than 21 bytes"},
      {"a: !!str x\nb: !!str \"y\n\n  z\"\n", 21,
       "yaml: line 2: aliases and tags expand to more than 21 bytes"},
      // A %TAG prefix counts in full at every use.
      {"%TAG !p! tag:PPPPPPPPPP\n---\na: !p!x 1\n", 15, ""},
      {"%TAG !p! tag:PPPPPPPPPP\n---\na: !p!x 1\nb: !p!x 1\n", 15,
       "yaml: line 4: aliases and tags expand to more than 15 bytes"},
      // A scalar alias costs its text; a collection's, all it holds.
      {"a: &a 12345\nb: *a\nc: *a\n", 10, ""},
      {"a: &a 12345\nb: [*a, *a, *a]\n", 10, over10},
      {"a: &a [123, 456]\nb: *a\n", 10, ""},
      {"a: &a [123, 456]\nb: [*a, *a]\n", 10, over10},
      // Nested aliases multiply, as in a bomb.
      {"a: &a [12]\nb: &b [*a, *a, *a]\nc: *b\n", 10,
       "yaml: line 3: aliases and tags expand to more than 10 bytes"},
      // As keys, under an ignored key, in a later document: all the same.
      {"a: &a 1234\nb: {*a : 1, *a : 2, *a : 3}\n", 10, over10},
      {"x: 1\n---\na: &a 123456\nb: [*a, *a]\n", 10,
       "yaml: line 4: aliases and tags expand to more than 10 bytes"},
      // An anchored scalar's tag is part of what its alias stands for.
      {"a: &a !!str 1\nb: *a\n", 43, ""},
      {"a: &a !!str 1\nb: *a\nc: *a\n", 43,
       "yaml: line 3: aliases and tags expand to more than 43 bytes"},
      // A collection's tag counts, and counts again in its alias.
      {"a: !!seq [1]\n", 21, ""},
      {"a: !!seq [1]\nb: !!seq [2]\n", 21,
       "yaml: line 2: aliases and tags expand to more than 21 bytes"},
      {"a: &a !!seq [1]\nb: *a\n", 43, ""},
      {"a: &a !!seq [1]\nb: *a\n", 42,
       "yaml: line 2: aliases and tags expand to more than 42 bytes"},
      // A nested collection's weight is its parent's too.
      {"a: &a [[12345]]\nb: [*a, *a]\n", 10, ""},
      {"a: &a [[12345]]\nb: [*a, *a, *a]\n", 10, over10},
  };
  for (const Case& c : cases) {
    hw::Result<GoConfig> r = decodeCfg(c.yaml, c.budget);
    EXPECT_EQ(r.error(), c.error) << c.yaml;
  }
}

// Each document starts a fresh anchor table, and a table that was large
// costs nothing in the many small documents after it.
TEST(Decode, ManyAnchorsThenManyDocuments) {
  std::string yaml = "a: [";
  for (int i = 0; i < 100000; ++i) {
    yaml += "&a" + std::to_string(i) + " 0, ";
  }
  yaml += "]\n";
  while (yaml.size() + 4 <= hw::kMaxConfigBytes) {
    yaml += "---\n";
  }
  const auto started = std::chrono::steady_clock::now();
  hw::Result<GoConfig> r = decodeCfg(yaml);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.error(), "");
  // Generous for a busy machine and a sanitized build; a table cleared
  // bucket by bucket for each document takes ten times as long.
  EXPECT_LT(seconds, 4.0);
}

// A document may have 64 %TAG directives, and each document its own 64; one
// more is refused at once, before libyaml compares them all. Lines that only
// look like directives, inside a text, do not count.
TEST(Decode, TagDirectivesBounded) {
  auto directives = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += "%TAG !t" + std::to_string(i) + "! tag:example.com,2000:" + std::to_string(i) + "/\n";
    }
    return text;
  };
  auto refusedAt = [](int line) {
    return "yaml: line " + std::to_string(line) + ": more than 64 %TAG directives in one document";
  };
  const std::string refused = refusedAt(65);
  auto utf16 = [](const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (char ch : text) {
      wide += ch;
      wide += '\0';
    }
    return wide;
  };
  // Proper UTF-16 of UTF-8 text, with the byte order mark; a character
  // beyond U+FFFF takes a pair of surrogates.
  auto utf16In = [](const std::string& text, bool bigEndian) {
    std::string wide = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](unsigned u) {
      const char hi = static_cast<char>(u >> 8);
      const char lo = static_cast<char>(u & 0xFF);
      wide += bigEndian ? hi : lo;
      wide += bigEndian ? lo : hi;
    };
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      unsigned cp = width == 1 ? lead : lead & (0x7F >> width);
      for (size_t k = 1; k < width; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      i += width;
      if (cp >= 0x10000) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unit(cp);
      }
    }
    return wide;
  };
  const std::string wideText = "a: \"\xC3\xA9\xF0\x9F\x98\x80\xF0\x90\x8D\x88\"\n...\n";
  std::string flows;
  for (int i = 0; i < 65; ++i) {
    flows += "- [a, {b: c}]\n";
  }
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;
  };
  const Case cases[] = {
      {"64", directives(64) + "---\nserver: {port: 1}\n", ""},
      {"64 in each of two documents",
       directives(64) + "---\nserver: {port: 1}\n...\n" + directives(64) + "--- x\n", ""},
      {"65", directives(65) + "---\nserver: {}\n", refused},
      {"20,000", directives(20000) + "---\nserver: {}\n", refused},
      {"lines of a text", "a: |\n" + std::regex_replace(directives(100), std::regex("%"), "  %"),
       ""},
      {"65 in a later document, after 65 flows", flows + "...\n" + directives(65) + "--- x\n",
       refusedAt(65 + 1 + 65)},
      {"after an end without ...", "a: 1\n" + directives(65) + "--- x\n", refusedAt(1 + 65)},
      {"after ... twice", "a: 1\n... # end\n...\n" + directives(65) + "--- x\n", refusedAt(3 + 65)},
      {"after characters of several bytes",
       "a: \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n...\n" + directives(65) + "--- x\n",
       refusedAt(2 + 65)},
      {"after a byte order mark", "\xEF\xBB\xBF" + directives(65) + "--- x\n", refused},
      {"in UTF-16", utf16(directives(65) + "--- x\n"), refused},
      {"in a later UTF-16 document", utf16("a: \"\xC3\xA9\"\n...\n" + directives(65) + "--- x\n"),
       refusedAt(2 + 65)},
      {"in a later UTF-16LE document, after surrogate pairs",
       utf16In(wideText + directives(65) + "--- x\n", false), refusedAt(2 + 65)},
      {"in a later UTF-16BE document, after surrogate pairs",
       utf16In(wideText + directives(65) + "--- x\n", true), refusedAt(2 + 65)},
      {"64 in a later UTF-16BE document", utf16In(wideText + directives(64) + "--- x\n", true), ""},
      {"after a byte order mark, in a later document",
       "\xEF\xBB\xBF" + wideText + directives(65) + "--- x\n", refusedAt(2 + 65)},
      {"with a %YAML directive among them",
       directives(32) + "%YAML 1.1\n" + directives(33) + "--- x\n", refusedAt(66)},
      {"64 and a %YAML directive", "%YAML 1.1\n" + directives(64) + "---\nserver: {}\n", ""},
      {"a ... between directives", directives(40) + "...\n" + directives(40) + "--- x\n",
       "yaml: line 41: did not find expected <document start>"},
      // Counted only up to the document's first token: lines that look
      // like directives later on, here inside a flow, are the parse's.
      {"inside a flow", "[\n" + directives(65) + "]\n",
       "yaml: line 2: did not find expected node content"},
      {"inside a flow too deep", std::string(17, '[') + "\n" + directives(65) + "x\n",
       "yaml: line 1: flow collections nested deeper than 16 levels"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeCfg(c.yaml).error(), c.error) << c.name;
  }
}

// The messages of values that do not fit, repeated keys and bad syntax.
TEST(Decode, Errors) {
  const std::string head = "yaml: unmarshal errors:\n  ";
  struct Case {
    std::string yaml;
    std::string error;
  };
  const Case cases[] = {
      {"server:\n  port: \"10\"\n", head + "line 2: cannot unmarshal !!str `10` into int64"},
      {"server:\n  port: '70.9'\n", head + "line 2: cannot unmarshal !!str `70.9` into int64"},
      {"server:\n  port: abc\n", head + "line 2: cannot unmarshal !!str `abc` into int64"},
      {"server:\n  port: true\n", head + "line 2: cannot unmarshal !!bool `true` into int64"},
      {"server:\n  port: 9223372036854775808\n",
       head + "line 2: cannot unmarshal !!int `9223372...` into int64"},
      {"server:\n  port: 12345678901234567890\n",
       head + "line 2: cannot unmarshal !!int `1234567...` into int64"},
      {"server:\n  port: 1e19\n", head + "line 2: cannot unmarshal !!float `1e19` into int64"},
      {"server:\n  port: 9223372036854775808.0\n",
       head + "line 2: cannot unmarshal !!float `9223372...` into int64"},
      {"server:\n  port: -9.3e18\n",
       head + "line 2: cannot unmarshal !!float `-9.3e18` into int64"},
      {"server:\n  port: .inf\n", head + "line 2: cannot unmarshal !!float `.inf` into int64"},
      {"server:\n  port: .nan\n", head + "line 2: cannot unmarshal !!float `.nan` into int64"},
      {"server:\n  screen: maybe\n", head + "line 2: cannot unmarshal !!str `maybe` into bool"},
      {"server:\n  screen: 'yes'\n", head + "line 2: cannot unmarshal !!str `yes` into bool"},
      {"server:\n  screen: 1\n", head + "line 2: cannot unmarshal !!int `1` into bool"},
      {"server:\n  screen: !!str yes\n", head + "line 2: cannot unmarshal !!str `yes` into bool"},
      {"server:\n  screen: \"on\"\n", head + "line 2: cannot unmarshal !!str `on` into bool"},
      {"server:\n  screen: >\n    yes\n    no\n",
       head + "line 2: cannot unmarshal !!str `yes no\n` into bool"},
      {"server:\n  port: |\n    1\n    2\n",
       head + "line 2: cannot unmarshal !!str `1\n2\n` into int64"},
      {"server:\n  screenName: [a, b]\n", head + "line 2: cannot unmarshal !!seq into string"},
      {"server:\n  serverExec:\n    a: 1\n", head + "line 3: cannot unmarshal !!map into string"},
      {"server:\n  port: a very long port\n",
       head + "line 2: cannot unmarshal !!str `a very ...` into int64"},
      {"just a scalar\n", head + "line 1: cannot unmarshal !!str `just a ...` into GoConfig"},
      {"- a\n- b\n", head + "line 1: cannot unmarshal !!seq into GoConfig"},
      {"server: 5\n", head + "line 1: cannot unmarshal !!int `5` into GoConfig.Config"},
      {"server:\n  - port\n", head + "line 2: cannot unmarshal !!seq into GoConfig.Config"},
      {"server:\n  port: 1\n  screen: on\n  port: 2\n",
       head + "line 4: mapping key \"port\" already defined at line 2"},
      {"server: {port,\n  port}\n",
       head + "line 2: mapping key \"port\" already defined at line 1"},
      {"server: {port: 1,\n  port}\n",
       head + "line 2: mapping key \"port\" already defined at line 1"},
      {"server: {port: '',\n  screen: }\n", head + "line 1: cannot unmarshal !!str `` into int64"},
      {"server:\n  port: 1\nother: 2\nserver:\n  port: 2\n",
       head + "line 4: mapping key \"server\" already defined at line 1"},
      {"server:\n  port: x\n  screen: maybe\n  screenName: {}\n",
       head + "line 2: cannot unmarshal !!str `x` into int64\n  "
              "line 3: cannot unmarshal !!str `maybe` into bool\n  "
              "line 4: cannot unmarshal !!map into string"},
      {"server:\n  port: x\n  port: 1\n",
       head + "line 3: mapping key \"port\" already defined at line 2"},
      {"server:\n  port: 1\n  screen: on\n  port: 2\n  screen: off\n  port: 3\n",
       head + "line 4: mapping key \"port\" already defined at line 2\n  "
              "line 5: mapping key \"screen\" already defined at line 3\n  "
              "line 6: mapping key \"port\" already defined at line 2"},
      {"server:\n  'a\"b\\c': 1\n  'a\"b\\c': 2\n",
       head + "line 3: mapping key \"a\\\"b\\\\c\" already defined at line 2"},
      {"server:\n  \"t\\tn\\n\\x01\": 1\n  \"t\\tn\\n\\x01\": 2\n",
       head + "line 3: mapping key \"t\\tn\\n\\x01\" already defined at line 2"},
      {"server: [\n", "yaml: line 2: did not find expected node content"},
      {"server:\n  port: 1\n port: 2\n", "yaml: line 3: did not find expected key"},
      {"server:\n  port: *nothing\n", "yaml: line 2: unknown anchor 'nothing' referenced"},
      {"a\xff: 1\n", "yaml: invalid leading UTF-8 octet"},
      {"server:\n  port: 1\n\tscreen: true\n",
       "yaml: line 3: found a tab character that violates indentation"},
      {"server:\n  " + std::string(200, 'k') + ": 1\n  " + std::string(200, 'k') + ": 2\n",
       head + "line 3: mapping key \"" + std::string(200, 'k') + "\" already defined at line 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.yaml), c.error) << c.yaml;
  }
}

// A tag that comes again is the same tag, whatever came between.
TEST(Decode, RepeatedTags) {
  EXPECT_EQ(decoded("server:\n  a: !!int 1\n  b: !!str x\n  port: !!int 7\n").Config.ServPort, 7);
}

// A long value is cut by characters, never inside a UTF-8 sequence.
TEST(Decode, LongValueCutByCharacters) {
  EXPECT_EQ(failure("server:\n  port: ÄÖÜäöüßxyzw\n"),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `ÄÖÜäöüß...` into int64");
  EXPECT_EQ(failure("server:\n  port: abcdefghij\n"),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abcdefghij` into int64");
}

// Hostile files end in a message, never a crash.
TEST(Decode, HostileInput) {
  EXPECT_EQ(failure(std::string("server:\n  port: 1\0\n", 19)),
            "yaml: control characters are not allowed");
  EXPECT_EQ(failure(std::string(100000, '[')),
            "yaml: line 1: flow collections nested deeper than 16 levels");
  std::string deepest;
  for (int i = 0; i < 64; ++i) {
    deepest += "- ";
  }
  EXPECT_EQ(failure(deepest + "x\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into GoConfig");
  // A UTF-8 byte order mark, and a UTF-16 file with its mark, are read as text.
  EXPECT_EQ(decoded("\xEF\xBB\xBFserver:\n  port: 7\n").Config.ServPort, 7);
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("server:\n  port: 8\n")) {
    utf16 += ch;
    utf16 += '\0';
  }
  EXPECT_EQ(decoded(utf16).Config.ServPort, 8);
  // A megabyte of unknown keys with nested values before "server".
  std::string big;
  for (int i = 0; big.size() < (1U << 20); ++i) {
    big += "key" + std::to_string(i) + ":\n  list: [1, two, {three: 3}]\n  nested: {a: {b: [c]}}\n";
  }
  EXPECT_EQ(decoded(big + "server:\n  port: 9\n").Config.ServPort, 9);
  // A key that repeats inside a mapping that is not decoded is no error.
  decoded("other:\n  a: 1\n  a: 2\nserver:\n  port: 1\n");
}

// The fatal line whole, as the log shows it, however long its pieces:
// a key that repeats twice, of 200 characters, and of 70,000 (longer than
// the block the line is written in).
TEST(ConfigFile, LongMessageWhole) {
  for (size_t length : {200, 70000}) {
    TempDir dir;
    const std::string key(length, 'k');
    // Explicit keys: a plain one may not pass 1024 characters.
    std::string yaml = "server:\n";
    for (const char* value : {"1", "2", "3"}) {
      yaml.append("  ? ").append(key).append("\n  : ").append(value).append("\n");
    }
    writeFile(dir / "config.yml", yaml);
    std::string expected = "Error unmarshalling YAML file: yaml: unmarshal errors:";
    for (const char* line : {"4", "6"}) {
      expected.append("\n  line ").append(line).append(": mapping key \"");
      expected.append(key).append("\" already defined at line 2");
    }
    hwtest::ToolRun run = runTool(dir.path, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(hwtest::logMessage(run.err), expected) << length;
  }
}

// A config.yml past the size limit, or one that never ends, is refused
// before it costs time or memory; one at the limit is read.
TEST(ConfigFile, SizeLimit) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string error; // empty: read and decoded
  };
  const std::string tooLarge = "Error reading config file: read config.yml: file too large";
  // /dev/zero never ends, but it is no regular file: it is refused first.
  const Case cases[] = {{"zero", "Error reading config file: open config.yml: not a regular file"},
                        {"past", tooLarge},
                        {"sparse", tooLarge},
                        {"at", ""}};
  // 2 MiB, as the README promises.
  const size_t limit = 2097152;
  std::string comment = "# " + std::string(limit - 3, 'x') + "\n";
  writeFile(dir / "past", comment + "\n");
  writeFile(dir / "at", comment);
  symlink("/dev/zero", (dir / "zero").c_str());
  // A terabyte that takes no room: its size alone must not be trusted.
  writeFile(dir / "sparse", "");
  ASSERT_EQ(truncate((dir / "sparse").c_str(), off_t{1} << 40), 0);
  for (const Case& c : cases) {
    unlink((dir / "config.yml").c_str());
    ASSERT_EQ(symlink(c.name.c_str(), (dir / "config.yml").c_str()), 0);
    hwtest::ToolRun run = runTool(dir.path, {});
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(hwtest::logMessage(run.err), c.error) << c.name;
    }
  }
}

// Running out of memory ends with the fatal log line, never an abort.
TEST(ConfigFile, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  // A key of its own every few bytes, each a node of the tree: far more
  // memory than the limit below allows.
  std::string keys = "{";
  for (int i = 0; keys.size() < hw::kMaxConfigBytes - 10; ++i) {
    keys += "k" + std::to_string(i) + ",";
  }
  writeFile(dir / "config.yml", keys + "k}");
  hwtest::ToolRun run =
      hwtest::runIn(dir.path, "sh", {"-c", "ulimit -v 15000 && exec " HOSTWRIGHT_BIN});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hwtest::logMessage(run.err).substr(0, 200), "out of memory");

  // A message that was built whole goes out whole, as one line with one
  // date, however little memory is left: the fatal line allocates nothing.
  std::string keys300k = "{a";
  std::string message300k = "Error unmarshalling YAML file: yaml: unmarshal errors:";
  for (int i = 1; i < 300000; ++i) {
    keys300k += ",a";
    message300k += "\n  line 1: mapping key \"a\" already defined at line 1";
  }
  writeFile(dir / "config.yml", keys300k + "}");
  bool wholeMessage = false;
  for (int kib = 30000; kib <= 90000; kib += 2500) {
    hwtest::ToolRun limited = hwtest::runIn(
        dir.path, "sh", {"-c", "ulimit -v " + std::to_string(kib) + " && exec " HOSTWRIGHT_BIN});
    const std::string said = hwtest::logMessage(limited.err);
    wholeMessage = wholeMessage || said == message300k;
    EXPECT_TRUE(said == "out of memory" || said == message300k)
        << kib << " KiB: " << said.substr(0, 200);
  }
  EXPECT_TRUE(wholeMessage);

  // Inside libyaml too: a long scalar, under limits from too little to load
  // the tool at all to enough for the whole run.
  writeFile(dir / "config.yml", "server:\n  port: " + std::string(2000000, '9') + "\n");
  const std::string decoded = "Error unmarshalling YAML file: yaml: unmarshal errors:\n"
                              "  line 2: cannot unmarshal !!int `9999999...` into int64";
  bool ranOut = false;
  bool finished = false;
  for (int kib = 2000; kib <= 16000; kib += 250) {
    hwtest::ToolRun limited = hwtest::runIn(
        dir.path, "sh", {"-c", "ulimit -v " + std::to_string(kib) + " && exec " HOSTWRIGHT_BIN});
    if (limited.err.find("error while loading shared libraries") != std::string::npos) {
      continue;
    }
    std::string said = hwtest::logMessage(limited.err);
    ranOut = ranOut || said == "out of memory";
    finished = finished || said == decoded;
    EXPECT_TRUE(said == "out of memory" || said == decoded) << kib << " KiB: " << said;
  }
  EXPECT_TRUE(ranOut);
  EXPECT_TRUE(finished);
}

// A config.yml that other users may write is refused before it is read, and
// nothing runs; one that its group may write is used. A link is judged by
// the file it reaches.
TEST(ConfigFile, WritableByOthers) {
  TempDir dir;
  hwtest::recorder(dir, "screen");
  const std::string refused = "Error reading config file: open config.yml: writable by other users";
  struct Case {
    const char* file;
    unsigned mode;
    bool viaLink;
    const char* error; // empty: it runs
  };
  const Case cases[] = {
      {"config.yml", 0666, false, refused.c_str()},
      {"config.yml", 0602, false, refused.c_str()},
      {"real.yml", 0646, true, refused.c_str()},
      {"config.yml", 0664, false, ""},
      {"real.yml", 0640, true, ""},
  };
  for (const Case& c : cases) {
    unlink((dir / "config.yml").c_str());
    writeFile(dir / c.file, "server:\n  screen: true\n  screenName: s\n", c.mode);
    if (c.viaLink) {
      ASSERT_EQ(symlink(c.file, (dir / "config.yml").c_str()), 0);
    }
    hwtest::ToolRun run = runTool(dir.path, {"stop"}, {hwtest::recordersFirst(dir)});
    const bool runs = *c.error == '\0';
    EXPECT_EQ(run.status, runs ? 0 : 1) << c.mode;
    EXPECT_EQ(runs ? run.err : hwtest::logMessage(run.err), c.error) << c.mode;
  }
  EXPECT_EQ(hwtest::recorded(dir, "screen").size(), 2U);
}

// Root never runs a config.yml that another user owns, as the game's account
// would write it into its own folder; nor one reached through a link to it.
TEST(ConfigFile, OwnedByAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a file to another user";
  }
  TempDir dir;
  hwtest::recorder(dir, "screen");
  const std::string refused = "Error reading config file: open config.yml: owned by another user";
  writeFile(dir / "real.yml", "server:\n  screen: true\n  screenName: s\n", 0600);
  // Root's group: the file's owner alone makes it another's.
  ASSERT_EQ(chown((dir / "real.yml").c_str(), 65534, 0), 0);
  for (bool viaLink : {false, true}) {
    unlink((dir / "config.yml").c_str());
    ASSERT_EQ(viaLink ? symlink("real.yml", (dir / "config.yml").c_str())
                      : link((dir / "real.yml").c_str(), (dir / "config.yml").c_str()),
              0);
    hwtest::ToolRun run = runTool(dir.path, {"stop"}, {hwtest::recordersFirst(dir)});
    EXPECT_EQ(run.status, 1) << viaLink;
    EXPECT_EQ(hwtest::logMessage(run.err), refused) << viaLink;
  }
  EXPECT_TRUE(hwtest::recorded(dir, "screen").empty());
  // The same file given back to root is run.
  ASSERT_EQ(chown((dir / "real.yml").c_str(), 0, 0), 0);
  hwtest::ToolRun run = runTool(dir.path, {"stop"}, {hwtest::recordersFirst(dir)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(hwtest::recorded(dir, "screen").size(), 1U);
}

// As root, the attacks of the game's account on root's config.yml, each
// refused at once with a line that names what is wrong, and nothing run: a
// file its group may write, a FIFO that would hold the open for ever, a
// folder, and a config.yml in a folder that the account owns (which it can
// swap for anything, a link to another of root's files among them).
TEST(ConfigFile, RootsConfigOnlyFromRootsHands) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give files to another user";
  }
  const std::string open = "Error reading config file: open config.yml: ";
  const std::string yaml = "server:\n  screen: true\n  screenName: s\n";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> plant;
    std::string error;
  };
  const Case cases[] = {
      {"group-writable",
       [&](const TempDir& d) {
         writeFile(d / "config.yml", yaml, 0660);
         ASSERT_EQ(chown((d / "config.yml").c_str(), 0, 65534), 0);
       },
       open + "writable by its group"},
      {"a FIFO", [](const TempDir& d) { mkfifo((d / "config.yml").c_str(), 0600); },
       open + "not a regular file"},
      {"a folder", [](const TempDir& d) { mkdir((d / "config.yml").c_str(), 0700); },
       open + "is a directory"},
      {"in the account's folder, a link to root's own file",
       [&](const TempDir& d) {
         writeFile(d / "root.yml", yaml, 0640);
         ASSERT_EQ(symlink((d / "root.yml").c_str(), (d / "config.yml").c_str()), 0);
         ASSERT_EQ(chown(d.path.c_str(), 65534, 65534), 0);
       },
       open + "in DIR, owned by another user"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    hwtest::recorder(dir, "screen");
    c.plant(dir);
    std::string error = c.error;
    if (size_t at = error.find("DIR"); at != std::string::npos) {
      error.replace(at, 3, dir.path);
    }
    hwtest::ToolRun run = runTool(dir.path, {"stop"}, {hwtest::recordersFirst(dir)});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(hwtest::logMessage(run.err), error) << c.what;
    EXPECT_TRUE(hwtest::recorded(dir, "screen").empty()) << c.what;
  }
}
