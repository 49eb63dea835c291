/*
 * Creates, extends and reopens .npy files of doubles, parses .npy headers, and reads or replaces
 * whole files. NpyWriter holds a descriptor and a row count: append() places rows by that count,
 * but the header on disk learns of them only when write_shape() runs, and sync() flushes what has
 * been written. reopen() goes through open_own_file() and read_npy_header() before it trims the
 * file to the recorded rows. Failed writes raise Error under outputFailed, while the reading
 * functions that take an identifier raise it under that one.
 */
#include "engine/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/error.h"

namespace earstage::engine {
namespace {

// The error number is passed in, so a caller can save errno before a cleanup call such as unlink()
// overwrites it.
[[noreturn]] void write_failed(const std::string& path, int err) {
  fail("outputFailed", "cannot write '" + path + "': " + std::strerror(err));
}

// pwrite() may take fewer bytes than asked, so the loop advances pointer, size and offset
// together. It leaves the file position alone, which lets header rewrites and appends share one
// descriptor.
void write_all(int fd, const std::string& path, const void* data,
               std::size_t size, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed(path, errno);
    }
    // No progress without an error is reported as a full disk; looping on it might never end.
    if (n == 0) write_failed(path, ENOSPC);
    p += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
}

std::string npy_header(std::int64_t rows, std::int64_t columns) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                     std::to_string(rows) + ", " + std::to_string(columns) +
                     "), }";
  // The explicit 8 keeps the final NUL byte; as a plain C string the literal would stop after 7
  // bytes.
  std::string header = std::string("\x93NUMPY\x01\x00", 8);
  const std::size_t text = kNpyHeaderBytes - 10;
  // Padding with spaces gives the header the same size for any shape, so it can be rewritten in
  // place without moving the data. The ten bytes taken off are the 8 above and the two length
  // bytes below, low byte first: a text of 118 bytes is stored as 0x76 0x00.
  dict.resize(text - 1, ' ');
  dict += '\n';
  header += static_cast<char>(text & 0xff);
  header += static_cast<char>(text >> 8);
  return header + dict;
}

// A rename is recorded in the folder, so the folder needs its own fsync() for the new name to
// survive a crash. This is best effort: a failure here is not reported.
void sync_folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // The slash is kept, so "out/a.json" gives "out/" and "/a.json" gives "/", not an empty name.
  const std::string dir =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

NpyWriter::NpyWriter(std::string path, int fd, std::int64_t columns,
                     std::int64_t rows)
    : path_(std::move(path)), fd_(fd), columns_(columns), rows_(rows) {}

NpyWriter::NpyWriter(NpyWriter&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      columns_(other.columns_),
      rows_(other.rows_) {
  // Marks the source as empty, so its destructor does not close the descriptor that now belongs to
  // this object.
  other.fd_ = -1;
}

NpyWriter::~NpyWriter() {
  if (fd_ >= 0) ::close(fd_);
}

NpyWriter NpyWriter::create(const std::string& path, std::int64_t columns) {
  // A new file, never one reached through a link or left at that name.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) write_failed(path, errno);
  // O_EXCL makes the open fail if something has taken the name again since the unlink.
  const int fd = ::open(
      path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) write_failed(path, errno);
  // From here the writer owns the descriptor and closes it if write_shape() throws.
  NpyWriter w(path, fd, columns, 0);
  w.write_shape();
  return w;
}

NpyWriter NpyWriter::reopen(const std::string& path, std::int64_t columns,
                            std::int64_t rows) {
  const std::string id = "earstage_chain:outputDamaged";
  FileHandle file = open_own_file(path, true, id);
  const NpyHeader h = read_npy_header(file.fd(), path, id);
  // For 10 rows of 4 columns this is the header plus 320 bytes. A longer file is accepted, and the
  // header's own row count is not compared, since both are brought into line below.
  const std::int64_t need = kNpyHeaderBytes + rows * columns * 8;
  if (h.data_offset != kNpyHeaderBytes || h.descr != "<f8" || h.fortran_order ||
      h.shape.size() != 2 || h.shape[1] != columns ||
      file_size(file.fd(), path, id) < need) {
    fail("outputDamaged", "'" + path + "' does not hold the " +
                              std::to_string(rows) + " rows of " +
                              std::to_string(columns) +
                              " columns that the manifest records");
  }
  // Cuts off rows beyond the recorded count, so the next append() continues directly after the
  // last recorded row.
  if (::ftruncate(file.fd(), need) != 0) write_failed(path, errno);
  // release() hands the descriptor over; until then `file` closes it on any failure above.
  NpyWriter w(path, file.release(), columns, rows);
  w.write_shape();
  return w;
}

void NpyWriter::append(const double* rows, std::int64_t count) {
  if (count <= 0) return;
  write_all(fd_, path_, rows, static_cast<std::size_t>(count * columns_) * 8,
            kNpyHeaderBytes + rows_ * columns_ * 8);
  // Counted only after the whole write succeeds, so a retry after a failure starts at the same
  // offset.
  rows_ += count;
}

void NpyWriter::write_shape() {
  const std::string h = npy_header(rows_, columns_);
  write_all(fd_, path_, h.data(), h.size(), 0);
}

void NpyWriter::sync() {
  if (::fdatasync(fd_) != 0) write_failed(path_, errno);
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// After this the caller has to close the descriptor, as the destructor will skip it.
int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

FileHandle open_own_file(const std::string& path, bool write,
                         const std::string& id) {
  const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW |
                                          O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved before lstat(), which may change errno. The open has already failed by now; lstat()
    // only chooses the clearer message for a link.
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw Error(
          id,
          "'" + path + "' is a symbolic link, not a file of the folder's own");
    }
    throw Error(id, "cannot " + std::string(write ? "open" : "read") + " '" +
                        path + "': " + std::strerror(err));
  }
  // Owns the descriptor from here, so each throw below closes it.
  FileHandle file(fd);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer concerns the very file that will
  // be used even if the name changes meanwhile.
  if (::fstat(fd, &st) != 0) {
    throw Error(id, "cannot read '" + path + "': " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw Error(id,
                "'" + path + "' is " +
                    (S_ISDIR(st.st_mode) ? "a folder"
                                         : "a device or another special file") +
                    ", not a regular file");
  }
  // Opened without blocking (a FIFO would have waited for a writer); a
  // regular file reads and writes as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::int64_t file_size(int fd, const std::string& path, const std::string& id) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw Error(id, "cannot read '" + path + "': " + std::strerror(errno));
  return static_cast<std::int64_t>(st.st_size);
}

namespace {

// Reads `size` bytes at `at`; false when the file ends first.
bool read_at(int fd, void* data, std::size_t size, off_t at) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended and a negative count a failure; the caller gets false for both.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

NpyHeader read_npy_header(int fd, const std::string& path,
                          const std::string& id) {
  auto damaged = [&](const std::string& why) {
    throw Error(id, "'" + path + "' is not an .npy file of doubles: " + why);
  };
  unsigned char pre[10];
  std::string text;
  const bool got = read_at(fd, pre, 10, 0);
  if (got) {
    // The length is stored low byte first: 0x76 0x00 gives 118.
    text.resize(std::size_t{pre[8]} | std::size_t{pre[9]} << 8);
    // Clearing the text lets the single check below cover a cut-off header as well.
    if (!read_at(fd, text.data(), text.size(), 10)) text.clear();
  }
  // Seven bytes cover the magic string and the major version; the minor version is not compared.
  if (!got || std::memcmp(pre, "\x93NUMPY\x01", 7) != 0 || text.empty()) {
    damaged("no version 1 header");
  }
  NpyHeader h;
  h.data_offset = 10 + static_cast<std::int64_t>(text.size());
  // The dictionary's values by hand: a header is hostile text of up to 64 KiB.
  auto after = [&](const char* key) -> std::size_t {
    // Takes the key's first occurrence and returns the index of its value. That index equals
    // text.size() when nothing follows, which is why the callers test it before looking at a
    // character.
    std::size_t at = text.find(key);
    if (at == std::string::npos) damaged(std::string("no ") + key);
    at += std::strlen(key);
    while (at < text.size() && (text[at] == ' ' || text[at] == ':')) ++at;
    return at;
  };
  std::size_t at = after("'descr'");
  // Stays npos when the value does not open with a quote, as with a descr written as a list.
  const std::size_t close = at < text.size() && text[at] == '\''
                                ? text.find('\'', at + 1)
                                : std::string::npos;
  if (close == std::string::npos) damaged("no descr");
  h.descr = text.substr(at + 1, close - at - 1);
  at = after("'fortran_order'");
  // compare() accepts an index equal to the text's size; it then sees an empty piece, which
  // matches neither word.
  if (text.compare(at, 4, "True") == 0) {
    h.fortran_order = true;
  } else if (text.compare(at, 5, "False") != 0) {
    damaged("no fortran_order");
  }
  at = after("'shape'");
  const std::size_t end = at < text.size() && text[at] == '('
                              ? text.find(')', at)
                              : std::string::npos;
  if (end == std::string::npos) damaged("no shape");
  // Collects runs of digits and steps over the rest: "(10, 4)" gives 10 and 4, "(5,)" gives 5, and
  // "()" leaves the shape empty.
  for (std::size_t i = at + 1; i < end;) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < end && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // 18 digits at most: every such count fits in int64.
    if (j - i > 18) damaged("a dimension beyond any file's size");
    h.shape.push_back(std::stoll(text.substr(i, j - i)));
    i = j;
  }
  return h;
}

NpyHeader read_npy_header(const std::string& path) {
  const std::string id = "earstage_chain:outputDamaged";
  // The temporary handle lives until the whole expression is done, so the descriptor stays open
  // during the read.
  return read_npy_header(open_own_file(path, false, id).fd(), path, id);
}

// Writes a sibling file and renames it over `path`, so a reader opening that name finds the old
// content or the new, not a partly written mix.
void replace_file(const std::string& path, const std::string& bytes,
                  bool durable) {
  const std::string temporary = path + ".tmp";
  // A temporary of its own: what a crash left under that name, or a link
  // planted there, is removed, not written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    write_failed(temporary, errno);
  const int fd =
      ::open(temporary.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) write_failed(temporary, errno);
  try {
    write_all(fd, temporary, bytes.data(), bytes.size(), 0);
    // The data has to be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (durable && ::fdatasync(fd) != 0) write_failed(temporary, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // close() can report a delayed write error, so the rename waits for its result. It stands
  // outside the try block so that the descriptor is not closed twice.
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
  if (f == nullptr)
    throw Error(id, "cannot read '" + path + "': " + std::strerror(errno));
  std::string s;
  char buffer[1 << 14];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  // fread() returns 0 both at the end and on an error; ferror() tells them apart and has to be
  // asked before fclose().
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw Error(id, "cannot read '" + path + "'");
  return s;
}

// Unlike read_file(), this refuses a path whose last part is a link and anything but a regular
// file, and it reads from the descriptor that was checked.
std::string read_own_file(const std::string& path, const std::string& id) {
  const FileHandle file = open_own_file(path, false, id);
  std::string s;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw Error(id, "cannot read '" + path + "': " + std::strerror(errno));
    if (n == 0) break;
    s.append(buffer, static_cast<std::size_t>(n));
  }
  return s;
}

}  // namespace earstage::engine
