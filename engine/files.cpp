/*
 * Writes and checks the bytes of result files through POSIX calls. An NpyWriter owns one
 * descriptor and counts its rows itself: append() places rows at an offset worked out from that
 * count, and the header catches up when write_shape() is called. reopen() checks a file through
 * read_npy_header() before cutting it back to a known row count. replace_file() serves files that
 * are swapped whole rather than grown.
 */
#include "engine/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#include "engine/error.h"

namespace earstage::engine {
namespace {

[[noreturn]] void write_failed(const std::string& path, int err) {
  fail("outputFailed", "cannot write '" + path + "': " + std::strerror(err));
}

// Writes at explicit offsets, so the header can be rewritten between appends without moving the
// place where rows go. After a short write the rest is tried again; a write of zero bytes is
// reported as a full device instead of looping.
void write_all(int fd, const std::string& path, const void* data, std::size_t size,
               off_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed(path, errno);
    }
    if (n == 0) write_failed(path, ENOSPC);
    p += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
}

// The text fills what the 10-byte preamble leaves of the 128 bytes: 118, stored low byte first as
// 118, 0. Spaces pad it to 117 and a newline closes it, so the header keeps its size as the row
// count grows and the data never move.
std::string npy_header(std::int64_t rows, std::int64_t columns) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                     std::to_string(rows) + ", " + std::to_string(columns) + "), }";
  std::string header = std::string("\x93NUMPY\x01\x00", 8);
  const std::size_t text = kNpyHeaderBytes - 10;
  dict.resize(text - 1, ' ');
  dict += '\n';
  header += static_cast<char>(text & 0xff);
  header += static_cast<char>(text >> 8);
  return header + dict;
}

// A rename is recorded in the folder, so the folder needs a flush of its own after the file's. A
// folder that cannot be opened is passed over.
void sync_folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

NpyWriter::NpyWriter(std::string path, int fd, std::int64_t columns, std::int64_t rows)
    : path_(std::move(path)), fd_(fd), columns_(columns), rows_(rows) {}

NpyWriter::NpyWriter(NpyWriter&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), columns_(other.columns_),
      rows_(other.rows_) {
  // Leaves the source without a descriptor, so its destructor does not close the one now owned
  // here; a vector of writers moves them as it grows.
  other.fd_ = -1;
}

NpyWriter::~NpyWriter() {
  if (fd_ >= 0) ::close(fd_);
}

NpyWriter NpyWriter::create(const std::string& path, std::int64_t columns) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) write_failed(path, errno);
  NpyWriter w(path, fd, columns, 0);
  w.write_shape();
  return w;
}

NpyWriter NpyWriter::reopen(const std::string& path, std::int64_t columns,
                            std::int64_t rows) {
  const NpyHeader h = read_npy_header(path);
  struct stat st {};
  const std::int64_t need = kNpyHeaderBytes + rows * columns * 8;
  // The row count in the header is not compared, since it may differ from the rows asked for; the
  // file's size decides. For 100 rows of 2 columns it must reach 128 + 100 * 2 * 8 = 1728 bytes.
  if (h.data_offset != kNpyHeaderBytes || h.descr != "<f8" || h.fortran_order ||
      h.shape.size() != 2 || h.shape[1] != columns || ::stat(path.c_str(), &st) != 0 ||
      st.st_size < need) {
    fail("outputDamaged", "'" + path + "' does not hold the " + std::to_string(rows) +
                              " rows of " + std::to_string(columns) +
                              " columns that the manifest records");
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) write_failed(path, errno);
  // Drops the rows beyond the count asked for, so that append() continues right behind it.
  if (::ftruncate(fd, need) != 0) {
    const int err = errno;
    ::close(fd);
    write_failed(path, err);
  }
  NpyWriter w(path, fd, columns, rows);
  w.write_shape();
  return w;
}

void NpyWriter::append(const double* rows, std::int64_t count) {
  if (count <= 0) return;
  write_all(fd_, path_, rows, static_cast<std::size_t>(count * columns_) * 8,
            kNpyHeaderBytes + rows_ * columns_ * 8);
  // Counted only after the whole write succeeded, so a failed append leaves rows() and the next
  // offset as they were.
  rows_ += count;
}

void NpyWriter::write_shape() {
  const std::string h = npy_header(rows_, columns_);
  write_all(fd_, path_, h.data(), h.size(), 0);
}

void NpyWriter::sync() {
  if (::fdatasync(fd_) != 0) write_failed(path_, errno);
}

NpyHeader read_npy_header(const std::string& path) {
  auto damaged = [&](const std::string& why) {
    fail("outputDamaged", "'" + path + "' is not an .npy file of doubles: " + why);
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) damaged(std::strerror(errno));
  unsigned char pre[10];
  const bool got = std::fread(pre, 1, 10, f) == 10;
  std::string text;
  if (got) {
    text.resize(std::size_t{pre[8]} | std::size_t{pre[9]} << 8);
    if (std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
  }
  std::fclose(f);
  if (!got || std::memcmp(pre, "\x93NUMPY\x01", 7) != 0 || text.empty()) {
    damaged("no version 1 header");
  }
  NpyHeader h;
  h.data_offset = 10 + static_cast<std::int64_t>(text.size());
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"('descr':\s*'([^']*)')"))) damaged("no descr");
  h.descr = m[1];
  if (!std::regex_search(text, m, std::regex(R"('fortran_order':\s*(True|False))"))) {
    damaged("no fortran_order");
  }
  h.fortran_order = m[1] == "True";
  if (!std::regex_search(text, m, std::regex(R"('shape':\s*\(([^)]*)\))"))) damaged("no shape");
  const std::string dims = m[1];
  static const std::regex number(R"(\d+)");
  for (auto it = std::sregex_iterator(dims.begin(), dims.end(), number);
       it != std::sregex_iterator(); ++it) {
    h.shape.push_back(std::stoll(it->str()));
  }
  return h;
}

void replace_file(const std::string& path, const std::string& bytes, bool durable) {
  // In the same folder, so the rename stays within one file system, which it needs to be atomic.
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) write_failed(temporary, errno);
  try {
    write_all(fd, temporary, bytes.data(), bytes.size(), 0);
    // The data must reach the device before the rename does, or a power cut could leave the final
    // name on an incomplete file.
    if (durable && ::fdatasync(fd) != 0) write_failed(temporary, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // close() can be the first call to report a failed write, so it is checked before the old file
  // is replaced.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    write_failed(temporary, err);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    write_failed(path, err);
  }
  if (durable) sync_folder(path);
}

std::string read_file(const std::string& path, const std::string& id) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw Error(id, "cannot read '" + path + "': " + std::strerror(errno));
  std::string s;
  char buffer[1 << 14];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw Error(id, "cannot read '" + path + "'");
  return s;
}

}  // namespace earstage::engine
