#include "kernels/logtrack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace earstage {
namespace {

// Each weight is its constant divided by fs (not a product with 1/fs), and
// none is limited: below 100 Hz p_fall exceeds 1.
struct Weights {
  double p_rise, p_fall, q_rise, q_fall;
};

// The log level of a sample; a zero sample gives -inf (both states stay, and
// the quotient is 0).
[[gnu::always_inline]] inline double level_of(double x) { return std::log(x) - 3.5; }

// The exponent of the value formed from the two new states: 5.75 and then
// 0.025, one after the other (folding them into one constant would round
// differently).
[[gnu::always_inline]] inline double exponent_of(double p, double q) {
  return ((q + p) * 5.75) * 0.025;
}

// One step of the network from the sample and its level: returns the adapted
// sample, advances p and q, and gives the exponent of the value formed from
// the new states. Every comparison is written so that a NaN operand makes it
// false and selects the second alternative.
[[gnu::always_inline]] inline double adapt(double x, double level, const Weights& w,
                                           double& p, double& q, double& exponent) {
  const double m1 = level >= p ? level : p;
  const double m2 = q >= level - 1.0 ? q : level - 1.0;
  const double mean = (m1 + m2) * 0.5;
  const double r = x / std::exp(mean);
  const double v = r < 300.0 ? r : 300.0;
  const double wp = v > m1 ? w.p_rise : w.p_fall;
  p = (1.0 - wp) * m1 + wp * v;
  const double wq = v > m2 ? w.q_rise : w.q_fall;
  q = (1.0 - wq) * m2 + wq * v;
  exponent = exponent_of(p, q);
  return v;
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
      double exponent;
      adapted_out[k] = adapt(signal[k], level_of(signal[k]), w, state_p[j],
                             state_q[j], exponent);
      state_out[k] = value_of(exponent);
    }
  }
}

// Only the exponential (and the division by it) lies on each channel's
// recursion; the logarithm and the power do not. So, for a block of channels
// and a chunk of samples at a time, the levels are taken first, then the
// recursions run side by side, then the powers: three passes of independent
// library calls instead of one chain through all three.
//
// In the recursions, each step first forms the means of every channel of the
// block, then takes their exponentials one after the other (nothing between
// the calls, so they overlap), then finishes the steps. The weights are looked
// up by the comparison rather than chosen by a branch: whether v lies above
// the second state changes about every other sample, and each mispredicted
// branch would throw away the exponentials in flight. 1 - w is looked up as
// well; it is the same subtraction, done once per call.
constexpr int kBlock = 4, kChunk = 64;

struct Steps {
  double p_weight[2], p_keep[2], q_weight[2], q_keep[2];  // [0]: fall, [1]: rise
  explicit Steps(const Weights& w)
      : p_weight{w.p_fall, w.p_rise}, p_keep{1.0 - w.p_fall, 1.0 - w.p_rise},
        q_weight{w.q_fall, w.q_rise}, q_keep{1.0 - w.q_fall, 1.0 - w.q_rise} {}
};

void chunked(const double* signal, int samples, int channels, double* state_out,
             double* adapted_out, const Weights& w, double* state_p, double* state_q) {
  const Steps steps(w);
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
          const double level = buffer[b][t];
          m1[b] = level >= p[b] ? level : p[b];
          m2[b] = q[b] >= level - 1.0 ? q[b] : level - 1.0;
          divisor[b] = (m1[b] + m2[b]) * 0.5;
        }
        for (int b = 0; b < block; ++b) divisor[b] = std::exp(divisor[b]);
        for (int b = 0; b < block; ++b) {
          const double r = x[b][i0 + t] / divisor[b];
          const double v = r < 300.0 ? r : 300.0;
          const int rise_p = v > m1[b], rise_q = v > m2[b];
          p[b] = steps.p_keep[rise_p] * m1[b] + steps.p_weight[rise_p] * v;
          q[b] = steps.q_keep[rise_q] * m2[b] + steps.q_weight[rise_q] * v;
          adapted[b][i0 + t] = v;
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
  const Weights w{1.0 / fs, 100.0 / fs, 10.0 / fs, 7.5 / fs};
  if (samples <= 0 || channels <= 0) return;
  if (form == Form::reference) {
    reference(signal, samples, channels, state_out, adapted_out, w, scratch.state_p,
              scratch.state_q);
  } else {
    chunked(signal, samples, channels, state_out, adapted_out, w, scratch.state_p,
            scratch.state_q);
  }
}

}  // namespace earstage
