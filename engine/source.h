// The engine's input: a mono signal read block by block, from a sound file
// through libsndfile or from an array in memory, with its channels averaged
// or one picked and, on request, scaled to a level in dB SPL.
//
// Mixing and scaling, in this order of operations for every frame:
//   mono  = ((0 + x_1) + x_2 + ... + x_C) / C     (channels averaged), or x_k;
//   rms   = sqrt ((0 + mono_1^2 + ... + mono_N^2) / N)   over the whole signal;
//   out   = ((mono * 20e-6) * 10^(level / 20)) / rms     (when a level is set).
// This is what `mean (x, 2)` and
// `x * p0 * 10 ^ (level / 20) / sqrt (mean (x .^ 2))` give in Octave, so the
// samples are those of the demo, bit for bit.
//
// Opening a source reads it once in full (in bounded memory) for its frame
// count and the rms, so every refusal comes before the caller writes any
// output; a second reading beside it, on a thread of its own, hashes the
// samples, which the caller may leave to finish beside its run.
#ifndef EARSTAGE_ENGINE_SOURCE_H
#define EARSTAGE_ENGINE_SOURCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace earstage::engine {

// How a source's channels become the mono signal and its level.
struct InputOptions {
  int channel = 0;  // 0: average every channel; k >= 1: channel k
  std::optional<double> level_db_spl;  // scale to this rms level, re 20 uPa
};

// What a source is, as the result's manifest records it.
struct InputInfo {
  std::string name;    // the path as given, or the caller's name for an array
  std::string format;  // e.g. "WAV PCM 16-bit"; "memory" for an array
  std::int64_t bytes =
      0;  // the file's size; 8 * frames * channels for an array
  std::int64_t frames = 0;  // samples of the mono signal
  int channels = 0;         // channels before mixing
  double rate = 0;          // Hz
  // SHA-256 of the decoded samples before mixing and scaling: every frame's
  // channels in order, each as an IEEE-754 double, little-endian. A file and
  // an array holding the same samples give the same hash. Empty in a
  // source's info() until Source::samples_sha256 has returned it.
  std::string samples_sha256;
  InputOptions options;
  double rms = 0;  // of the mono signal before scaling
};

// Asked now and then while a source is opened (its whole first pass takes
// seconds for an hour of sound): true ends the opening with the Error
// "earstage_chain:interrupted". An empty one is never asked.
using Interrupted = std::function<bool()>;

// When the hash of a source's samples is ready: before the opening returns
// (info() holds it), or when Source::samples_sha256 is first asked for it,
// its thread having gone on beside whatever the caller did meanwhile.
enum class Hashing { at_open, later };

// A mono signal read forward in blocks.
class Source {
 public:
  virtual ~Source() = default;
  virtual const InputInfo& info() const = 0;
  // Waits for the hash of the samples (see InputInfo), asking `interrupted`
  // about every 0.05 s as it waits, and returns it; info().samples_sha256
  // holds it from then on. Throws the Error that the hash's reading met
  // (the file changed since it was opened, or could not be read again), or
  // "earstage_chain:interrupted".
  virtual const std::string& samples_sha256(
      const Interrupted& interrupted = {}) = 0;
  // Writes the next min(n, frames left) samples to `out` and returns their
  // count, 0 at the end. Throws Error when the file can no longer be read as
  // it was when opened.
  virtual std::int64_t read(double* out, std::int64_t n) = 0;
  // The same frames as read() before mixing and scaling: min(n, frames
  // left) frames of info().channels doubles each, interleaved, to `out`,
  // with the same checks. A reader of the sound as it is (all its channels)
  // calls this instead of read(); both move the same position.
  virtual std::int64_t read_frames(double* out, std::int64_t n) = 0;
  // Moves to frame `frame` (0 <= frame <= frames), e.g. to resume a run.
  virtual void seek(std::int64_t frame) = 0;
  // The next frame that read() returns.
  virtual std::int64_t position() const = 0;
};

// Opens a sound file in any format that libsndfile reads. Refusals (Error
// identifiers, each message naming the file):
//   earstage_chain:unreadableFile  missing, unreadable, or a format not known
//   earstage_chain:emptyInput      no samples
//   earstage_chain:truncatedFile   a header that declares more data than the
//                                  file holds, or data that ends early
//   earstage_chain:badRate         a sample rate that is not positive
//   earstage_chain:noSuchChannel   options.channel beyond the file's channels
//   earstage_chain:silentInput     a level requested for a signal whose rms is
//   0 earstage_chain:cannotScale     a level requested and the rms not finite
//   earstage_chain:badOption       a negative channel, a level not finite
std::unique_ptr<Source> open_sound_file(const std::string& path,
                                        const InputOptions& options,
                                        const Interrupted& interrupted = {},
                                        Hashing hashing = Hashing::at_open);

// A source over `frames` x `channels` doubles in the caller's memory, element
// (frame i, channel c) at data[i * frame_stride + c * channel_stride] (so a
// column-major Octave matrix has frame_stride 1 and channel_stride frames; a
// C-ordered numpy array has channel_stride 1 and frame_stride channels). The
// memory must stay unchanged while the source lives. `rate` must be positive
// and finite. Refusals as for files, the file's name being `name`.
std::unique_ptr<Source> memory_source(const double* data, std::int64_t frames,
                                      int channels, std::int64_t frame_stride,
                                      std::int64_t channel_stride, double rate,
                                      const InputOptions& options,
                                      const std::string& name = "memory",
                                      const Interrupted& interrupted = {},
                                      Hashing hashing = Hashing::at_open);

// The file name extensions (lower case, without the dot) of the formats that
// libsndfile reads by their header alone, as it names them ("wav", "flac",
// "aiff", "oga", ...), with the usual other spellings of the same formats
// ("aif", "ogg", "opus", ...). Headerless raw data and MAT files are not
// among them.
std::vector<std::string> sound_file_extensions();

}  // namespace earstage::engine

#endif
