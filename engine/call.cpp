/*
 * Carries a host's request through to its outcome. The chain's text becomes a Chain, the opened
 * input supplies the sample rate, the two are bound into a Plan, and a Runner then drives the
 * source into one output, either memory or a result folder. Each step stores what it yields in the
 * outcome, and later steps read it from there.
 */
#include "engine/call.h"

#include "engine/error.h"
#include "engine/files.h"

namespace earstage::engine {

std::string chain_text(const std::string& chain) {
  // Text with blanks before its '{' is returned whole, blanks included. A string of blanks alone
  // is not empty, so it goes on to read_file as a file name.
  const std::size_t first = chain.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && chain[first] == '{') return chain;
  if (chain.empty())
    fail("badChain",
         "the chain is empty: give its JSON text or a file that holds it");
  return read_file(chain, "earstage_chain:unreadableFile");
}

std::unique_ptr<ChainOutcome> run_request(const ChainRequest& r,
                                          RunHooks& hooks) {
  check_options(r.options);
  auto out = std::make_unique<ChainOutcome>();
  // The Plan keeps pointers to this Chain's stages and taps, so the outcome owns both and the
  // Chain stays at one heap address.
  out->chain = std::make_unique<Chain>(parse_chain(chain_text(r.chain)));
  const Chain& chain = *out->chain;
  const Interrupted interrupted = [&hooks] { return hooks.interrupted(); };
  std::unique_ptr<Source> source =
      r.from_file
          ? open_sound_file(r.file, chain.input, interrupted, Hashing::later)
          : memory_source(r.data, r.frames, r.channels, r.frame_stride,
                          r.channel_stride, r.rate, chain.input, r.name,
                          interrupted, Hashing::later);
  out->input = source->info();
  try {
    out->plan = std::make_unique<Plan>(bind(chain, out->input.rate));
  } catch (const Error& e) {
    // A rate that a stage refuses is the input's: the message names it.
    if (e.id() != "earstage_chain:sampleRateTooLow") throw;
    // The identifier is kept and only the message gains the input's name.
    throw Error(e.id(), "'" + out->input.name + "': " + e.what());
  }
  const Plan& plan = *out->plan;
  std::unique_ptr<Output> output;
  if (r.folder.empty()) {
    if (r.resume)
      fail("badOption", "'resume' needs a result folder to continue");
    out->memory =
        std::make_unique<MemoryOutput>(plan, out->input.frames, r.order);
  } else {
    // A result folder's manifest names the samples from the start.
    out->input.samples_sha256 = source->samples_sha256(interrupted);
    output = r.resume ? ResultFolder::resume(r.folder, chain, plan, out->input,
                                             r.folder_options)
                      : ResultFolder::create(r.folder, chain, plan, out->input,
                                             r.folder_options);
    out->folder = r.folder;
  }
  Runner runner(plan, r.options);
  out->threads = runner.threads();
  out->block = runner.block();
  // Exactly one of output and out->memory is set by now, depending on the branch taken above.
  out->stats =
      run_chain(runner, *source, output ? *output : *out->memory, hooks);
  // The hash of the samples went on beside the run; an interrupted run
  // leaves it.
  if (!out->stats.interrupted)
    out->input.samples_sha256 = source->samples_sha256(interrupted);
  return out;
}

}  // namespace earstage::engine
