// The result folder's files at the level of bytes: .npy files of rows that
// grow at their end, and whole files replaced atomically. Every failure throws
// Error "earstage_chain:outputFailed" naming the file and the system's reason.
//
// A folder is read and written only through regular files of its own: a name
// that is a symbolic link, a device or a folder is refused (opened with
// O_NOFOLLOW, checked with fstat), and a file is only ever created anew, so
// that nothing outside the folder is written through a link.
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
  // Creates `path` anew with shape (0, columns): whatever had that name
  // (a file, a link) is removed first.
  static NpyWriter create(const std::string& path, std::int64_t columns);
  // Opens an existing file written by create() and cuts it to `rows` rows
  // (refused with "earstage_chain:outputDamaged" when it holds fewer, or is
  // not such a file, or not a regular file of its own).
  static NpyWriter reopen(const std::string& path, std::int64_t columns,
                          std::int64_t rows);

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
  std::string descr;  // "<f8"
  bool fortran_order = false;
  std::vector<std::int64_t> shape;
  std::int64_t data_offset = 0;
};
// A file descriptor, closed when it goes.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&&) = delete;
  ~FileHandle();
  int fd() const { return fd_; }
  // The descriptor, no longer closed here.
  int release();

 private:
  int fd_;
};

// Opens `path` for reading (and writing, with `write`) when it is a regular
// file, not a symbolic link, a device or a folder; otherwise throws Error
// `id` naming it and what it is.
FileHandle open_own_file(const std::string& path, bool write,
                         const std::string& id);
// The size in bytes of the file open as `fd`.
std::int64_t file_size(int fd, const std::string& path, const std::string& id);

// Reads the header of the .npy file open as `fd`; throws Error `id` (by
// default "earstage_chain:outputDamaged") when it is not an .npy file.
NpyHeader read_npy_header(
    int fd, const std::string& path,
    const std::string& id = "earstage_chain:outputDamaged");
// The same for `path`, which must be a regular file of its own.
NpyHeader read_npy_header(const std::string& path);

// Replaces `path` with `bytes` atomically: written to a temporary name beside
// it, flushed when `durable`, then renamed over it (and the folder flushed).
void replace_file(const std::string& path, const std::string& bytes,
                  bool durable);

// The whole content of `path`; throws Error `id` when it cannot be read.
std::string read_file(const std::string& path, const std::string& id);
// The same for a file of a result folder, which must be a regular file of
// its own (see open_own_file).
std::string read_own_file(const std::string& path, const std::string& id);

}  // namespace earstage::engine

#endif
