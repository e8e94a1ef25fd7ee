/*
 * Checks SHA-256 hex digests two ways: fixed inputs are hashed whole and again in pieces, which
 * must agree, and runs of x are compared with the system's sha256sum.
 */
#include "sha256.h"

#include <gtest/gtest.h>

// The published test vectors, and a long input fed in uneven pieces, whose
// sum coreutils' sha256sum gives.
TEST(Sha256, KnownSums) {
  struct Case {
    std::string in, sum;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the padding's edges.
      {std::string(55, 'x'), ""},
      {std::string(56, 'x'), ""},
      {std::string(64, 'x'), ""},
  };
  for (const Case& c : cases) {
    hw::Sha256 whole;
    whole.add(c.in);
    const std::string sum = whole.hex();
    // An empty sum marks a case with no fixed digest: it only checks that whole and pieces agree.
    if (!c.sum.empty()) {
      EXPECT_EQ(sum, c.sum) << c.in.size();
    }
    hw::Sha256 pieces;
    // Piece sizes run 1, 4, 13, 40, 24 and stay within 1 to 97, so the loop advances and pieces
    // straddle 64-byte blocks; substr shortens the last one.
    for (std::size_t at = 0, n = 1; at < c.in.size(); at += n, n = n * 3 % 97 + 1) {
      pieces.add(std::string_view(c.in).substr(at, n));
    }
    EXPECT_EQ(pieces.hex(), sum) << c.in.size();
  }
}

// Against coreutils, at the padding's edges.
TEST(Sha256, AsSha256sum) {
  // 55 bytes plus the 0x80 byte and 8-byte length fill one block; 56 needs a second, as 120 needs
  // a third.
  for (std::size_t n : {55U, 56U, 63U, 64U, 65U, 119U, 120U}) {
    const std::string in(n, 'x');
    hw::Sha256 s;
    s.add(in);
    FILE* p = popen(
        ("head -c " + std::to_string(n) + " /dev/zero | tr '\\0' x | sha256sum").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // The digest is the line's first 64 characters; a file name follows.
    EXPECT_EQ(s.hex(), std::string(line, 64)) << n;
  }
}
