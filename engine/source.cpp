#include "engine/source.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/sha256.h"

namespace earstage::engine {
namespace {

// The capacity of MixingSource's frame_ buffer in frames, so no single request to a reader may ask
// for more.
constexpr std::int64_t kChunkFrames = 4096;
constexpr double kReferencePressure = 20e-6;  // Pa, 0 dB SPL

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Frames of interleaved doubles, from a file or from memory.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Up to n frames into `out` (n * channels doubles); returns the count.
  virtual std::int64_t read(double* out, std::int64_t n) = 0;
  // Sets the frame at which the next read() starts.
  virtual void seek(std::int64_t frame) = 0;
};

// A second reader of the same frames from their start, for the hash.
using ReaderOpener = std::function<std::unique_ptr<FrameReader>()>;

// Mixes, scales and counts; the same for every kind of input.
class MixingSource : public Source {
 public:
  MixingSource(std::unique_ptr<FrameReader> reader, InputInfo info,
               ReaderOpener second)
      : reader_(std::move(reader)),
        info_(std::move(info)),
        frame_(static_cast<std::size_t>(kChunkFrames) *
               std::max(info_.channels, 1)),
        second_(std::move(second)) {}

  // An unfinished hash is abandoned, on every path.
  ~MixingSource() override {
    stop_ = true;
    if (hasher_.joinable()) hasher_.join();
  }

  // The first pass: counts the frames, takes the rms and applies every
  // refusal, while a thread of its own hashes the samples through a second
  // reader (the hash is the slower part and needed later, if at all before
  // the run); then rewinds. With Hashing::at_open it waits for the hash.
  void prepare(std::int64_t declared_frames, const Interrupted& interrupted,
               Hashing hashing) {
    const InputOptions& opt = info_.options;
    if (opt.channel < 0) {
      fail("badOption",
           "channel " + std::to_string(opt.channel) + " for " +
               quoted(info_.name) +
               ": give 0 to average the channels, or a channel from 1");
    }
    if (opt.level_db_spl && !std::isfinite(*opt.level_db_spl)) {
      fail("badOption",
           "the level for " + quoted(info_.name) + " must be finite");
    }
    if (!(info_.rate > 0) || !std::isfinite(info_.rate)) {
      std::ostringstream s;
      s << quoted(info_.name) << " has a sample rate of " << info_.rate
        << " Hz; it must be positive and finite";
      fail("badRate", s.str());
    }
    if (declared_frames <= 0 || info_.channels <= 0) {
      fail("emptyInput", quoted(info_.name) + " holds no samples");
    }
    if (opt.channel > info_.channels) {
      fail("noSuchChannel",
           quoted(info_.name) + " has " + std::to_string(info_.channels) +
               " channel" + (info_.channels == 1 ? "" : "s") +
               "; there is no channel " + std::to_string(opt.channel));
    }
    start_hash();
    double squares = 0;
    std::int64_t frames = 0;
    for (std::int64_t chunk = 1;; ++chunk) {
      // About every 0.05 s of reading, a look for an interrupt.
      if (interrupted && chunk % 64 == 0 && interrupted()) fail_interrupted();
      const std::int64_t n = reader_->read(frame_.data(), kChunkFrames);
      if (n <= 0) break;
      mix_each(n, [&squares](std::int64_t, double m) { squares += m * m; });
      frames += n;
    }
    if (frames == 0)
      fail("emptyInput", quoted(info_.name) + " holds no samples");
    // libsndfile gives the largest count when a format does not declare one.
    if (declared_frames != SF_COUNT_MAX && frames < declared_frames) {
      fail("truncatedFile", quoted(info_.name) + " declares " +
                                std::to_string(declared_frames) +
                                " frames but holds only " +
                                std::to_string(frames) + ": it is truncated");
    }
    info_.frames = frames;
    info_.rms = std::sqrt(squares / static_cast<double>(frames));
    if (opt.level_db_spl) {
      if (info_.rms == 0) {
        fail("silentInput",
             quoted(info_.name) +
                 " is silent (its rms is 0): it cannot be scaled to a level");
      }
      if (!std::isfinite(info_.rms)) {
        fail("cannotScale", quoted(info_.name) +
                                " has an rms that is not finite: it cannot be "
                                "scaled to a level");
      }
      gain_ = std::pow(10.0, *opt.level_db_spl / 20.0);
    }
    if (hashing == Hashing::at_open) samples_sha256(interrupted);
    seek(0);
  }

  const InputInfo& info() const override { return info_; }

  const std::string& samples_sha256(const Interrupted& interrupted) override {
    if (hasher_.joinable()) {
      while (hashed_.wait_for(std::chrono::seconds(0)) !=
             std::future_status::ready) {
        if (interrupted && interrupted()) fail_interrupted();
        hashed_.wait_for(std::chrono::milliseconds(50));
      }
      hasher_.join();
      try {
        hashed_.get();
        // A file that gave the second reader other frames than the first
        // changed while it was read.
        if (hashed_frames_ != info_.frames) {
          fail("truncatedFile", quoted(info_.name) + " gave " +
                                    std::to_string(hashed_frames_) +
                                    " frames to a second reading, not " +
                                    std::to_string(info_.frames) +
                                    ": it changed after it was opened");
        }
        info_.samples_sha256 = hash_;
      } catch (...) {
        hash_error_ = std::current_exception();
      }
    }
    if (hash_error_) std::rethrow_exception(hash_error_);
    return info_.samples_sha256;
  }

  std::int64_t read(double* out, std::int64_t n) override {
    std::int64_t done = 0;
    for (std::int64_t got; done < n && (got = next(n - done)) > 0;
         done += got) {
      mix(out + done, got);
      if (info_.options.level_db_spl) {
        for (std::int64_t i = 0; i < got; ++i) {
          out[done + i] =
              out[done + i] * kReferencePressure * gain_ / info_.rms;
        }
      }
    }
    return done;
  }

  std::int64_t read_frames(double* out, std::int64_t n) override {
    const std::size_t width = static_cast<std::size_t>(info_.channels);
    std::int64_t done = 0;
    for (std::int64_t got; done < n && (got = next(n - done)) > 0;
         done += got) {
      std::copy_n(frame_.data(), static_cast<std::size_t>(got) * width,
                  out + static_cast<std::size_t>(done) * width);
    }
    return done;
  }

  void seek(std::int64_t frame) override {
    if (frame < 0 || (info_.frames > 0 && frame > info_.frames)) {
      fail("badOption", "cannot move to frame " + std::to_string(frame) +
                            " of " + quoted(info_.name) + " (" +
                            std::to_string(info_.frames) + " frames)");
    }
    reader_->seek(frame);
    position_ = frame;
  }

  std::int64_t position() const override { return position_; }

 private:
  // Reads the next min(n, a chunk, frames left) frames into frame_ and
  // returns their count (0 at the end); a file that gives fewer than it
  // held when it was opened is refused.
  std::int64_t next(std::int64_t n) {
    const std::int64_t want =
        std::min({n, kChunkFrames, info_.frames - position_});
    if (want <= 0) return 0;
    const std::int64_t got = reader_->read(frame_.data(), want);
    if (got != want) {
      fail("truncatedFile",
           quoted(info_.name) + " ended at frame " +
               std::to_string(position_ + std::max<std::int64_t>(got, 0)) +
               " of " + std::to_string(info_.frames) +
               " while it was read: it changed after it was opened");
    }
    position_ += got;
    return got;
  }

  [[noreturn]] void fail_interrupted() const {
    fail("interrupted",
         quoted(info_.name) + " was being read when the run was interrupted");
  }

  // Starts the hash of every frame as the second reader gives them (and
  // their count); on a thread of its own when one can be had.
  void start_hash() {
    hashed_ = done_.get_future();
    try {
      hasher_ = std::thread([this] { hash_all(); });
    } catch (const std::system_error&) {
      hash_all();
    }
  }

  void hash_all() {
    try {
      const std::unique_ptr<FrameReader> reader = second_();
      const int channels = info_.channels;
      std::vector<double> chunk(static_cast<std::size_t>(kChunkFrames) *
                                channels);
      Sha256 hash;
      std::int64_t frames = 0;
      for (std::int64_t n;
           !stop_ && (n = reader->read(chunk.data(), kChunkFrames)) > 0;
           frames += n) {
        hash.update_doubles(chunk.data(),
                            static_cast<std::size_t>(n * channels));
      }
      hash_ = hash.hex();
      hashed_frames_ = frames;
      done_.set_value();
    } catch (...) {
      done_.set_exception(std::current_exception());
    }
  }

  // frame_ (n frames) to n mono samples.
  void mix(double* out, std::int64_t n) const {
    mix_each(n, [out](std::int64_t i, double mono) { out[i] = mono; });
  }

  // Hands each of frame_'s first n frames, mixed, to take(i, mono): the
  // mixing of read() and of the first pass, whose sum of squares then needs
  // no buffer of its own.
  template <class Take>
  void mix_each(std::int64_t n, Take take) const {
    const int channels = info_.channels;
    const double* x = frame_.data();
    if (info_.options.channel > 0) {
      const int k = info_.options.channel - 1;
      for (std::int64_t i = 0; i < n; ++i) take(i, x[i * channels + k]);
      return;
    }
    for (std::int64_t i = 0; i < n; ++i) {
      double sum = 0;
      for (int c = 0; c < channels; ++c) sum += x[i * channels + c];
      take(i, sum / channels);
    }
  }

  std::unique_ptr<FrameReader> reader_;
  InputInfo info_;
  std::vector<double> frame_;
  double gain_ = 1;
  std::int64_t position_ = 0;
  // The hash: its reader's opener, the thread and what it leaves, written by
  // the thread before it makes hashed_ ready.
  ReaderOpener second_;
  std::thread hasher_;
  std::promise<void> done_;
  std::future<void> hashed_;
  std::atomic<bool> stop_{false};
  std::string hash_;
  std::int64_t hashed_frames_ = 0;
  std::exception_ptr hash_error_;
};

class FileReader : public FrameReader {
 public:
  FileReader(SNDFILE* file, std::string name)
      : file_(file), name_(std::move(name)) {}
  ~FileReader() override { sf_close(file_); }
  std::int64_t read(double* out, std::int64_t n) override {
    const sf_count_t got = sf_readf_double(file_, out, n);
    if (got < n && sf_error(file_) != SF_ERR_NO_ERROR) {
      fail("truncatedFile", quoted(name_) + " cannot be decoded to its end: " +
                                sf_strerror(file_));
    }
    return got;
  }
  void seek(std::int64_t frame) override {
    if (sf_seek(file_, frame, SEEK_SET) != frame) {
      fail("unreadableFile", "cannot move to frame " + std::to_string(frame) +
                                 " of " + quoted(name_) + ": " +
                                 sf_strerror(file_));
    }
  }

 private:
  SNDFILE* file_;
  std::string name_;
};

class MemoryReader : public FrameReader {
 public:
  MemoryReader(const double* data, std::int64_t frames, int channels,
               std::int64_t frame_stride, std::int64_t channel_stride)
      : data_(data),
        frames_(frames),
        channels_(channels),
        frame_stride_(frame_stride),
        channel_stride_(channel_stride) {}
  std::int64_t read(double* out, std::int64_t n) override {
    n = std::min(n, frames_ - at_);
    for (std::int64_t i = 0; i < n; ++i) {
      const double* frame = data_ + (at_ + i) * frame_stride_;
      for (int c = 0; c < channels_; ++c)
        out[i * channels_ + c] = frame[c * channel_stride_];
    }
    at_ += n;
    return n;
  }
  void seek(std::int64_t frame) override { at_ = frame; }

 private:
  // Not owned: the caller's array is read in place on every pass.
  const double* data_;
  std::int64_t frames_;
  int channels_;
  std::int64_t frame_stride_, channel_stride_;
  std::int64_t at_ = 0;
};

// libsndfile opens a WAV file whose format chunk gives a sample rate of 0
// only to fail with an internal message; this finds that case to say so.
bool wav_rate_is_zero(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char head[4096];
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8 |
           std::uint32_t{head[at + 2]} << 16 |
           std::uint32_t{head[at + 3]} << 24;
  };
  if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return false;
  }
  for (std::size_t at = 12; at + 8 <= n;) {
    const std::uint32_t size = u32(at + 4);
    if (std::memcmp(head + at, "fmt ", 4) == 0)
      return at + 16 <= n && u32(at + 12) == 0;
    at += 8 + std::size_t{size} + (size & 1);
  }
  return false;
}

// The declared and the real size of the sound data when libsndfile found the
// file shorter than its header says (it then reads what there is, silently,
// and notes the difference in its log).
bool short_data_chunk(SNDFILE* file, std::string* what) {
  std::vector<char> log(1 << 16, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(),
             static_cast<int>(log.size()) - 1);
  static const std::regex line(
      R"((^|\n)\s*(data|SSND)\s*:\s*(\d+)\s*\(should be (\d+)\))");
  std::cmatch m;
  if (!std::regex_search(log.data(), m, line)) return false;
  if (std::stoull(m[3].str()) <= std::stoull(m[4].str())) return false;
  *what = "its " + m[2].str() + " chunk declares " + m[3].str() +
          " bytes but the file holds " + m[4].str();
  return true;
}

std::string format_name(int format) {
  std::string name;
  for (int part : {format & SF_FORMAT_TYPEMASK, format & SF_FORMAT_SUBMASK}) {
    SF_FORMAT_INFO info{};
    info.format = part;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 &&
        info.name) {
      if (!name.empty()) name += ", ";
      name += info.name;
    }
  }
  return name;
}

}  // namespace

std::unique_ptr<Source> open_sound_file(const std::string& path,
                                        const InputOptions& options,
                                        const Interrupted& interrupted,
                                        Hashing hashing) {
  if (path.empty()) fail("unreadableFile", "the sound file's name is empty");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    fail("unreadableFile",
         "cannot read " + quoted(path) + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    fail("unreadableFile", "cannot read " + quoted(path) + ": it is a folder");
  }
  if (st.st_size == 0) fail("emptyInput", quoted(path) + " is empty (0 bytes)");
  SF_INFO sf{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sf);
  if (file == nullptr) {
    if (wav_rate_is_zero(path)) {
      fail("badRate",
           quoted(path) + " has a sample rate of 0 Hz; it must be positive");
    }
    fail("unreadableFile",
         "cannot read " + quoted(path) + " as sound: " + sf_strerror(nullptr));
  }
  auto reader = std::make_unique<FileReader>(file, path);
  std::string what;
  if (short_data_chunk(file, &what)) {
    fail("truncatedFile", quoted(path) + " is truncated: " + what);
  }
  InputInfo info;
  info.name = path;
  info.format = format_name(sf.format);
  info.bytes = st.st_size;
  info.channels = sf.channels;
  info.rate = sf.samplerate;
  info.options = options;
  const int channels = sf.channels;
  auto again = [path, channels]() -> std::unique_ptr<FrameReader> {
    SF_INFO second{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &second);
    if (f == nullptr) {
      fail("unreadableFile", "cannot read " + quoted(path) +
                                 " a second time: " + sf_strerror(nullptr));
    }
    auto reader = std::make_unique<FileReader>(f, path);
    if (second.channels != channels) {
      fail("truncatedFile", quoted(path) +
                                " changed after it was opened: it has " +
                                std::to_string(second.channels) +
                                " channels, not " + std::to_string(channels));
    }
    return reader;
  };
  auto source =
      std::make_unique<MixingSource>(std::move(reader), std::move(info), again);
  source->prepare(sf.frames, interrupted, hashing);
  return source;
}

std::vector<std::string> sound_file_extensions() {
  // Other spellings of a format's extension.
  static const std::vector<std::pair<std::string, std::vector<std::string>>>
      aliases = {{"wav", {"wave"}},       {"aiff", {"aif", "aifc"}},
                 {"au", {"snd"}},         {"oga", {"ogg", "opus"}},
                 {"m1a", {"mp3", "mp2"}}, {"nist", {"sph"}}};
  std::vector<std::string> out;
  auto add = [&](const std::string& ext) {
    if (std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
  };
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int k = 0; k < count; ++k) {
    SF_FORMAT_INFO info{};
    info.format = k;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 ||
        !info.extension) {
      continue;
    }
    std::string ext = info.extension;
    for (char& c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "raw" || ext == "mat")
      continue;  // no header of its own; Octave's data files
    add(ext);
    for (const auto& [name, others] : aliases) {
      if (name == ext)
        for (const std::string& other : others) add(other);
    }
  }
  return out;
}

std::unique_ptr<Source> memory_source(const double* data, std::int64_t frames,
                                      int channels, std::int64_t frame_stride,
                                      std::int64_t channel_stride, double rate,
                                      const InputOptions& options,
                                      const std::string& name,
                                      const Interrupted& interrupted,
                                      Hashing hashing) {
  InputInfo info;
  info.name = name;
  info.format = "memory";
  info.bytes = frames > 0 && channels > 0 ? 8 * frames * channels : 0;
  info.channels = channels;
  info.rate = rate;
  info.options = options;
  auto reader = [=]() -> std::unique_ptr<FrameReader> {
    return std::make_unique<MemoryReader>(data, frames, channels, frame_stride,
                                          channel_stride);
  };
  auto source =
      std::make_unique<MixingSource>(reader(), std::move(info), reader);
  source->prepare(frames, interrupted, hashing);
  return source;
}

}  // namespace earstage::engine
