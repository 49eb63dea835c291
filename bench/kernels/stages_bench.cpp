// The other stages: adaptloop_multi and deadtime in every form; adaptloop and
// levelchirp (one channel, so their channel count is the number of calls),
// logtrack (and its run for output 2 alone, on one thread) and softsat as
// they are.
#include "bench/kernels/bench.h"
#include "kernels/adaptloop.h"
#include "kernels/deadtime.h"
#include "kernels/levelchirp.h"
#include "kernels/logtrack.h"
#include "kernels/softsat.h"

namespace earstage::bench {
namespace {

// Callers allocate and fill their buffers before calling this, so that only run() is timed. One
// run() must cover all samples x channels of the shape, since per_element() divides by that
// product.
template <class Run>
void timed(benchmark::State& state, Shape s, Run run) {
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  per_element(state, s);
}

void register_stages() {
  add_forms("adaptloop_multi", [](benchmark::State& st, Shape s, Form form) {
    const std::vector<double> x = uniform(s.elements(), 4, 0, 2);
    std::vector<double> y(s.elements());
    timed(st, s, [&] {
      adaptloop_multi_process(form, x.data(), s.samples, s.channels, 0.999,
                              y.data());
    });
  });
  add_forms("deadtime", [](benchmark::State& st, Shape s, Form form) {
    const std::vector<double> x = uniform(s.elements(), 5, 0, 0.05);
    std::vector<double> y(s.elements());
    timed(st, s, [&] {
      deadtime_process(form, x.data(), 44100.0, s.samples, s.channels,
                       y.data());
    });
  });
  add("adaptloop", [](benchmark::State& st, Shape s) {
    const std::vector<double> x = uniform(s.samples, 4, 0, 2);
    std::vector<double> y(s.samples);
    double final_state = 0.0;
    timed(st, s, [&] {
      // The kernel takes one channel, so calling it once per channel gives the work that
      // per_element() counts. Input and output are the same buffers each time, so the memory
      // touched stays at one channel's length however many calls are made.
      for (int c = 0; c < s.channels; ++c) {
        adaptloop_process(x.data(), s.samples, 0.999, 1.0, y.data(),
                          &final_state);
      }
    });
  });
  add("levelchirp", [](benchmark::State& st, Shape s) {
    const std::vector<double> x = uniform(s.samples, 6, -1, 1);
    std::vector<double> y(s.samples), level(s.samples);
    timed(st, s, [&] {
      // Each call gets its own third argument, from 500 for the first channel to 500 + 30 * 255 =
      // 8150 for the last of 256, while the input and both output buffers are reused.
      for (int c = 0; c < s.channels; ++c) {
        levelchirp_process(x.data(), s.samples, 500.0 + 30.0 * c, 44100.0,
                           y.data(), level.data());
      }
    });
  });
  // The explicit list at the end replaces the default of add_forms(), so no avx2 entry is
  // registered even where that form is available.
  add_forms("logtrack",
            [](benchmark::State& st, Shape s, Form form) {
              const std::vector<double> x = logtrack_input(s);
              std::vector<double> y(s.elements()), v(s.elements());
              timed(st, s, [&] {
                logtrack_process(form, x.data(), 44100.0, s.samples, s.channels,
                                 y.data(), v.data());
              });
            },
            {Form::reference, Form::baseline});
  // Output 2 alone, as a chain that reads nothing of output 1 needs it: one
  // run without the powers of 10.
  add("logtrack_adapted_only", [](benchmark::State& st, Shape s) {
    const std::vector<double> x = logtrack_input(s);
    // p and q hold one state value per channel. StateArrays keeps only pointers to them, so both
    // vectors must outlive state and must not be resized.
    std::vector<double> v(s.elements()), p(s.channels), q(s.channels);
    const LogtrackCoeffs coeffs = logtrack_design(44100.0);
    const StateArrays state{{p.data(), q.data()}};
    timed(st, s, [&] {
      // Called within the timed run so that each iteration begins from the start state instead of
      // continuing from where the last one ended; its cost is therefore counted, unlike that of
      // logtrack_design().
      logtrack_start(coeffs, state, s.channels);
      logtrack_run(best_form(), coeffs, state, x.data(), s.samples, s.channels,
                   nullptr, v.data());
    });
  });
  add("softsat", [](benchmark::State& st, Shape s) {
    // The same seed and range as bound/libm_softsat uses, so the stage and its bound see identical
    // samples; change them together.
    const std::vector<double> x = uniform(s.elements(), 8, -3, 3);
    std::vector<double> y(s.elements());
    timed(st, s,
          [&] { softsat_process(x.data(), s.samples, s.channels, y.data()); });
  });
}

Suite suite(register_stages);

}  // namespace
}  // namespace earstage::bench
