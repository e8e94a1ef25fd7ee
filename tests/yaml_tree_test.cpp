#include "yaml_tree.h"

#include <gtest/gtest.h>

using hw::buildTree;
using hw::DecodedPart;
using hw::NodeKind;
using hw::Tree;

namespace {

const DecodedPart kServer{3, "server"};

Tree built(const std::string& yaml, const DecodedPart& part = kServer) {
  hw::Result<Tree> r = buildTree(yaml, part);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r.value()) : Tree{};
}

// The texts of the scalars kept, in the order they were read.
std::string keptTexts(const Tree& t) {
  std::string texts;
  for (const hw::Node& n : t.nodes) {
    if (n.kind == NodeKind::Scalar) {
      texts += std::string(textOf(t, n)) + " ";
    }
  }
  return texts;
}

// The root's kept children in order: a scalar's text, "{}" or "[]" for a
// collection, "*" for an alias; "-" after a key whose value was not kept.
std::string rootChildren(const Tree& t) {
  std::string children;
  for (std::uint32_t i = t.nodes[t.root].first; i != hw::kNoNode; i = t.nodes[i].next) {
    const hw::Node& n = t.nodes[i];
    switch (n.kind) {
    case NodeKind::Scalar:
      children += std::string(textOf(t, n));
      break;
    case NodeKind::Mapping:
      children += "{}";
      break;
    case NodeKind::Sequence:
      children += "[]";
      break;
    case NodeKind::Alias:
      children += "*";
      break;
    }
    children += n.hasValue ? " " : "- ";
  }
  return children;
}

} // namespace

// Of the root only the keys and the named key's value are kept, and below it
// only as deep as the reach says.
TEST(BuildTree, KeepsOnlyTheReach) {
  Tree t = built("other: {a: [1, 2], b: {c: d}}\nserver:\n  port: 1\n  list: [x, {y: z}]\n"
                 "after: [3]\n");
  EXPECT_EQ(keptTexts(t), "other server port 1 list after ");
  EXPECT_EQ(rootChildren(t), "other- server {} after- ");
  // An anchored value stays, for an alias to bring in.
  EXPECT_EQ(rootChildren(built("a: 1\nserver: 2\nb: &x 3\n")), "a- server 2 b 3 ");
  Tree shallow = built("server: {port: 1}\n", DecodedPart{2, "server"});
  EXPECT_EQ(keptTexts(shallow), "server ");
}

// An anchored node is kept wherever it stands, with one level below it,
// since an alias can bring it in as the named key's value.
TEST(BuildTree, AnchoredNodes) {
  Tree t = built("defs: [[{deep: &s {port: 5, more: {x: y}}}]]\nserver: *s\n");
  EXPECT_EQ(keptTexts(t), "defs port 5 more server ");
  const hw::Node& root = t.nodes[t.root];
  const hw::Node& serverKey = t.nodes[t.nodes[root.first].next];
  const hw::Node& serverValue = t.nodes[serverKey.next];
  ASSERT_EQ(serverValue.kind, NodeKind::Alias);
  EXPECT_EQ(t.nodes[serverValue.target].kind, NodeKind::Mapping);
  EXPECT_EQ(t.nodes[serverValue.target].line, 1U);
  // A sequence keeps no items unless the reader reads them: its kind alone
  // is what an alias to it brings in.
  EXPECT_EQ(keptTexts(built("x: &a [1, [2], {k: 3}]\nserver: *a\n")), "x server ");
  EXPECT_EQ(keptTexts(built("x: &a [1, 2]\nserver: *a\n", DecodedPart{3, "server", true})),
            "x 1 2 server ");
  // An aliased key that names the key counts as that key.
  EXPECT_EQ(keptTexts(built("k: &k server\n*k : {port: 2}\n")), "k server port 2 ");
}

// Only the first document is kept; later ones must still parse.
TEST(BuildTree, FirstDocumentOnly) {
  Tree t = built("server: {port: 1}\n---\nserver: {port: 2}\n...\n--- &a x\n");
  EXPECT_EQ(keptTexts(t), "server port 1 ");
  EXPECT_EQ(buildTree("a: 1\n---\nb: [\n", kServer).error(),
            "yaml: line 4: did not find expected node content");
  // Anchors do not reach across documents.
  EXPECT_EQ(buildTree("a: &x 1\n---\nb: *x\n", kServer).error(),
            "yaml: line 3: unknown anchor 'x' referenced");
}

// Lines count from 1 where each node starts; tags are kept in short form.
TEST(BuildTree, LinesAndTags) {
  Tree t = built("server:\n  a: |\n    text\n  b: !!int '5'\n  c: !local x\n");
  std::vector<std::pair<std::string, std::uint32_t>> lines;
  std::vector<std::string> tags;
  for (const hw::Node& n : t.nodes) {
    lines.emplace_back(textOf(t, n), n.line);
    tags.push_back(t.tags[n.tag]);
  }
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::uint32_t>>{{"", 1},
                                                                       {"server", 1},
                                                                       {"", 2},
                                                                       {"a", 2},
                                                                       {"text\n", 2},
                                                                       {"b", 4},
                                                                       {"5", 4},
                                                                       {"c", 5},
                                                                       {"x", 5}}));
  EXPECT_EQ(tags, (std::vector<std::string>{"", "", "", "", "", "", "!!int", "", "!local"}));
}

// Nesting past the limit is refused before libyaml's scanner slows down.
TEST(BuildTree, NestingLimit) {
  const std::size_t limit = hw::kMaxNesting;
  const std::size_t flows = hw::kMaxFlowNesting;
  auto blocks = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text += "- ";
    }
    return text;
  };
  auto flow = [](std::size_t n) { return std::string(n, '[') + "x" + std::string(n, ']'); };
  struct Case {
    std::string yaml;
    std::string error;
  };
  const std::string tooDeep =
      "yaml: line 1: nesting deeper than " + std::to_string(limit) + " levels";
  const std::string flowTooDeep =
      "yaml: line 1: flow collections nested deeper than " + std::to_string(flows) + " levels";
  const Case cases[] = {
      {blocks(limit) + "x", ""},
      {blocks(limit + 1) + "x", tooDeep},
      {flow(flows), ""},
      {flow(flows + 1), flowTooDeep},
      {blocks(limit - flows) + flow(flows), ""},
      {blocks(limit - flows + 1) + flow(flows), tooDeep},
      // Flows that end make room for others.
      {"[" + flow(flows - 1) + ", " + flow(flows - 1) + "]", ""},
      {"{a: " + flow(flows - 1) + "}", ""},
      {"{a: " + flow(flows) + "}", flowTooDeep},
      // The limits as the README states them, whatever the constants say.
      {blocks(64) + "x", ""},
      {blocks(65) + "x", "yaml: line 1: nesting deeper than 64 levels"},
      {flow(16), ""},
      {flow(17), "yaml: line 1: flow collections nested deeper than 16 levels"},
  };
  for (const Case& c : cases) {
    hw::Result<Tree> tree = buildTree(c.yaml, kServer);
    EXPECT_EQ(tree.ok() ? "" : tree.error(), c.error) << c.yaml;
  }
}
