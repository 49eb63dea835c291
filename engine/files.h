// The result folder's files at the level of bytes: .npy files of rows that
// grow at their end, and whole files replaced atomically. Every failure throws
// Error "earstage_chain:outputFailed" naming the file and the system's reason.
#ifndef EARSTAGE_ENGINE_FILES_H
#define EARSTAGE_ENGINE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace earstage::engine {

// Bytes of an .npy header as the engine writes it: room for any 2-D shape, so
// that it is rewritten in place as rows are added.
constexpr std::int64_t kNpyHeaderBytes = 128;

// A float64 .npy file of `columns` columns in C order (one row a time step),
// open for appending rows.
class NpyWriter {
 public:
  // Creates (or empties) `path` with shape (0, columns).
  static NpyWriter create(const std::string& path, std::int64_t columns);
  // Opens an existing file written by create() and cuts it to `rows` rows
  // (refused with "earstage_chain:outputDamaged" when it holds fewer, or is
  // not such a file).
  static NpyWriter reopen(const std::string& path, std::int64_t columns, std::int64_t rows);

  NpyWriter(NpyWriter&& other) noexcept;
  NpyWriter& operator=(NpyWriter&&) = delete;
  ~NpyWriter();

  // Writes `count` rows (row-major, columns values each) after the last.
  void append(const double* rows, std::int64_t count);
  // Rewrites the header's shape to the rows written so far.
  void write_shape();
  // Flushes the file's data to the device.
  void sync();
  std::int64_t rows() const { return rows_; }
  const std::string& path() const { return path_; }

 private:
  NpyWriter(std::string path, int fd, std::int64_t columns, std::int64_t rows);
  std::string path_;
  int fd_ = -1;
  std::int64_t columns_ = 0;
  std::int64_t rows_ = 0;
};

// The header of an .npy file: its shape, and where its data starts.
struct NpyHeader {
  std::string descr;       // "<f8"
  bool fortran_order = false;
  std::vector<std::int64_t> shape;
  std::int64_t data_offset = 0;
};
// Reads `path`'s header; throws "earstage_chain:outputDamaged" when the file
// is not an .npy file.
NpyHeader read_npy_header(const std::string& path);

// Replaces `path` with `bytes` atomically: written to a temporary name beside
// it, flushed when `durable`, then renamed over it (and the folder flushed).
void replace_file(const std::string& path, const std::string& bytes, bool durable);

// The whole content of `path`; throws Error `id` when it cannot be read.
std::string read_file(const std::string& path, const std::string& id);

}  // namespace earstage::engine

#endif
