// SHA-256, for checking what root downloads or reads against the sum its
// publisher gave, before anything of it runs or is unpacked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

// The sum of bytes fed in pieces.
struct Sha256 {
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block[64] = {};
  std::size_t used = 0;     // bytes in block
  std::uint64_t length = 0; // bytes fed in all
  void add(std::string_view bytes);
  // The sum in lower-case hex; the object is spent.
  std::string hex();
};

} // namespace hw
