// A test-only command for the tests in Octave, Python and C++:
//   testtool phasorbank FS FLOW FHIGH CHANNELS ORDER
//       prints every channel's fc, b (re im) and a (re im, ...), %.17g
//   testtool source FILE CHANNEL LEVEL OUT.npy
//       reads FILE as the engine does (CHANNEL 0 averages, LEVEL "none" or dB
//       SPL), writes the mono signal to OUT.npy and prints the input's facts
//   testtool run CHAIN.json FOLDER [--samples N] [--fs FS] [--block N]
//                [--resume] [--crash-after K] [--sleep MS] [--no-sync]
//                [--when-due]
//       a run with stand-ins for the stages (below) into a result folder;
//       --crash-after K pushes half of block K + 1 after K commits and ends
//       the process at once, as a crash would. It commits after every block,
//       or with --when-due only when the folder says a commit is due.
//   testtool canonical CHAIN.json
//       prints the chain's canonical text
//   testtool sha256 FILE
//   testtool damage FOLDER TABLE.json INDEX
//       damages the result folder FOLDER as case INDEX (from 0) of the table
//       of damaged results says: a manifest field set ("set" a JSON pointer,
//       "to" its value, or "raw" text in its place: "deep" for arrays nested
//       too deep) or removed ("remove"), the manifest's text replaced
//       ("text"), or the folder's "file" made a "link" (the file moved to
//       FOLDER.outside/, a symbolic link to it in its place), a "folder", a
//       "fifo", "cut" to one value after its header or "grow"n by one value
//   testtool read FOLDER
//       reads FOLDER's manifest as the readers do; prints its text
//   testtool refusal-files DIR
//       makes in DIR the files that the chain's refusal table names: a WAV
//       at 8000 Hz (low.wav), one at 20000 Hz (good.wav), a silent one
//       (silent.wav), a WAV cut short (cut.wav), one whose rate is 0
//       (rate0.wav), an empty file (empty.wav), text (text.wav) and a folder
//       holding a file (occupied/)
//
// The stand-in stages: the input is x(i) = (7 i mod 101) - 50; output k of the
// stage at position s has, in channel c, the running sum of x up to sample i
// plus 1000 k + c, the running sum being the stage's carried state
// ("stage/ID/sum"). Every value is an integer, so a reader can recompute
// every tap, reductions included, exactly.
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/chain.h"
#include "engine/error.h"
#include "engine/files.h"
#include "engine/output.h"
#include "engine/phasorbank.h"
#include "engine/sha256.h"
#include "engine/source.h"

using namespace earstage::engine;

namespace {

int phasorbank_command(char** argv) {
  const PhasorBank b =
      phasorbank(std::atof(argv[0]), std::atof(argv[1]), std::atof(argv[2]),
                 std::atoi(argv[3]), std::atoi(argv[4]));
  for (int c = 0; c < b.channels; ++c) {
    std::printf("%.17g %.17g %.17g", b.fc[c], b.num_re[c], b.num_im[c]);
    for (int k = 0; k <= b.order; ++k) {
      std::printf(" %.17g %.17g", b.den_re[c + k * b.channels],
                  b.den_im[c + k * b.channels]);
    }
    std::printf("\n");
  }
  return 0;
}

int source_command(char** argv) {
  InputOptions o;
  o.channel = std::atoi(argv[1]);
  if (std::strcmp(argv[2], "none") != 0) o.level_db_spl = std::atof(argv[2]);
  auto source = open_sound_file(argv[0], o);
  const InputInfo& info = source->info();
  NpyWriter out = NpyWriter::create(argv[3], 1);
  std::vector<double> block(1000);
  for (std::int64_t n; (n = source->read(block.data(), 1000)) > 0;)
    out.append(block.data(), n);
  out.write_shape();
  std::printf(
      "frames %lld\nchannels %d\nrate %.17g\nrms %.17g\nsha256 %s\nformat %s\n",
      static_cast<long long>(info.frames), info.channels, info.rate, info.rms,
      info.samples_sha256.c_str(), info.format.c_str());
  return 0;
}

int run_command(int argc, char** argv) {
  std::int64_t samples = 10000, block = 1000;
  double fs = 1000;
  bool resume = false, sync = true, when_due = false;
  int crash_after = -1, sleep_ms = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--samples")
      samples = std::atoll(argv[++i]);
    else if (a == "--fs")
      fs = std::atof(argv[++i]);
    else if (a == "--block")
      block = std::atoll(argv[++i]);
    else if (a == "--resume")
      resume = true;
    else if (a == "--no-sync")
      sync = false;
    else if (a == "--when-due")
      when_due = true;
    else if (a == "--crash-after")
      crash_after = std::atoi(argv[++i]);
    else if (a == "--sleep")
      sleep_ms = std::atoi(argv[++i]);
    else
      throw std::runtime_error("unknown option " + a);
  }
  std::vector<double> x(static_cast<std::size_t>(samples));
  for (std::int64_t i = 0; i < samples; ++i)
    x[i] = static_cast<double>((7 * i) % 101 - 50);
  const Chain chain =
      parse_chain(read_file(argv[0], "earstage_chain:badChain"));
  InputOptions o = chain.input;
  auto source =
      memory_source(x.data(), samples, 1, 1, samples, fs, o, "synthetic");
  const Plan plan = bind(chain, fs);
  FolderOptions fo;
  fo.durable = sync;
  std::unique_ptr<ResultFolder> out =
      resume ? ResultFolder::resume(argv[1], chain, plan, source->info(), fo)
             : ResultFolder::create(argv[1], chain, plan, source->info(), fo);
  if (out->complete()) return 0;
  std::vector<double> sums(plan.stages.size(), 0.0);
  const Checkpoint& start = out->resume_point();
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    if (const NamedArray* a =
            start.find("stage/" + plan.stages[s].stage->id + "/sum"))
      sums[s] = a->values[0];
  }
  source->seek(start.samples_done);
  std::vector<double> in(static_cast<std::size_t>(block));
  int commits = 0;
  for (std::int64_t n; (n = source->read(in.data(), block)) > 0;) {
    const std::int64_t rows = commits == crash_after ? n / 2 : n;
    for (int t = 0; t < out->tap_count(); ++t) {
      const Port p = plan.taps[t].tap->of;
      const int nc = plan.taps[t].channels;
      std::vector<double> y(static_cast<std::size_t>(rows * nc));
      double sum = p.stage < 0 ? 0 : sums[p.stage];
      for (std::int64_t i = 0; i < rows; ++i) {
        sum += in[i];
        for (int c = 0; c < nc; ++c)
          y[i + c * rows] = (p.stage < 0 ? in[i] : sum + 1000.0 * p.output + c);
      }
      out->tap(t).push({y.data(), rows, nc, rows});
    }
    if (commits == crash_after) _exit(3);
    Checkpoint states;
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
      for (std::int64_t i = 0; i < n; ++i) sums[s] += in[i];
      states.set("stage/" + plan.stages[s].stage->id + "/sum", {1}, {sums[s]});
    }
    if (!when_due || out->commit_due()) out->commit(source->position(), states);
    ++commits;
    if (sleep_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  }
  out->finish(source->position());
  return 0;
}

void write_wav(const std::string& path, int rate,
               const std::vector<double>& x) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path);
  sf_writef_double(f, x.data(), static_cast<sf_count_t>(x.size()));
  sf_close(f);
}

int refusal_files(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  std::vector<double> tone(4000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.25 * std::sin(0.05 * static_cast<double>(i));
  write_wav(dir + "/low.wav", 8000, tone);
  write_wav(dir + "/good.wav", 20000, tone);
  write_wav(dir + "/silent.wav", 20000, std::vector<double>(1000, 0.0));
  const std::string wav = read_file(dir + "/good.wav", "error");
  const std::size_t data = wav.find("data"), fmt = wav.find("fmt ");
  std::ofstream(dir + "/cut.wav", std::ios::binary)
      << wav.substr(0, data + 8 + 1000);
  std::string rate0 = wav;
  rate0.replace(fmt + 12, 4, std::string(4, '\0'));
  std::ofstream(dir + "/rate0.wav", std::ios::binary) << rate0;
  std::ofstream(dir + "/empty.wav", std::ios::binary);
  std::ofstream(dir + "/text.wav") << "not a sound at all\n";
  ::mkdir((dir + "/occupied").c_str(), 0755);
  std::ofstream(dir + "/occupied/notes.txt") << "a file\n";
  return 0;
}

int damage_command(const std::string& folder, const std::string& table,
                   int index) {
  using json = nlohmann::json;
  const json c = json::parse(read_file(table, "error")).at(index);
  const std::string manifest = folder + "/manifest.json";
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  if (c.contains("text")) {
    write(manifest, c["text"].get<std::string>());
  } else if (c.contains("set") || c.contains("remove")) {
    json m = json::parse(read_file(manifest, "error"));
    if (c.contains("remove")) {
      const json::json_pointer at(c["remove"].get<std::string>());
      m[at.parent_pointer()].erase(at.back());
    } else {
      m[json::json_pointer(c["set"].get<std::string>())] =
          c.contains("raw") ? json("@raw@") : c["to"];
    }
    std::string text = m.dump(1);
    if (c.contains("raw")) {
      std::string raw = c["raw"].get<std::string>();
      if (raw == "deep") raw = std::string(200, '[') + std::string(200, ']');
      text.replace(text.find("\"@raw@\""), 7, raw);
    }
    write(manifest, text);
  } else {
    const std::string name = c.at("file").get<std::string>();
    const std::string path = folder + "/" + name,
                      make = c.at("make").get<std::string>();
    if (make == "link") {
      const std::string outside = folder + ".outside";
      ::mkdir(outside.c_str(), 0755);
      if (std::rename(path.c_str(), (outside + "/" + name).c_str()) != 0 ||
          ::symlink((outside + "/" + name).c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot link " + path);
      }
    } else if (make == "folder" || make == "fifo") {
      std::remove(path.c_str());
      const int made = make == "folder" ? ::mkdir(path.c_str(), 0755)
                                        : ::mkfifo(path.c_str(), 0644);
      if (made != 0) throw std::runtime_error("cannot make " + path);
    } else if (make == "cut") {
      write(path, read_file(path, "error").substr(0, kNpyHeaderBytes + 8));
    } else if (make == "grow") {
      write(path, read_file(path, "error") + std::string(8, '\0'));
    } else {
      throw std::runtime_error("unknown damage " + make);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "phasorbank" && argc == 7)
      return phasorbank_command(argv + 2);
    if (command == "source" && argc == 6) return source_command(argv + 2);
    if (command == "run" && argc >= 4) return run_command(argc - 2, argv + 2);
    if (command == "canonical" && argc == 3) {
      std::printf("%s\n",
                  parse_chain(read_file(argv[2], "earstage_chain:badChain"))
                      .canonical()
                      .c_str());
      return 0;
    }
    if (command == "refusal-files" && argc == 3) return refusal_files(argv[2]);
    if (command == "damage" && argc == 5)
      return damage_command(argv[2], argv[3], std::atoi(argv[4]));
    if (command == "read" && argc == 3) {
      std::printf("%s",
                  read_manifest(argv[2], ManifestReader::read).text.c_str());
      return 0;
    }
    if (command == "sha256" && argc == 3) {
      std::printf("%s\n", sha256_file(argv[2]).c_str());
      return 0;
    }
    std::fprintf(stderr, "usage: see the head of testtool.cpp\n");
    return 2;
  } catch (const Error& e) {
    std::fprintf(stderr, "%s: %s\n", e.id().c_str(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
