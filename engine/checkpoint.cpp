/*
 * Writes a run's saved state as bytes and reads it back with every bit of every double kept. set()
 * and parse() both hold to the rule that an array's shape multiplies out to its count of values,
 * with product() doing the arithmetic. serialize() puts names and shapes in a JSON index ahead of
 * the raw data, and parse() relies on that order, since the shapes alone say where each array
 * ends.
 */
#include "engine/checkpoint.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/document.h"
#include "engine/error.h"

namespace earstage::engine {
namespace {

constexpr char kMagic[] = "EARSTAGE-CHECKPOINT 1\n";

// The count of values in a shape, or -1 for a negative dimension or a count whose size in bytes
// would not fit in int64. An empty shape gives 1. Dividing before multiplying avoids the overflow:
// for 2^30 by 2^30 the limit is 2^30 - 1, so the result is -1.
std::int64_t product(const std::vector<std::int64_t>& shape) {
  std::int64_t n = 1;
  for (std::int64_t d : shape) {
    if (d < 0 || (d > 0 && n > INT64_MAX / 8 / d)) return -1;
    n *= d;
  }
  return n;
}

}  // namespace

void Checkpoint::set(const std::string& name, std::vector<std::int64_t> shape,
                     std::vector<double> values) {
  if (product(shape) != static_cast<std::int64_t>(values.size())) {
    throw std::invalid_argument("checkpoint array '" + name +
                                "': shape and values differ");
  }
  for (NamedArray& a : arrays_) {
    if (a.name == name) {
      a.shape = std::move(shape);
      a.values = std::move(values);
      return;
    }
  }
  arrays_.push_back({name, std::move(shape), std::move(values)});
}

const NamedArray* Checkpoint::find(const std::string& name) const {
  for (const NamedArray& a : arrays_) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string Checkpoint::serialize() const {
  nlohmann::json index = {{"samples_done", samples_done},
                          {"arrays", nlohmann::json::array()}};
  for (const NamedArray& a : arrays_)
    index["arrays"].push_back({{"name", a.name}, {"shape", a.shape}});
  std::string out = kMagic + index.dump();
  // Leaves room for the newline and rounds up to 8: 100 bytes are padded to 103, and the newline
  // makes 104. JSON allows trailing spaces, so parse() can pass them on with the index.
  out.resize((out.size() + 1 + 7) / 8 * 8 - 1, ' ');
  out += '\n';
  for (const NamedArray& a : arrays_) {
    for (double v : a.values) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      // Shifting puts the lowest byte first whatever the machine's own byte order.
      for (int k = 0; k < 8; ++k) out += static_cast<char>(bits >> (8 * k));
    }
  }
  return out;
}

Checkpoint Checkpoint::parse(const std::string& bytes,
                             const std::string& file) {
  auto damaged = [&](const std::string& why) {
    fail("outputDamaged", "the checkpoint '" + file + "' is damaged: " + why);
  };
  const std::size_t magic = sizeof kMagic - 1;
  // The search starts after the magic, which ends in a newline itself. The index has no raw
  // newline, because JSON escapes those in names.
  const std::size_t end = bytes.find('\n', magic);
  if (bytes.compare(0, magic, kMagic) != 0 || end == std::string::npos)
    damaged("no header");
  Checkpoint c;
  std::size_t at = end + 1;
  const Document doc = Document::parse(bytes.substr(magic, end - magic),
                                       "earstage_chain:outputDamaged",
                                       "the checkpoint '" + file + "'");
  const Field index = doc.root();
  c.samples_done = index.at("samples_done").integer(0);
  for (const Field& a : index.at("arrays").elements()) {
    NamedArray array{a.at("name").text(), a.at("shape").integers(0), {}};
    const std::int64_t n = product(array.shape);
    // Checked before the resize, so a damaged shape cannot ask for a huge allocation, and the
    // reads below stay within bytes.
    if (n < 0 || static_cast<std::uint64_t>(n) > (bytes.size() - at) / 8)
      damaged("short data");
    array.values.resize(static_cast<std::size_t>(n));
    for (double& v : array.values) {
      std::uint64_t bits = 0;
      for (int k = 0; k < 8; ++k) {
        bits |= std::uint64_t{static_cast<unsigned char>(bytes[at + k])}
                << (8 * k);
      }
      std::memcpy(&v, &bits, 8);
      at += 8;
    }
    c.arrays_.push_back(std::move(array));
  }
  if (at != bytes.size()) damaged("bytes left after the last array");
  return c;
}

}  // namespace earstage::engine
