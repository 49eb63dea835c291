#include "kernels/logtrack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace earstage {
namespace {

// Each weight is its constant divided by fs (not a product with 1/fs), and
// none is limited: below 100 Hz p_fall exceeds 1. A step looks its weights up
// by the comparison rather than choosing them by a branch: whether v lies above
// a state changes about every other sample of noise, and a mispredicted branch
// would throw away the library calls in flight. 1 - w is looked up as well; it
// is the same subtraction, done once per call.
struct Weights {
  double p[2], p_keep[2], q[2], q_keep[2];  // [0]: fall, [1]: rise
};

Weights weights_at(double fs) {
  const double p_rise = 1.0 / fs, p_fall = 100.0 / fs;
  const double q_rise = 10.0 / fs, q_fall = 7.5 / fs;
  return {{p_fall, p_rise}, {1.0 - p_fall, 1.0 - p_rise},
          {q_fall, q_rise}, {1.0 - q_fall, 1.0 - q_rise}};
}

// The log level of a sample; a zero sample gives -inf (both states stay, and
// the quotient is 0).
[[gnu::always_inline]] inline double level_of(double x) { return std::log(x) - 3.5; }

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
  m2 = q >= level - 1.0 ? q : level - 1.0;
  return (m1 + m2) * 0.5;
}

// The second half, given that exponential: returns the adapted sample and
// advances p and q.
[[gnu::always_inline]] inline double advance(double x, double divisor, double m1,
                                             double m2, const Weights& w, double& p,
                                             double& q) {
  const double r = x / divisor;
  const double v = r < 300.0 ? r : 300.0;
  const int rise_p = v > m1, rise_q = v > m2;
  p = w.p_keep[rise_p] * m1 + w.p[rise_p] * v;
  q = w.q_keep[rise_q] * m2 + w.q[rise_q] * v;
  return v;
}

// The exponent of the value formed from the two new states: 5.75 and then
// 0.025, one after the other (folding them into one constant would round
// differently).
[[gnu::always_inline]] inline double exponent_of(double p, double q) {
  return ((q + p) * 5.75) * 0.025;
}

[[gnu::always_inline]] inline double value_of(double exponent) {
  return 0.14 * std::pow(10.0, exponent) - 0.15;
}

void reference(const double* signal, int samples, int channels, double* state_out,
               double* adapted_out, const Weights& w, double* state_p,
               double* state_q) {
  for (int i = 0; i < samples; ++i) {
    for (int j = 0; j < channels; ++j) {
      const std::ptrdiff_t k = i + static_cast<std::ptrdiff_t>(j) * samples;
      double m1, m2;
      const double mean = bound(level_of(signal[k]), state_p[j], state_q[j], m1, m2);
      adapted_out[k] =
          advance(signal[k], std::exp(mean), m1, m2, w, state_p[j], state_q[j]);
      state_out[k] = value_of(exponent_of(state_p[j], state_q[j]));
    }
  }
}

// Only the exponential (and the division by it) lies on each channel's
// recursion; the logarithm and the power do not. So, for a block of channels
// and a chunk of samples at a time, the levels are taken first, then the
// recursions run side by side, then the powers: three passes of independent
// library calls instead of one chain through all three. In the recursions,
// each step first bounds every channel of the block, then takes their
// exponentials one after the other (nothing between the calls, so they
// overlap), then finishes the steps.
constexpr int kBlock = 4, kChunk = 64;

void chunked(const double* signal, int samples, int channels, double* state_out,
             double* adapted_out, const Weights& w, double* state_p, double* state_q) {
  for (int c0 = 0; c0 < channels; c0 += kBlock) {
    const int block = std::min(kBlock, channels - c0);
    double p[kBlock], q[kBlock];
    const double* x[kBlock];
    double *adapted[kBlock], *value[kBlock];
    for (int b = 0; b < block; ++b) {
      p[b] = state_p[c0 + b];
      q[b] = state_q[c0 + b];
      const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(c0 + b) * samples;
      x[b] = signal + column;
      adapted[b] = adapted_out + column;
      value[b] = state_out + column;
    }
    for (int i0 = 0; i0 < samples; i0 += kChunk) {
      const int chunk = std::min(kChunk, samples - i0);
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
          adapted[b][i0 + t] = advance(x[b][i0 + t], divisor[b], m1[b], m2[b], w, p[b], q[b]);
          buffer[b][t] = exponent_of(p[b], q[b]);
        }
      }
      for (int b = 0; b < block; ++b) {
        for (int t = 0; t < chunk; ++t) value[b][i0 + t] = value_of(buffer[b][t]);
      }
    }
    for (int b = 0; b < block; ++b) {
      state_p[c0 + b] = p[b];
      state_q[c0 + b] = q[b];
    }
  }
}

}  // namespace

void logtrack_process(const double* signal, double fs, int samples,
                      int channels, double* state_out, double* adapted_out,
                      logtrack_scratch scratch) {
  logtrack_process_on(best_form(), signal, fs, samples, channels, state_out,
                      adapted_out, scratch);
}

void logtrack_process_on(Form form, const double* signal, double fs, int samples,
                         int channels, double* state_out, double* adapted_out,
                         logtrack_scratch scratch) {
  if (samples <= 0 || channels <= 0) return;
  const Weights w = weights_at(fs);
  if (form == Form::reference) {
    reference(signal, samples, channels, state_out, adapted_out, w, scratch.state_p,
              scratch.state_q);
  } else {
    chunked(signal, samples, channels, state_out, adapted_out, w, scratch.state_p,
            scratch.state_q);
  }
}

}  // namespace earstage
