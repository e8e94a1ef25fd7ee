/*
 * Hands lists of archive members, written out by hand, to hw::holdsWorld and compares the outcome
 * with the exact error text expected. A table varies the members and the archive kind under one
 * fixed config; the checks after it vary the configured world path instead. The test builds no
 * archive, so a result follows from the list, the config and the kind.
 */
#include "world_check.h"

#include <gtest/gtest.h>

namespace {

// Paths here are absolute while member names have no leading slash: /opt/x/saves is matched by the
// member opt/x/saves, and errors quote the absolute form.
hw::GoConfig server() {
  hw::GoConfig c;
  c.Config.ServDir = "/opt/x";
  c.Config.WorldFile = "/opt/x/saves/world.zip";
  return c;
}

} // namespace

// A backup holds the world only when the server's folder and its saves are
// folders and the world a file in saves: each way in which the game can make
// an archive hold nothing, named.
TEST(WorldCheck, WhatHoldsAWorld) {
  using M = std::vector<hw::Member>;
  // The server folder must stay first: the saves row drops it with begin() + 1, leaving
  // opt/x/saves and the world.
  const M whole = {{'d', "opt/x"}, {'d', "opt/x/saves"}, {'-', "opt/x/saves/world.zip"}};
  struct Case {
    const char* what;
    M members;
    hw::ArchiveKind kind;
    std::string why; // empty: it holds the world
  };
  const Case cases[] = {
      {"a whole saves archive", {whole.begin() + 1, whole.end()}, hw::ArchiveKind::Saves, ""},
      {"a whole full archive", whole, hw::ArchiveKind::Full, ""},
      {"the world a hard link to an earlier member",
       {{'d', "opt/x/saves"}, {'-', "opt/x/saves/a"}, {'h', "opt/x/saves/world.zip"}},
       hw::ArchiveKind::Saves,
       ""},
      {"saves a link", {{'l', "opt/x/saves"}}, hw::ArchiveKind::Saves, "/opt/x/saves is a link"},
      {"the server folder a link", {{'l', "opt/x"}}, hw::ArchiveKind::Full, "/opt/x is a link"},
      {"saves missing", {{'d', "opt/x"}}, hw::ArchiveKind::Full, "/opt/x/saves is not in it"},
      {"saves a file",
       {{'-', "opt/x/saves"}},
       hw::ArchiveKind::Saves,
       "/opt/x/saves is not a folder"},
      {"the world a link",
       {{'d', "opt/x/saves"}, {'l', "opt/x/saves/world.zip"}},
       hw::ArchiveKind::Saves,
       "the world /opt/x/saves/world.zip is a link"},
      {"the world missing",
       {{'d', "opt/x/saves"}, {'-', "opt/x/saves/other.zip"}},
       hw::ArchiveKind::Saves,
       "the world /opt/x/saves/world.zip is not in it"},
      {"the world a FIFO",
       {{'d', "opt/x/saves"}, {'p', "opt/x/saves/world.zip"}},
       hw::ArchiveKind::Saves,
       "the world /opt/x/saves/world.zip is not a regular file"},
      {"the world a folder",
       {{'d', "opt/x/saves"}, {'d', "opt/x/saves/world.zip"}},
       hw::ArchiveKind::Saves,
       "the world /opt/x/saves/world.zip is not a regular file"},
  };
  for (const Case& c : cases) {
    hw::Status s = hw::holdsWorld(c.members, server(), c.kind);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.why) << c.what;
  }
  // A world in shell quotes, as the example shows for a name with a blank.
  hw::GoConfig quoted = server();
  // The member's name has the blank but no quotes, so either quoted form passes only if its quotes
  // are removed before the comparison.
  const std::vector<hw::Member> blank = {{'d', "opt/x/saves"}, {'-', "opt/x/saves/my world.zip"}};
  for (const char* world : {"'/opt/x/saves/my world.zip'", "\"/opt/x/saves/my world.zip\""}) {
    quoted.Config.WorldFile = world;
    hw::Status q = hw::holdsWorld(blank, quoted, hw::ArchiveKind::Saves);
    EXPECT_EQ(q.ok() ? "" : q.error(), "") << world;
  }
  // A shell would expand $W even inside double quotes, so the value names no fixed path; the error
  // repeats it with its quotes.
  quoted.Config.WorldFile = "\"/opt/x/saves/$W.zip\"";
  hw::Status expands = hw::holdsWorld(blank, quoted, hw::ArchiveKind::Saves);
  EXPECT_EQ(expands.ok() ? "" : expands.error(),
            "worldFile \"/opt/x/saves/$W.zip\" is not one path that can be read");
  // The members are those of a whole archive, so only the world's place outside saves can cause
  // the refusal.
  hw::GoConfig elsewhere = server();
  elsewhere.Config.WorldFile = "/var/world.zip";
  hw::Status s = hw::holdsWorld(whole, elsewhere, hw::ArchiveKind::Full);
  EXPECT_EQ(s.ok() ? "" : s.error(), "the world /var/world.zip is not in /opt/x/saves");
}
