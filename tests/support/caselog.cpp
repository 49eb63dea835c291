/*
 * Turns gateway calls and their results into bytes and back, and moves those bytes to and from
 * files. The put_ helpers append to a string and Reader takes the same items off in the same
 * order, so a change to one side needs the matching change to the other. A log has no header, case
 * count or type tags: it is one case after another, and reading stops where the bytes run out
 * exactly between two cases. Saving encodes a whole list at once, while recording adds one case
 * per call to a stream kept open.
 */
#include "tests/support/caselog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace earstage::caselog {
namespace {

// The shifts put the low byte first whatever the machine's own byte order: 258 becomes 02 01 and
// six zero bytes.
void put_u64(std::uint64_t v, std::string& out) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_i32(int v, std::string& out) {
  // Shifting the unsigned value gives a negative number its two's complement bytes: -1 is written
  // as FF FF FF FF.
  std::uint32_t u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// The length goes first, so the text may hold any byte, zeros included; an empty text is just
// eight zero bytes.
void put_text(const std::string& s, std::string& out) {
  put_u64(s.size(), out);
  out += s;
}

void put_doubles(const std::vector<double>& values, std::string& out) {
  put_u64(values.size(), out);
  for (double v : values) {
    std::uint64_t bits;
    // Copying the bits keeps the sign of zero and a NaN's payload, so comparing two encodings
    // compares doubles bit for bit.
    std::memcpy(&bits, &v, sizeof bits);
    put_u64(bits, out);
  }
}

void put_array(const testhost::Array& a, std::string& out) {
  put_i32(static_cast<int>(a.class_id), out);
  put_i32(a.rows, out);
  put_i32(a.cols, out);
  put_i32(a.complex ? 1 : 0, out);
  put_i32(a.sparse ? 1 : 0, out);
  put_u64(a.higher.size(), out);
  for (int d : a.higher) put_i32(d, out);
  put_doubles(a.re, out);
  // Each plane carries its own count, so an empty one still writes a zero that the reader relies
  // on.
  put_doubles(a.im, out);
  if (a.class_id == testhost::ClassId::Char) put_text(a.text, out);
  if (a.class_id == testhost::ClassId::Struct) {
    put_u64(a.fields.size(), out);
    for (const testhost::Field& f : a.fields) {
      put_text(f.name, out);
      // A field may itself be a struct; the recursion nests its bytes in place.
      put_array(f.value, out);
    }
  }
}

// Walks the bytes of a log from front to back. It keeps references, so the string and the path
// must outlive it. at_ never passes the end, because need() runs before each advance.
class Reader {
 public:
  Reader(const std::string& bytes, const std::string& path)
      : bytes_(bytes), path_(path) {}

  bool done() const { return at_ == bytes_.size(); }

  std::uint64_t u64() {
    need(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      // Going through unsigned char matters where char is signed: a byte of 0x80 would otherwise
      // extend its sign over the higher bytes.
      v |= static_cast<std::uint64_t>(
               static_cast<unsigned char>(bytes_[at_ + i]))
           << (8 * i);
    }
    at_ += 8;
    return v;
  }

  int i32() {
    need(4);
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
      u |= static_cast<std::uint32_t>(
               static_cast<unsigned char>(bytes_[at_ + i]))
           << (8 * i);
    }
    at_ += 4;
    return static_cast<int>(u);
  }

  std::string text() {
    std::uint64_t n = u64();
    need(n);
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }

  std::vector<double> doubles() {
    std::uint64_t n = u64();
    need(n * 8);
    std::vector<double> values(n);
    for (double& v : values) {
      std::uint64_t bits = u64();
      std::memcpy(&v, &bits, sizeof v);
    }
    return values;
  }

  testhost::Array array() {
    testhost::Array a;
    a.class_id = static_cast<testhost::ClassId>(i32());
    a.rows = i32();
    a.cols = i32();
    a.complex = i32() != 0;
    a.sparse = i32() != 0;
    std::uint64_t higher = u64();
    need(higher * 4);
    for (std::uint64_t k = 0; k < higher; ++k) a.higher.push_back(i32());
    a.re = doubles();
    a.im = doubles();
    if (a.class_id == testhost::ClassId::Char) a.text = text();
    // The class read above decides whether fields follow, by the same test that put_array makes.
    if (a.class_id == testhost::ClassId::Struct) {
      const std::uint64_t fields = u64();
      for (std::uint64_t f = 0; f < fields; ++f) {
        std::string name = text();
        a.fields.push_back({std::move(name), array()});
      }
    }
    return a;
  }

 private:
  void need(std::uint64_t n) const {
    // Compares with the bytes left rather than adding n to at_, since that sum could wrap for a
    // huge length.
    if (n > bytes_.size() - at_) {
      throw std::runtime_error(path_ + ": the log ends inside a case");
    }
  }

  const std::string& bytes_;
  const std::string& path_;
  std::size_t at_ = 0;
};

}  // namespace

void encode(const testhost::Result& r, std::string& out) {
  put_i32(r.failed ? 1 : 0, out);
  put_text(r.error_id, out);
  put_text(r.error_message, out);
  put_text(r.printed, out);
  put_u64(r.outputs.size(), out);
  for (const auto& slot : r.outputs) {
    // A flag goes before each slot, so an unset output keeps its place: an unset slot and then an
    // array give the count 2, then 0, then 1 and the array.
    put_i32(slot.has_value() ? 1 : 0, out);
    if (slot.has_value()) put_array(*slot, out);
  }
}

void encode(const Case& c, std::string& out) {
  put_text(c.module, out);
  put_i32(c.nlhs, out);
  put_u64(c.inputs.size(), out);
  for (const auto& a : c.inputs) put_array(a, out);
  encode(c.result, out);
}

std::vector<Case> read(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error(path + ": cannot open");
  std::string bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    bytes.append(buffer, got);
  std::fclose(in);

  Reader r(bytes, path);
  std::vector<Case> cases;
  // The fields below follow the order of both encode functions.
  while (!r.done()) {
    Case c;
    c.module = r.text();
    c.nlhs = r.i32();
    std::uint64_t inputs = r.u64();
    for (std::uint64_t k = 0; k < inputs; ++k) c.inputs.push_back(r.array());
    c.result.failed = r.i32() != 0;
    c.result.error_id = r.text();
    c.result.error_message = r.text();
    c.result.printed = r.text();
    std::uint64_t slots = r.u64();
    for (std::uint64_t k = 0; k < slots; ++k) {
      if (r.i32() != 0) {
        c.result.outputs.emplace_back(r.array());
      } else {
        // Adds an empty slot so that later outputs keep their index.
        c.result.outputs.emplace_back();
      }
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void write(const std::string& path, const std::vector<Case>& cases) {
  std::string bytes;
  for (const Case& c : cases) encode(c, bytes);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr &&
            std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose flushes what stdio still buffers, so a full disk may show only here; its result counts
  // as much as fwrite's.
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) throw std::runtime_error(path + ": cannot write");
}

void record(const std::string& module, int nlhs,
            const std::vector<testhost::Array>& inputs,
            const testhost::Result& result) {
  // Set up on the first call and kept for the process, so later changes to the variable have no
  // effect. Unset, empty or impossible to open all give null, which turns recording off.
  static std::FILE* log = [] {
    const char* path = std::getenv("EARSTAGE_RECORD");
    return path != nullptr && *path != '\0' ? std::fopen(path, "wb") : nullptr;
  }();
  if (log == nullptr) return;
  std::string bytes;
  encode(Case{module, nlhs, inputs, result}, bytes);
  std::fwrite(bytes.data(), 1, bytes.size(), log);
  // Flushed after each case, so that a crash in a later call does not lose the cases before it.
  std::fflush(log);
}

}  // namespace earstage::caselog
