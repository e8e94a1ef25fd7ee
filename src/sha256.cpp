/*
 * Computes SHA-256 over bytes fed in pieces of any size. Sha256::add gathers them in a 64-byte
 * block and folds each full one into the running state with compress, so used stays below 64
 * between calls. hex pads through the same add and then prints the state, which leaves the object
 * unfit for more input.
 */
#include "sha256.h"

namespace hw {
namespace {

const std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(std::uint32_t state[8], const unsigned char block[64]) {
  std::uint32_t w[64];
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t v[8];
  for (int i = 0; i < 8; ++i) {
    v[i] = state[i];
  }
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
    const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + ch + kRound[i] + w[i];
    const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
    const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // Goes from the top down so that each word takes its neighbour's old value; v[4] then holds
    // the old v[3], ready for t1.
    for (int j = 7; j > 0; --j) {
      v[j] = v[j - 1];
    }
    v[4] += t1;
    v[0] = t1 + s0 + maj;
  }
  for (int i = 0; i < 8; ++i) {
    state[i] += v[i];
  }
}

} // namespace

void Sha256::add(std::string_view bytes) {
  length += bytes.size();
  for (char c : bytes) {
    block[used++] = static_cast<unsigned char>(c);
    if (used == 64) {
      compress(state, block);
      used = 0;
    }
  }
}

std::string Sha256::hex() {
  // Taken before the padding, since add counts padding bytes in length too.
  const std::uint64_t bits = length * 8;
  const unsigned char one = 0x80;
  add(std::string_view(reinterpret_cast<const char*>(&one), 1));
  const unsigned char zero = 0;
  // Leaves 8 bytes for the length. After 3 message bytes and the 0x80, 52 zeros follow; after 60,
  // three zeros fill the block and 56 more start the next.
  while (used != 56) {
    add(std::string_view(reinterpret_cast<const char*>(&zero), 1));
  }
  unsigned char tail[8];
  for (int i = 0; i < 8; ++i) {
    tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  }
  // Brings used to 64, so add compresses the last block before state is read.
  add(std::string_view(reinterpret_cast<const char*>(tail), 8));
  const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint32_t word : state) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      out += digits[(word >> shift) & 15];
    }
  }
  return out;
}

} // namespace hw
