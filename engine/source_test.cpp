/*
 * Tests the file and memory sources against each other and against values worked out here,
 * comparing samples bit for bit where the format is lossless. The helpers at the top write sound
 * files into a temporary folder and read a source back in blocks of a chosen size. The refusal
 * tests damage the header or the length of sound files written just before, then check the
 * identifier and part of the message of the Error that opening them throws. The last tests compare
 * the hash of the samples with one built from their bytes, and interrupt the wait for it.
 */
#include "engine/source.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/sha256.h"

namespace earstage::engine {
namespace {

// Creates the folder on the way and ignores the result of mkdir, so a folder left by an earlier
// call does no harm.
std::string temp_path(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "/engine_source_test";
  ::mkdir(dir.c_str(), 0755);
  return dir + "/" + name;
}

// Interleaved frames on the grid of 8-bit PCM (k / 128), which every PCM
// width and both float forms hold exactly.
std::vector<double> grid_noise(std::int64_t frames, int channels,
                               unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<double> x(static_cast<std::size_t>(frames * channels));
  // The unsigned subtraction wraps and the cast to int brings the negative values back: a
  // remainder of 0 gives -128 and so -1.0, 255 gives 127 and so 0.9921875.
  for (double& v : x) v = static_cast<int>(rng() % 256 - 128) / 128.0;
  return x;
}

// Writes full-scale values (as reading gives them back: integers over 2^(bits
// - 1)); libsndfile's normalised writing scales by 2^(bits - 1) - 1 instead,
// so the integers are written as they are.
void write_sound(const std::string& path, int format, int rate, int channels,
                 const std::vector<double>& frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // ASSERT_NE needs a function that returns void and leaves only this one, so the calling test
  // goes on after a failed open.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // Stays 1 for the float, double and Vorbis forms, whose values are written without scaling here.
  double full = 1;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
      full = 128;
      break;
    case SF_FORMAT_PCM_16:
      full = 32768;
      break;
    case SF_FORMAT_PCM_24:
      full = 8388608;
      break;
    case SF_FORMAT_PCM_32:
      full = 2147483648.0;
      break;
  }
  std::vector<double> raw = frames;
  // With normalising off, 0.5 in a 16-bit form goes out as 16384 and reads back as 16384 / 32768 =
  // 0.5; with it on, 0.5 * 32767 is no integer and the bits would change.
  if (full != 1) {
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    for (double& v : raw) v *= full;
  }
  sf_writef_double(f, raw.data(),
                   static_cast<sf_count_t>(raw.size() / channels));
  // Closing completes the file, so a caller may open it or take its bytes as soon as this returns.
  sf_close(f);
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put_bytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before the caller opens the path.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads from the current position to the end, taking a count of 0 as the end; `block` must be
// positive, or nothing is read.
std::vector<double> read_all(Source& s, std::int64_t block) {
  std::vector<double> out, buf(static_cast<std::size_t>(block));
  for (std::int64_t n; (n = s.read(buf.data(), block)) > 0;)
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  return out;
}

// Compares bytes rather than values, so +0 and -0 differ and equal NaN patterns match. The test
// for empty vectors keeps a null data() away from memcmp.
bool bits_equal(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), 8 * a.size()) == 0);
}

// Every lossless form gives the samples it holds: the same samples, hash and
// mono signal as the same frames in memory.
TEST(SoundFile, EveryLosslessFormReadsAsTheSamplesInMemory) {
  const struct {
    const char* name;
    int format;
  } forms[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
      {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
  };
  // No multiple of the block sizes used below, so each reading ends with a short block: 4096
  // leaves 1815 frames, 999 leaves 17 and 5000 leaves 7.
  const std::int64_t frames = 10007;
  const std::vector<double> x = grid_noise(frames, 3, 5);
  for (const auto& form : forms) {
    const std::string path = temp_path(form.name);
    write_sound(path, form.format, 22050, 3, x);
    // Averaging, one picked channel and averaging at a level take different paths to the mono
    // signal; the hash must match in all three, being taken before them.
    for (const InputOptions& o :
         {InputOptions{0, {}}, InputOptions{2, {}}, InputOptions{0, 70.0}}) {
      auto file = open_sound_file(path, o);
      auto memory = memory_source(x.data(), frames, 3, 3, 1, 22050, o);
      const InputInfo& info = file->info();
      EXPECT_EQ(info.frames, frames) << form.name;
      EXPECT_EQ(info.channels, 3);
      EXPECT_EQ(info.rate, 22050);
      EXPECT_EQ(info.samples_sha256, memory->info().samples_sha256)
          << form.name;
      // The two sides read in blocks of different sizes, so this also shows that the samples do
      // not depend on how the reading is cut up.
      EXPECT_TRUE(bits_equal(read_all(*file, 4096), read_all(*memory, 999)))
          << form.name;
    }
    // Every channel as it is, in pieces that straddle the reader's chunks.
    auto file = open_sound_file(path, {});
    // Has room for one frame more than expected, so a frame too many shows up as a wrong size
    // below. The calls return 5000, 5000, 7 and then 0 frames.
    std::vector<double> frames_read(x.size() + 3);
    std::int64_t done = 0;
    for (std::int64_t n;
         (n = file->read_frames(frames_read.data() + 3 * done, 5000)) > 0;)
      done += n;
    frames_read.resize(3 * static_cast<std::size_t>(done));
    EXPECT_TRUE(bits_equal(frames_read, x)) << form.name;
  }
}

TEST(SoundFile, LossyOggIsRead) {
  const std::string path = temp_path("tone.ogg");
  // One second of a 440 Hz tone holds whole cycles, so its rms is 0.5 / sqrt (2), about 0.354.
  // Vorbis does not keep the samples exactly, hence the tolerance; the frame count must still be
  // exact.
  std::vector<double> x(48000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.5 * std::sin(2 * M_PI * 440 * i / 48000.0);
  write_sound(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, x);
  auto s = open_sound_file(path, {});
  EXPECT_EQ(s->info().frames, 48000);
  EXPECT_NEAR(s->info().rms, 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(read_all(*s, 1000).size(), 48000u);
}

// Column-major in memory, as Octave holds a matrix; channel picked, channels
// averaged in order from 0, the level as the demo scales it.
TEST(MemorySource, MixesPicksAndScalesAsTheDemo) {
  const std::int64_t n = 5;
  const double x[] = {0.1, -0.5, 0.0,  -0.0, 3.0,    // channel 1
                      0.2, 0.25, 1e-3, -0.0, -1.0};  // channel 2
  // Frame stride 1 and channel stride n put channel 2 of frame i at x[i + 5]. Blocks of 3 split
  // the five frames into 3 and 2.
  const auto mono = read_all(*memory_source(x, n, 2, 1, n, 8000, {0, {}}), 3);
  const auto second = read_all(*memory_source(x, n, 2, 1, n, 8000, {2, {}}), 3);
  for (int i = 0; i < n; ++i) {
    // Exact equality holds only if the source adds the channels in this order, starting from 0,
    // and divides last.
    EXPECT_EQ(mono[i], ((0.0 + x[i]) + x[i + n]) / 2);
    EXPECT_EQ(second[i], x[i + n]);
  }
  // EXPECT_EQ takes -0 and +0 as equal, so the sign needs a check of its own.
  EXPECT_FALSE(
      std::signbit(mono[3]));  // (0 + -0 + -0) / 2 is +0, as Octave's mean

  auto scaled = memory_source(x, n, 2, 1, n, 8000, {0, 60.0});
  const auto y = read_all(*scaled, 2);
  // Summed frame by frame from 0, as the source does, because another order could round
  // differently and fail the exact comparison of the rms.
  double squares = 0;
  for (double v : mono) squares += v * v;
  const double rms = std::sqrt(squares / n);
  EXPECT_EQ(scaled->info().rms, rms);
  double out = 0;
  for (int i = 0; i < n; ++i) {
    // Evaluated from left to right, as the source scales: multiplying the constants together first
    // could change the last bit. At 60 dB the two factors come to 20e-6 * 1000 = 0.02.
    EXPECT_EQ(y[i], mono[i] * 20e-6 * std::pow(10.0, 60.0 / 20) / rms);
    out += y[i] * y[i];
  }
  EXPECT_NEAR(std::sqrt(out / n), 20e-6 * 1000, 1e-17);
}

TEST(MemorySource, SeekContinuesWhereAReadWouldHave) {
  const std::vector<double> x = grid_noise(1000, 2, 9);
  auto s = memory_source(x.data(), 1000, 2, 2, 1, 100, {0, 80.0});
  const auto whole = read_all(*s, 1000);
  // The first reading left the position at the end, so this moves backwards. The remaining 623
  // frames come as 12 blocks of 50 and one of 23, still scaled by the rms of the whole signal, not
  // of the tail.
  s->seek(377);
  const auto tail = read_all(*s, 50);
  EXPECT_TRUE(
      bits_equal(tail, std::vector<double>(whole.begin() + 377, whole.end())));
  EXPECT_EQ(s->position(), 1000);
}

// What a failed opening or read should report: `what` only labels the case in the test's output,
// `id` must match in full.
struct Refusal {
  const char* what;
  const char* id;
  const char* says;  // part of the message
};

// Catches only Error; an exception of another type goes on to the test framework, which fails the
// test. The checks here do not stop the test, so later cases still run.
void expect_refusal(const std::function<void()>& open, const Refusal& r) {
  try {
    open();
    ADD_FAILURE() << r.what << ": opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), r.id) << r.what << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos)
        << r.what << ": " << e.what();
  }
}

TEST(SoundFile, Refusals) {
  const std::vector<double> x = grid_noise(4000, 2, 1);
  const std::string good = temp_path("good.wav");
  write_sound(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, x);
  const std::string wav = bytes_of(good);
  // In a WAV file a chunk's four-letter tag is followed by its size in 4 little-endian bytes, so
  // the size of the samples is at data + 4 and the samples start at data + 8.
  const std::size_t data = wav.find("data");
  const std::size_t fmt = wav.find("fmt ");
  // Writes the altered bytes under a name of their own and gives back the path, so the table below
  // can create its files while it is being built.
  auto variant = [&](const char* name, std::string bytes) {
    put_bytes(temp_path(name), bytes);
    return temp_path(name);
  };
  std::string huge = wav;
  // Little-endian 0x7ffffff0, which is the 2147483632 that the message must show. The length is
  // given explicitly to take exactly four bytes.
  huge.replace(data + 4, 4, std::string("\xf0\xff\xff\x7f", 4));
  std::string rate0 = wav;
  // The sample rate follows the tag, the chunk size, the format code and the channel count: 4 + 4
  // + 2 + 2 = 12 bytes.
  rate0.replace(fmt + 12, 4, std::string(4, '\0'));
  // Keeps the header up to the data chunk's size, which is then set to 0, so the file declares no
  // samples and is not taken for a truncated one.
  std::string no_data = wav.substr(0, data + 8);
  no_data.replace(data + 4, 4, std::string(4, '\0'));
  const std::string flac = temp_path("good.flac");
  write_sound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 2,
              grid_noise(40000, 2, 2));
  const std::string aiff = temp_path("good.aiff");
  write_sound(aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16000, 2, x);
  const std::string silent = temp_path("silent.wav");
  write_sound(silent, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1,
              std::vector<double>(100, 0.0));
  std::vector<double> with_nan = x;
  // Index 7 is channel 2 of frame 3 in interleaved order. One NaN makes that frame's average and
  // then the whole rms NaN; the file must be in a floating-point form to hold it.
  with_nan[7] = NAN;
  const std::string nan_file = temp_path("nan.wav");
  write_sound(nan_file, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 16000, 2, with_nan);

  const struct {
    std::string path;
    InputOptions options;
    Refusal refusal;
  } cases[] = {
      {temp_path("missing.wav"),
       {},
       {"missing", "earstage_chain:unreadableFile", "No such file"}},
      {::testing::TempDir(),
       {},
       {"a folder", "earstage_chain:unreadableFile", "folder"}},
      {variant("empty.wav", ""),
       {},
       {"0 bytes", "earstage_chain:emptyInput", "empty"}},
      {variant("text.wav", "not a sound at all, just some text\n"),
       {},
       {"unknown format", "earstage_chain:unreadableFile", "as sound"}},
      {variant("cut.wav", wav.substr(0, data + 8 + 1000)),
       {},
       {"data cut short", "earstage_chain:truncatedFile",
        "declares 16000 bytes but the file holds 1000"}},
      {variant("huge.wav", huge),
       {},
       {"declared 0x7ffffff0", "earstage_chain:truncatedFile", "2147483632"}},
      {variant("cut.flac", bytes_of(flac).substr(0, bytes_of(flac).size() / 3)),
       {},
       {"FLAC cut short", "earstage_chain:truncatedFile", "cut.flac"}},
      {variant("cut.aiff", bytes_of(aiff).substr(0, bytes_of(aiff).size() / 2)),
       {},
       {"AIFF cut short", "earstage_chain:truncatedFile", "SSND"}},
      {variant("rate0.wav", rate0),
       {},
       {"rate 0", "earstage_chain:badRate", "sample rate of 0"}},
      {variant("nodata.wav", no_data),
       {},
       {"no frames", "earstage_chain:emptyInput", "no samples"}},
      {good,
       {3, {}},
       {"channel 3 of 2", "earstage_chain:noSuchChannel", "has 2 channels"}},
      {good,
       {-1, {}},
       {"channel -1", "earstage_chain:badOption", "channel -1"}},
      {good,
       {0, INFINITY},
       {"infinite level", "earstage_chain:badOption", "finite"}},
      {silent,
       {0, 70.0},
       {"silence at a level", "earstage_chain:silentInput", "silent"}},
      {nan_file,
       {0, 70.0},
       {"NaN at a level", "earstage_chain:cannotScale", "not finite"}},
  };
  // Nothing is read from the source, so each refusal has to come from the opening itself.
  for (const auto& c : cases) {
    expect_refusal([&] { open_sound_file(c.path, c.options); }, c.refusal);
  }
  // Silence and NaN are read as they are when no level is asked for.
  EXPECT_EQ(open_sound_file(silent, {})->info().rms, 0);
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(open_sound_file(nan_file, {})->info().rms));
}

TEST(MemorySource, Refusals) {
  const double x[] = {1, 2, 3};
  expect_refusal([&] { memory_source(x, 0, 1, 1, 1, 8000, {}); },
                 {"no frames", "earstage_chain:emptyInput", "no samples"});
  expect_refusal([&] { memory_source(x, 3, 1, 1, 3, 0, {}, "signal"); },
                 {"rate 0", "earstage_chain:badRate", "0 Hz"});
  // A NaN fails every ordered comparison, so a plain test for rate <= 0 would let it through;
  // hence a case beside that of 0.
  expect_refusal([&] { memory_source(x, 3, 1, 1, 3, NAN, {}); },
                 {"rate NaN", "earstage_chain:badRate", "positive and finite"});
  expect_refusal(
      [&] {
        memory_source(x, 1, 3, 3, 1, 8000, {4, {}});
      },
      {"channel 4 of 3", "earstage_chain:noSuchChannel", "no channel 4"});
}

// A file that shrinks after it was opened fails the read, not silently.
TEST(SoundFile, AFileCutWhileReadIsRefused) {
  const std::string path = temp_path("shrinks.wav");
  write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
              grid_noise(20000, 1, 4));
  // The hash is ready when this returns, so cutting the file afterwards affects only the reads.
  // The cut leaves 5000 of the 20000 frames behind a header of 44 bytes.
  auto s = open_sound_file(path, {});
  ::truncate(path.c_str(), 44 + 2 * 5000);
  std::vector<double> buf(30000);
  expect_refusal([&] { s->read(buf.data(), 30000); },
                 {"cut while read", "earstage_chain:truncatedFile",
                  "changed after it was opened"});
  // Starts again from the first frame, so the second check does not depend on where the failed
  // read left the position.
  s->seek(0);
  expect_refusal([&] { s->read_frames(buf.data(), 30000); },
                 {"cut while read as frames", "earstage_chain:truncatedFile",
                  "changed after it was opened"});
}

// The hash of the samples is that of their bytes, frame after frame, whether
// it is awaited at the opening or later, after the source was read.
TEST(Source, TheSamplesHashIsTheirBytesAtOpenAndLater) {
  const std::int64_t frames = 50021;  // chunks and a piece of one
  const std::vector<double> x = grid_noise(frames, 2, 9);
  std::string bytes(x.size() * 8, '\0');
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &x[i], 8);
    // Shifting takes the lowest byte first whatever the machine's own byte order: 0.5, with bits
    // 0x3FE0000000000000, becomes six zero bytes, then E0 and 3F.
    for (int k = 0; k < 8; ++k)
      bytes[8 * i + k] = static_cast<char>(bits >> (8 * k));
  }
  const std::string want = sha256_hex(bytes);
  const std::string path = temp_path("hashed.wav");
  write_sound(path, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, 2, x);
  for (const Hashing when : {Hashing::at_open, Hashing::later}) {
    // One source averages and scales, the other picks channel 2, yet both must give the same hash,
    // since it covers the samples before either step.
    const std::unique_ptr<Source> sources[] = {
        open_sound_file(path, {0, 60.0}, {}, when),
        memory_source(x.data(), frames, 2, 2, 1, 8000, {2, {}}, "x", {}, when)};
    for (const auto& s : sources) {
      const bool later = when == Hashing::later;
      EXPECT_EQ(s->info().samples_sha256.empty(), later);
      // Moves the source to its end first, to show that the hash does not depend on the position
      // of the reader.
      if (later) read_all(*s, 3000);
      EXPECT_EQ(s->samples_sha256(), want) << s->info().name;
      EXPECT_EQ(s->info().samples_sha256, want);
    }
  }
}

// An interrupt while the hash is awaited ends the wait; the source dropped
// with its hash unfinished stops it.
TEST(Source, AnInterruptEndsTheWaitForTheHash) {
  const std::vector<double> x(1 << 21, 0.5);
  auto s = memory_source(x.data(), 1 << 21, 1, 1, 1 << 21, 1000, {}, "long", {},
                         Hashing::later);
  try {
    // The callback asks for the interrupt at its first call, so a normal return from the wait is a
    // failure.
    s->samples_sha256([] { return true; });
    ADD_FAILURE() << "not interrupted";
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), "earstage_chain:interrupted");
  }
  s.reset();
  // This source is destroyed at the end of the statement, without anyone having asked for its
  // hash. `x` outlives it, as the memory of a source must.
  memory_source(x.data(), 1 << 21, 1, 1, 1 << 21, 1000, {}, "long", {},
                Hashing::later);
}

}  // namespace
}  // namespace earstage::engine
