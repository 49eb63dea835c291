/*
 * Checks the hash against published digests and against itself: the two block functions on equal
 * states, split updates against one update, doubles against bytes laid out by hand, and a file
 * against its text. The random tests use fixed seeds, so a failure repeats with the same data.
 */
#include "engine/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"

namespace earstage::engine {
namespace {

// FIPS 180-4 / NIST example messages.
TEST(Sha256, StandardVectors) {
  // The lengths exercise the padding: 0 and 3 bytes fit one block, 56 leaves no room for the
  // length and needs a second, and 1000000 is exactly 15625 blocks, so the padding gets a block of
  // its own.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmno"
       "pjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size();
}

// Where the processor has SHA instructions, Sha256 takes them: they give the
// portable code's state from every state and block.
TEST(Sha256, TheProcessorsInstructionsGiveThePortableState) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(64 * 40);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
  for (int trial = 0; trial < 200; ++trial) {
    std::uint32_t a[8], b[8];
    for (int i = 0; i < 8; ++i) a[i] = b[i] = static_cast<std::uint32_t>(rng());
    // count is 0 to 40 blocks and at starts on a block that leaves room for them, so the range
    // stays within data. The divisor 41 - count is at least 1.
    const std::size_t count = rng() % 41, at = 64 * (rng() % (41 - count));
    detail::sha256_blocks_portable(a, data.data() + at, count);
    // Works on b, the copy of the same starting state; on false there is nothing to compare.
    if (!detail::sha256_blocks_sha_ni(b, data.data() + at, count)) {
      GTEST_SKIP() << "no SHA instructions on this processor";
    }
    for (int i = 0; i < 8; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial;
  }
}

TEST(Sha256, AnySplitGivesTheDigestOfTheWhole) {
  std::mt19937 rng(7);
  std::string message(5000, '\0');
  for (char& ch : message) ch = static_cast<char>(rng());
  const std::string whole = sha256_hex(message);
  for (int trial = 0; trial < 50; ++trial) {
    Sha256 h;
    for (std::size_t at = 0; at < message.size();) {
      // Pieces are 0 to 199 bytes, so empty updates, ones that only top up the buffer and ones
      // spanning several blocks all can occur.
      const std::size_t n =
          std::min<std::size_t>(rng() % 200, message.size() - at);
      h.update(message.data() + at, n);
      at += n;
    }
    EXPECT_EQ(h.hex(), whole);
  }
}

TEST(Sha256, DoublesAreHashedAsLittleEndianBytes) {
  // -0.0 differs from 0.0 only in its sign bit and 1e-310 is subnormal, so a hash of normalised or
  // flushed values would not match.
  const double values[] = {1.0, -0.0, 1e-310};
  std::string bytes;
  for (double v : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int k = 0; k < 8; ++k) bytes += static_cast<char>(bits >> (8 * k));
  }
  Sha256 h;
  h.update_doubles(values, 3);
  EXPECT_EQ(h.hex(), sha256_hex(bytes));
}

TEST(Sha256, FileContentAndItsRefusal) {
  const std::string path = ::testing::TempDir() + "/sha256_test.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("abc", f);
  std::fclose(f);
  EXPECT_EQ(sha256_file(path), sha256_hex("abc"));
  try {
    sha256_file(path + ".missing");
    // Reached only if the missing file did not throw.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), "earstage_chain:unreadableFile");
    EXPECT_NE(std::string(e.what()).find("sha256_test.bin.missing"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace earstage::engine
