// One run of a chain as a host asks for it: the chain (its JSON text, or a
// file that holds it), the input (a sound file, or samples in the host's
// memory), where the taps go (memory, a new result folder, or a folder to
// resume) and the options. Every host turns its own values into a request
// and the outcome back into its values; every check is made here, once, in
// this order: the options, the chain, the input, the chain at the input's
// rate, the output. So every refusal comes before any output is written.
#ifndef EARSTAGE_ENGINE_CALL_H
#define EARSTAGE_ENGINE_CALL_H

#include <cstdint>
#include <memory>
#include <string>

#include "engine/chain.h"
#include "engine/output.h"
#include "engine/run.h"
#include "engine/source.h"

namespace earstage::engine {

struct ChainRequest {
  std::string chain;  // the JSON text (it starts with '{'), or a file's name
  // The input: the sound file `file` when `from_file`, or else `frames` x
  // `channels` samples in memory, element (i, c) at data[i * frame_stride +
  // c * channel_stride], at `rate` Hz, named `name` in the result.
  bool from_file = false;
  std::string file;
  const double* data = nullptr;
  std::int64_t frames = 0;
  int channels = 0;
  std::int64_t frame_stride = 0, channel_stride = 0;
  double rate = 0;
  std::string name = "memory";
  // The output: in memory when `folder` is empty; a new result folder, or
  // the folder to continue when `resume`.
  std::string folder;
  bool resume = false;
  // The taps in memory: row by row, or column by column (as the host's
  // arrays hold them).
  Order order = Order::rows;
  RunOptions options;
  FolderOptions folder_options;
};

struct ChainOutcome {
  std::unique_ptr<Chain> chain;
  std::unique_ptr<Plan> plan;
  InputInfo input;
  std::unique_ptr<MemoryOutput> memory;  // the taps, when kept in memory
  std::string folder;                    // or the result folder
  RunStats stats;
  int threads = 1;
  std::int64_t block = 0;
};

// The chain's text: `chain` itself when its first character other than a
// blank is '{', else the content of the file it names (refused with
// earstage_chain:unreadableFile, naming it, when it cannot be read).
std::string chain_text(const std::string& chain);

// Runs the request (see above). The refusals are those of run.h's
// check_options, parse_chain, open_sound_file and memory_source, bind (a
// rate a stage refuses names the input), ResultFolder and the run itself.
// An interrupt (hooks.interrupted()) ends the run after a commit, with
// stats.interrupted set (and input.samples_sha256 empty when the taps were
// kept in memory); one while the input is first read, or while its hash is
// awaited, ends the call with the Error earstage_chain:interrupted, before
// any output is written.
std::unique_ptr<ChainOutcome> run_request(const ChainRequest& request,
                                          RunHooks& hooks);

}  // namespace earstage::engine

#endif
