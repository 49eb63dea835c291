/*
 * Hashes bytes that arrive in pieces. update() gives whole 64-byte blocks to blocks() and keeps
 * the rest in buffer_, so between calls buffered_ is 0 to 63; digest() sends its padding through
 * the same update() and then reads h_ out. blocks() tries the processor's SHA instructions and
 * turns to the portable loop when they report false. Both take and leave the state as the same
 * eight words, so either can continue the other's work.
 */
#include "engine/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/error.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace earstage::engine {
namespace {

// One constant per round, in round order; the vector code loads them four at a time from kRound +
// 4 * g, so they must stay contiguous.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined. The callers use 2 to
// 25.
inline std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

namespace detail {

void sha256_blocks_portable(std::uint32_t state[8], const std::uint8_t* p,
                            std::size_t count) {
  for (; count > 0; --count, p += 64) {
    std::uint32_t w[64];
    // Words are read big-endian by shifts, so neither the machine's byte order nor the alignment
    // of p matters: bytes 61 62 63 80 give 0x61626380.
    for (int i = 0; i < 16; ++i) {
      w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
             std::uint32_t{p[4 * i + 2]} << 8 | std::uint32_t{p[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 =
          rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 =
          rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                               ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +
                               ((a & b) ^ (a & c) ^ (b & c));
      // Moved from h down to a so that each value is read before it is overwritten; t1 and t2 were
      // taken from the old values above.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The state from before the block is added back in, modulo 2^32; it is then the input of the
    // next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

bool has_sha_ni() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Taken before the second query, which overwrites c. The byte shuffle and alignr need SSSE3 and
  // the blend SSE4.1, so the SHA bit alone is not enough.
  const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & bit_SHA);
}

// The state as the instructions take it: ABEF in one vector and CDGH in the
// other; each message vector four words in the byte order of the standard.
[[gnu::target("sha,sse4.1")]] void sha_ni_blocks(std::uint32_t h[8],
                                                 const std::uint8_t* p,
                                                 std::size_t count) {
  // Reverses the bytes within each 32-bit lane, turning big-endian message words into native ones.
  const __m128i order =
      _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  // The names spell the lanes from highest to lowest: loading h[0..3] puts a in the lowest lane,
  // hence dcba. Swapping neighbours gives cdab and reversing hgfe gives efgh, whose halves then
  // combine into abef and cdgh.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, p += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i m[4];
    for (int g = 0; g < 16; ++g) {
      // m is a ring of the last 16 words. From g = 4 on, w still holds the words 16 back when it
      // is read, and is then replaced by the new four.
      __m128i& w = m[g % 4];
      if (g < 4) {
        w = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)),
            order);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at once.
        const __m128i& w3 = m[(g + 1) % 4];
        const __m128i& w2 = m[(g + 2) % 4];
        const __m128i& w1 = m[(g + 3) % 4];
        // At g = 4, w1 is W[12..15] and w2 is W[8..11], so the alignr picks W[9..12], the W[t-7]
        // terms for t = 16 to 19.
        w = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w, w3),
                                               _mm_alignr_epi8(w1, w2, 4)),
                                 w1);
      }
      __m128i k = _mm_add_epi32(
          w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // Each call does two rounds and returns the new ABEF, while the old ABEF serves as the new
      // CDGH. The variables thus swap roles here and are back in their own after the second call.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      // The instruction reads only the two low lanes, so the constants for the other two rounds
      // are moved down.
      k = _mm_shuffle_epi32(k, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the shuffles made before the loop, so h is stored in plain a to h order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), hgfe);
}

}  // namespace

bool sha256_blocks_sha_ni(std::uint32_t h[8], const std::uint8_t* p,
                          std::size_t count) {
  // Asked of the processor once; the language makes this initialisation safe when several threads
  // hash at the same time.
  static const bool has = has_sha_ni();
  if (!has) return false;
  sha_ni_blocks(h, p, count);
  return true;
}

#else

bool sha256_blocks_sha_ni(std::uint32_t*, const std::uint8_t*, std::size_t) {
  return false;
}

#endif

}  // namespace detail

void Sha256::blocks(const std::uint8_t* p, std::size_t count) {
  if (count == 0) return;
  if (!detail::sha256_blocks_sha_ni(h_, p, count))
    detail::sha256_blocks_portable(h_, p, count);
}

void Sha256::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  length_ += size;
  if (buffered_ > 0) {
    // With 10 bytes buffered and 100 arriving, 54 complete the block, and the other 46 are
    // buffered below.
    const std::size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    // Still short of a block, so all input is used up. Going on would set buffered_ to 0 and lose
    // what is held.
    if (buffered_ < sizeof buffer_) return;
    blocks(buffer_, 1);
    buffered_ = 0;
  }
  blocks(p, size / 64);
  p += size / 64 * 64;
  size %= 64;
  std::memcpy(buffer_, p, size);
  buffered_ = size;
}

void Sha256::update_doubles(const double* values, std::size_t count) {
  // Room for 64 doubles, 512 bytes or 8 blocks, so long inputs need no allocation.
  std::uint8_t bytes[8 * 64];
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, 64);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, values + i, 8);
      for (int k = 0; k < 8; ++k)
        bytes[8 * i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
    }
    update(bytes, 8 * n);
    values += n;
    count -= n;
  }
}

std::array<std::uint8_t, 32> Sha256::digest() {
  // Taken first, because the padding below goes through update() and adds to length_.
  const std::uint64_t bits = length_ * 8;
  const std::uint8_t one = 0x80, zero = 0;
  // Padding is 0x80, then zeros up to byte 56 of a block, leaving 8 for the length. "abc" takes 52
  // zeros and stays in one block; a 56-byte message spills into a second.
  update(&one, 1);
  while (buffered_ != 56) update(&zero, 1);
  std::uint8_t tail[8];
  for (int k = 0; k < 8; ++k)
    tail[k] = static_cast<std::uint8_t>(bits >> (56 - 8 * k));
  // Fills the buffer to exactly 64 bytes, so the last block is compressed before h_ is read.
  update(tail, 8);
  std::array<std::uint8_t, 32> out;
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k)
      out[4 * i + k] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * k));
  }
  return out;
}

// Finishes the object through digest(), so call only one of the two, once: a second call would
// hash the padding as data.
std::string Sha256::hex() {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t byte : digest()) {
    s += digits[byte >> 4];
    s += digits[byte & 15];
  }
  return s;
}

std::string sha256_hex(const std::string& text) {
  Sha256 h;
  h.update(text.data(), text.size());
  return h.hex();
}

std::string sha256_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    fail("unreadableFile",
         "cannot read '" + path + "': " + std::strerror(errno));
  }
  Sha256 h;
  std::vector<char> buffer(1 << 16);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
    h.update(buffer.data(), n);
  // A count of 0 from fread means either the end or an error, and ferror tells them apart. errno
  // is saved because fclose may change it.
  const bool bad = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (bad)
    fail("unreadableFile", "cannot read '" + path + "': " + std::strerror(err));
  return h.hex();
}

}  // namespace earstage::engine
