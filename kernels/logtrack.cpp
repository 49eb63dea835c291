#include "kernels/logtrack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/split.h"

namespace earstage {
namespace {

// The network's constants, as the model defines them. A sample's log level is
// ln(x) - 3.5; p is raised to it and q to the level 1 below. The sample is
// divided by the exponential of the mean of the two raised states, and the
// quotient clipped at 300 (which, as m1 + m2 >= 2 ln(x) - 8 puts the quotient
// at most e^4 for a positive sample, only a NaN quotient reaches). Output 1 is
// 0.14 * 10^(0.025 * 5.75 * (p + q)) - 0.15 of the new states.
constexpr double kLevelOffset = 3.5;
constexpr double kSecondLevelBelow = 1.0;
constexpr double kMean = 0.5;
constexpr double kClip = 300.0;
constexpr double kStateScale = 5.75;
constexpr double kExponentScale = 0.025;
constexpr double kValueGain = 0.14;
constexpr double kValueOffset = 0.15;
// The weights' constants, per second: p rises at 1 and falls at 100, q rises
// at 10 and falls at 7.5.
constexpr double kPRise = 1.0, kPFall = 100.0, kQRise = 10.0, kQFall = 7.5;

// A step looks its weights up by the comparison rather than choosing them by a
// branch: whether v lies above a state changes about every other sample of
// noise, and a mispredicted branch would throw away the library calls in
// flight. 1 - w is looked up as well; it is the same subtraction, done once
// per run.
struct Weights {
  double p[2], p_keep[2], q[2], q_keep[2];  // [0]: fall, [1]: rise
};

Weights weights_of(const LogtrackCoeffs& k) {
  return {{k.p_fall, k.p_rise},
          {1.0 - k.p_fall, 1.0 - k.p_rise},
          {k.q_fall, k.q_rise},
          {1.0 - k.q_fall, 1.0 - k.q_rise}};
}

// The log level of a sample; a zero sample gives -inf (both states stay, and
// the quotient is 0).
[[gnu::always_inline]] inline double level_of(double x) {
  return std::log(x) - kLevelOffset;
}

// A step of the network comes in two halves around the one exponential on the
// channel's recursion, so that the chunked form can take the exponentials of
// several channels one after the other. Every comparison is written so that a
// NaN operand makes it false and selects the second alternative.
//
// The first half: the level held against each state, m1 and m2, and the mean
// whose exponential divides the sample.
[[gnu::always_inline]] inline double bound(double level, double p, double q,
                                           double& m1, double& m2) {
  m1 = level >= p ? level : p;
  m2 = q >= level - kSecondLevelBelow ? q : level - kSecondLevelBelow;
  return (m1 + m2) * kMean;
}

// The second half, given that exponential: returns the adapted sample and
// advances p and q.
[[gnu::always_inline]] inline double advance(double x, double divisor,
                                             double m1, double m2,
                                             const Weights& w, double& p,
                                             double& q) {
  const double r = x / divisor;
  const double v = r < kClip ? r : kClip;
  const int rise_p = v > m1, rise_q = v > m2;
  p = w.p_keep[rise_p] * m1 + w.p[rise_p] * v;
  q = w.q_keep[rise_q] * m2 + w.q[rise_q] * v;
  return v;
}

// The exponent of the value formed from the two new states: 5.75 and then
// 0.025, one after the other (folding them into one constant would round
// differently).
[[gnu::always_inline]] inline double exponent_of(double p, double q) {
  return ((q + p) * kStateScale) * kExponentScale;
}

[[gnu::always_inline]] inline double value_of(double exponent) {
  return kValueGain * std::pow(10.0, exponent) - kValueOffset;
}

// A run's arguments, as logtrack_run takes them.
struct LogtrackArgs {
  const double* signal;
  std::ptrdiff_t samples, stride;
  int channels;
  double *value_out, *adapted_out;
  Weights w;
  double *state_p, *state_q;  // every channel's states, advanced in place
};

// Only the exponential (and the division by it) lies on each channel's
// recursion; the logarithm and the power do not (and a run without output 1
// takes no power at all). So, for a block of channels and a chunk of samples
// at a time, the levels are taken first, then the recursions run side by
// side, then the powers: three passes of independent library calls instead
// of one chain through all three. In the recursions,
// each step first bounds every channel of the block, then takes their
// exponentials one after the other (nothing between the calls, so they
// overlap), then finishes the steps.
constexpr int kBlock = 4, kChunk = 64;

struct LogtrackKernel {
  typedef LogtrackArgs Args;

  // Samples outer, channels inner, one element at a time.
  static void reference(const Args& a) {
    for (std::ptrdiff_t i = 0; i < a.samples; ++i) {
      for (int j = 0; j < a.channels; ++j) {
        const std::ptrdiff_t k = i + j * a.stride;
        double m1, m2;
        const double mean =
            bound(level_of(a.signal[k]), a.state_p[j], a.state_q[j], m1, m2);
        a.adapted_out[k] = advance(a.signal[k], std::exp(mean), m1, m2, a.w,
                                   a.state_p[j], a.state_q[j]);
        if (a.value_out)
          a.value_out[k] = value_of(exponent_of(a.state_p[j], a.state_q[j]));
      }
    }
  }

  static void baseline(const Args& a) {
    const std::ptrdiff_t n = a.samples;
    for (int c0 = 0; c0 < a.channels; c0 += kBlock) {
      const int block = std::min(kBlock, a.channels - c0);
      double p[kBlock], q[kBlock];
      const double* x[kBlock];
      double *adapted[kBlock], *value[kBlock];
      for (int b = 0; b < block; ++b) {
        p[b] = a.state_p[c0 + b];
        q[b] = a.state_q[c0 + b];
        const std::ptrdiff_t column = (c0 + b) * a.stride;
        x[b] = a.signal + column;
        adapted[b] = a.adapted_out + column;
        value[b] = a.value_out ? a.value_out + column : nullptr;
      }
      for (std::ptrdiff_t i0 = 0; i0 < n; i0 += kChunk) {
        const int chunk =
            static_cast<int>(std::min<std::ptrdiff_t>(kChunk, n - i0));
        double buffer[kBlock][kChunk];  // levels, then exponents
        for (int b = 0; b < block; ++b) {
          for (int t = 0; t < chunk; ++t) buffer[b][t] = level_of(x[b][i0 + t]);
        }
        for (int t = 0; t < chunk; ++t) {
          double m1[kBlock], m2[kBlock], divisor[kBlock];
          for (int b = 0; b < block; ++b) {
            divisor[b] = bound(buffer[b][t], p[b], q[b], m1[b], m2[b]);
          }
          for (int b = 0; b < block; ++b) divisor[b] = std::exp(divisor[b]);
          for (int b = 0; b < block; ++b) {
            adapted[b][i0 + t] = advance(x[b][i0 + t], divisor[b], m1[b], m2[b],
                                         a.w, p[b], q[b]);
            buffer[b][t] = exponent_of(p[b], q[b]);
          }
        }
        if (!a.value_out) continue;
        for (int b = 0; b < block; ++b) {
          for (int t = 0; t < chunk; ++t)
            value[b][i0 + t] = value_of(buffer[b][t]);
        }
      }
      for (int b = 0; b < block; ++b) {
        a.state_p[c0 + b] = p[b];
        a.state_q[c0 + b] = q[b];
      }
    }
  }

  // The library calls, not the arithmetic, bound this stage: one chunked form
  // serves as both lane forms.
  static void avx2(const Args& a) { baseline(a); }
};

}  // namespace

LogtrackCoeffs logtrack_design(double fs) {
  return {kPRise / fs, kPFall / fs, kQRise / fs, kQFall / fs};
}

StateLayout logtrack_state_layout(const LogtrackCoeffs&) {
  return {2, {{"state_p", 1}, {"state_q", 1}}};
}

void logtrack_start(const LogtrackCoeffs&, const StateArrays& state,
                    int channels) {
  for (int j = 0; j < channels; ++j) {
    state[kLogtrackStateP][j] = 0.0;
    state[kLogtrackStateQ][j] = 0.0;
  }
}

void logtrack_run(Form form, const LogtrackCoeffs& coeffs,
                  const StateArrays& state, const double* signal,
                  std::ptrdiff_t samples, int channels, double* value_out,
                  double* adapted_out, std::ptrdiff_t stride) {
  if (samples <= 0 || channels <= 0) return;
  const LogtrackArgs a{signal,
                       samples,
                       stride != 0 ? stride : samples,
                       channels,
                       value_out,
                       adapted_out,
                       weights_of(coeffs),
                       state[kLogtrackStateP],
                       state[kLogtrackStateQ]};
  run_form<LogtrackKernel>(form, a);
}

namespace {

// Its state is two doubles a channel. The chunked form takes kBlock channels
// a step, but its library calls bound it, not the step: a group of five
// channels (four, then one) runs nearly as fast a channel as one of four, so
// groups need not be whole blocks, and in whole channels they share the
// channels out more evenly (measured: 64 channels on 15 threads ran 20 %
// faster than in groups of whole blocks; groups of one channel each, which
// leave the exponentials one after the other, ran 70 % slower).
constexpr Split kLogtrackSplit{4000, 2, 1};

}  // namespace

bool logtrack_process(Form form, const double* signal, double fs, int samples,
                      int channels, double* value_out, double* adapted_out,
                      const Work& work) {
  if (samples <= 0) return true;
  const LogtrackCoeffs coeffs = logtrack_design(fs);
  const StateLayout layout = logtrack_state_layout(coeffs);
  const std::ptrdiff_t n = samples;
  return split_channels(
      form, channels, n, kLogtrackSplit, work,
      [&](int first, int count, Blocks& blocks) {
        TaskState state(layout, count);
        logtrack_start(coeffs, state, count);
        const double* x = signal + first * n;
        double* value = value_out + first * n;
        double* adapted = adapted_out + first * n;
        blocks.each([&](std::ptrdiff_t from, std::ptrdiff_t len) {
          logtrack_run(form, coeffs, state, x + from, len, count, value + from,
                       adapted + from, n);
        });
      });
}

bool logtrack_run_split(Form form, const LogtrackCoeffs& coeffs,
                        const StateArrays& state, const double* signal,
                        std::ptrdiff_t samples, int channels, double* value_out,
                        double* adapted_out, const Work& work) {
  if (samples <= 0) return true;
  const std::ptrdiff_t n = samples;
  return split_state(form, logtrack_state_layout(coeffs), state, channels, n,
                     kLogtrackSplit, work,
                     [&](const StateArrays& group, int first, int count,
                         std::ptrdiff_t from, std::ptrdiff_t len) {
                       const std::ptrdiff_t at = first * n + from;
                       logtrack_run(form, coeffs, group, signal + at, len,
                                    count, value_out ? value_out + at : nullptr,
                                    adapted_out + at, n);
                     });
}

}  // namespace earstage
