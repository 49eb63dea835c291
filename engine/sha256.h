// SHA-256 (FIPS 180-4), incremental: the key of an input's samples, of a
// file's content and of a chain's text.
#ifndef EARSTAGE_ENGINE_SHA256_H
#define EARSTAGE_ENGINE_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace earstage::engine {

class Sha256 {
 public:
  Sha256();
  // Adds `size` bytes; any split of a message into updates gives its digest.
  void update(const void* data, std::size_t size);
  // Adds each of `count` doubles as its 8 bytes in IEEE-754 little-endian
  // order, whatever the machine's byte order.
  void update_doubles(const double* values, std::size_t count);
  // The digest of everything added; the object must not be updated after.
  std::array<std::uint8_t, 32> digest();
  // The digest as 64 lower-case hexadecimal digits.
  std::string hex();

 private:
  void blocks(const std::uint8_t* p, std::size_t count);
  std::uint32_t h_[8];
  std::uint8_t buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes added
};

namespace detail {

// The compression of `count` 64-byte blocks at `p` into the state `h`: in
// portable code, and with the processor's SHA instructions (false, and `h`
// untouched, where it has none). Sha256 takes the second where it can.
void sha256_blocks_portable(std::uint32_t h[8], const std::uint8_t* p,
                            std::size_t count);
bool sha256_blocks_sha_ni(std::uint32_t h[8], const std::uint8_t* p,
                          std::size_t count);

}  // namespace detail

// The hex digest of `text`.
std::string sha256_hex(const std::string& text);

// The hex digest of the content of the file at `path`, read in pieces;
// throws Error "earstage_chain:unreadableFile" when it cannot be read.
std::string sha256_file(const std::string& path);

}  // namespace earstage::engine

#endif
