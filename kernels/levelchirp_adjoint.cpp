#include "kernels/levelchirp_adjoint.h"

#include <cmath>
#include <cstddef>

#include "kernels/adjoint.h"
#include "kernels/pool.h"
#include "kernels/split.h"

namespace earstage {

namespace {

constexpr int kSections = kLevelchirpSections;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10 = 2.302585092994045684;

// The derivatives of the model's constants (levelchirp_design and the
// control step): with ERB = 24.7 + 0.108 fc, w0 = 2 pi fc / fs,
// bw = 3.36 pi ERB / fs and D = 1.68 ERB / fs; L = 20 log10(avg) + 20;
// c = 3.38 - 0.107 L; p1 = 1.35 - 0.19 |c|, p2 = 0.29 - 0.004 |c|.
constexpr double kErbSlope = 0.108, kRadiusBandwidth = 3.36,
                 kAngleOffset = 1.68;
constexpr double kDecibels = 20.0, kControlSlope = 0.107, kP1Slope = 0.19,
                 kP2Slope = 0.004;

// A sample's record: the sections' delay lines, the level average and the
// asymmetry c before the sample, and the four sections as the forward
// designed them from c. The sweep reads the designs rather than calling the
// library's exp and cos again; what it needs beyond them, the sines and
// cosines of the sections' angles for their derivatives, comes from one
// sine and one cosine a sample (below).
constexpr int kDelay = 2 * kSections, kAverage = kDelay, kControl = kDelay + 1,
              kDesign = kDelay + 2;
constexpr int kSectionDoubles =
    sizeof(detail::LevelchirpSection) / sizeof(double);
constexpr int kRecord = kDesign + kSections * kSectionDoubles;
static_assert(sizeof(detail::LevelchirpSection) % sizeof(double) == 0);

// The sweep of one channel (a column of `kRecord` doubles a sample in
// `record`, then the average after the block).
struct Sweep {
  LevelchirpCoeffs coeffs;
  double fs;
  StateArrays start;
  const double* signal;
  std::ptrdiff_t samples, stride;
  const double *grad_output, *grad_level;
  StateArrays grad_state;
  double *grad_signal, *grad_fc, *scratch;

  // The forward over the block, as levelchirp_run computes it (its
  // functions of the model, in its order), each sample's record kept.
  void record_block(int j, double* record) const {
    const double* x = signal + j * stride;
    double delay[kDelay];
    for (int k = 0; k < kDelay; ++k)
      delay[k] = start[kLevelchirpSectionDelay][j * kDelay + k];
    double average = start[kLevelchirpLevelAverage][j];
    double c = detail::levelchirp_control(detail::levelchirp_level(average));
    for (std::ptrdiff_t t = 0; t < samples; ++t) {
      double* at = record + t * kRecord;
      for (int k = 0; k < kDelay; ++k) at[k] = delay[k];
      at[kAverage] = average;
      at[kControl] = c;
      const detail::LevelchirpWidths p = detail::levelchirp_widths(c);
      detail::LevelchirpSection sections[kSections];
      for (int k = 0; k < kSections; ++k)
        sections[k] = detail::levelchirp_section(k, c, p, coeffs);
      __builtin_memcpy(at + kDesign, sections, sizeof(sections));
      double u = x[t];
      for (int k = 0; k < kSections; ++k)
        u = detail::levelchirp_section_step(sections[k], u, delay + 2 * k);
      const double h = u <= 0.0 ? 0.0 : u;
      average = coeffs.a * average + coeffs.one_minus_a * h;
      const double level = detail::levelchirp_level(average);
      c = detail::levelchirp_control(level);
    }
    record[samples * kRecord] = average;
  }

  void operator()(int j) const {
    const std::ptrdiff_t n = samples;
    const double* x = signal + j * stride;
    double* record = scratch + j * (kRecord * n + 1);
    record_block(j, record);

    double g_delay[kDelay];
    for (int k = 0; k < kDelay; ++k)
      g_delay[k] = grad_state[kLevelchirpSectionDelay][j * kDelay + k];
    double g_average = grad_state[kLevelchirpLevelAverage][j];
    double g_w0 = 0.0, g_bw = 0.0, g_d = 0.0;
    const double a = coeffs.a, one_minus_a = coeffs.one_minus_a;
    const double cos_w0 = std::cos(coeffs.w0), sin_w0 = std::sin(coeffs.w0);
    for (std::ptrdiff_t t = n - 1; t >= 0; --t) {
      const double* at = record + t * kRecord;
      const double after =
          record[(t + 1) * kRecord + (t + 1 < n ? kAverage : 0)];
      // The sections as the forward designed them from this sample's c,
      // their inputs and the output y.
      const double c = at[kControl];
      const detail::LevelchirpWidths p = detail::levelchirp_widths(c);
      detail::LevelchirpSection s[kSections];
      __builtin_memcpy(s, at + kDesign, sizeof(s));
      double u[kSections], line[kDelay];
      for (int k = 0; k < kDelay; ++k) line[k] = at[k];
      double y = x[t];
      for (int k = 0; k < kSections; ++k) {
        u[k] = y;
        y = detail::levelchirp_section_step(s[k], y, line + 2 * k);
      }
      // The level of the average after the sample, then the average's step
      // a avg + (1 - a) h with h = y where y > 0.
      if (grad_level != nullptr) {
        g_average +=
            carried(grad_level[j * stride + t], kDecibels / (after * kLn10));
      }
      double g_u =
          (grad_output != nullptr ? grad_output[j * stride + t] : 0.0) +
          (y <= 0.0 ? 0.0 : g_average * one_minus_a);
      g_average *= a;
      // The angles' sines and cosines for their derivatives: theta+- = w0 +-
      // d_k with d_k = 2^k d_0, from d_0's by the double-angle formulas (to
      // rounding, as a derivative needs them).
      double sin_d = std::sin(p.p2 * c * coeffs.d),
             cos_d = std::cos(p.p2 * c * coeffs.d);
      double sin_plus[kSections], cos_plus[kSections], sin_minus[kSections],
          cos_minus[kSections];
      for (int k = 0; k < kSections; ++k) {
        if (k > 0) {
          const double twice = 2.0 * sin_d * cos_d;
          cos_d = 1.0 - 2.0 * sin_d * sin_d;
          sin_d = twice;
        }
        sin_plus[k] = sin_w0 * cos_d + cos_w0 * sin_d;
        sin_minus[k] = sin_w0 * cos_d - cos_w0 * sin_d;
        cos_plus[k] = cos_w0 * cos_d - sin_w0 * sin_d;
        cos_minus[k] = cos_w0 * cos_d + sin_w0 * sin_d;
      }
      double g_c = 0.0, g_p1 = 0.0, g_p2 = 0.0;
      for (int k = kSections - 1; k >= 0; --k) {
        const detail::LevelchirpSection& q = s[k];
        const double s1 = at[2 * k], s2 = at[2 * k + 1];
        const double g = q.az / q.bz;
        // v = w + b1 s1 + b2 s2, w = g u - a1 s1 - a2 s2; the line moves on
        // to (w, s1).
        const double g_v = g_u;
        const double g_w = g_v + g_delay[2 * k];
        // Every product of a gradient with a quantity of the state or of
        // the design is carried(): 0 stays 0, even through a NaN.
        g_delay[2 * k] =
            (carried(g_v, q.b1) - carried(g_w, q.a1)) + g_delay[2 * k + 1];
        g_delay[2 * k + 1] = carried(g_v, q.b2) - carried(g_w, q.a2);
        double g_b1 = carried(g_v, s1), g_b2 = carried(g_v, s2);
        double g_a1 = -carried(g_w, s1), g_a2 = -carried(g_w, s2);
        const double g_g = carried(g_w, u[k]);
        g_u = carried(g_w, g);
        // g = Az / Bz at the reference point, z = 1 (zeros above the poles)
        // or z = -1.
        const double g_az = carried(g_g, 1.0 / q.bz),
                     g_bz = -carried(g_g, g / q.bz);
        const double side = q.theta_minus > q.theta_plus ? 1.0 : -1.0;
        g_b1 += side * g_bz;
        g_b2 += g_bz;
        g_a1 += side * g_az;
        g_a2 += g_az;
        // b1 = -2 r cos(theta-), a1 = -2 r cos(theta+), b2 = a2 = r^2.
        const double g_r = (carried(g_b1, -2.0 * cos_minus[k]) +
                            carried(g_a1, -2.0 * cos_plus[k])) +
                           carried(g_b2 + g_a2, 2.0 * q.r);
        const double g_minus = carried(g_b1, 2.0 * q.r * sin_minus[k]);
        const double g_plus = carried(g_a1, 2.0 * q.r * sin_plus[k]);
        // theta+- = w0 +- d, d = 2^k p2 c D, r = exp(-(k + 1) p1 bw).
        g_w0 += g_plus + g_minus;
        const double g_dk = (g_plus - g_minus) * std::ldexp(1.0, k);
        g_p2 += carried(g_dk, c * coeffs.d);
        g_c += carried(g_dk, p.p2 * coeffs.d);
        g_d += carried(g_dk, p.p2 * c);
        const double g_exponent = -carried(g_r, q.r) * (k + 1);
        g_p1 += g_exponent * coeffs.bw;
        g_bw += carried(g_exponent, p.p1);
      }
      grad_signal[j * stride + t] += g_u;
      // p1, p2 from |c| (derivative +1 at c = 0), c from the level of the
      // average before the sample.
      const double sign = c < 0.0 ? -1.0 : 1.0;
      g_c -= sign * (kP1Slope * g_p1 + kP2Slope * g_p2);
      g_average +=
          carried(-kControlSlope * g_c, kDecibels / (at[kAverage] * kLn10));
    }
    for (int k = 0; k < kDelay; ++k)
      grad_state[kLevelchirpSectionDelay][j * kDelay + k] = g_delay[k];
    grad_state[kLevelchirpLevelAverage][j] = g_average;
    grad_fc[j] +=
        (g_w0 * (2.0 * kPi) + g_bw * (kRadiusBandwidth * kPi * kErbSlope) +
         g_d * (kAngleOffset * kErbSlope)) /
        fs;
  }
};

// A channel takes about 200 ns a sample forwards (its 13 library calls) and
// a little more backwards; a thread pays for waking it well below a block.
constexpr Split kLevelchirpSplit{2000, 0, 1};

// Runs f(j) for every channel j, one task a channel on the pool as `work`
// says (the pool hands the next channel to the first thread free).
template <class F>
bool each_channel(int channels, std::ptrdiff_t samples, const Work& work,
                  F&& f) {
  const int threads = split_threads(
      kLevelchirpSplit, static_cast<long long>(samples) * channels, work);
  auto task = [&](int j, TaskControl&) { f(j); };
  return run_tasks(channels, Work{threads, work.interrupted, false, 0}, task);
}

}  // namespace

bool levelchirp_run_channels(const LevelchirpCoeffs& coeffs,
                             const StateArrays& state, const double* signal,
                             std::ptrdiff_t samples, int channels,
                             std::ptrdiff_t stride, double* output,
                             double* level, const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const StateLayout layout = levelchirp_state_layout(coeffs);
  const std::ptrdiff_t columns = stride != 0 ? stride : samples;
  return each_channel(channels, samples, work, [&](int j) {
    levelchirp_run(coeffs, state_channels(layout, state, j),
                   signal + j * columns, samples, output + j * columns,
                   level + j * columns);
  });
}

std::ptrdiff_t levelchirp_adjoint_scratch(std::ptrdiff_t samples,
                                          int channels) {
  return samples > 0 && channels > 0 ? (kRecord * samples + 1) * channels : 0;
}

bool levelchirp_adjoint(const LevelchirpParams& params, double fs,
                        const StateArrays& start, const double* signal,
                        std::ptrdiff_t samples, int channels,
                        std::ptrdiff_t stride, const double* grad_output,
                        const double* grad_level, const StateArrays& grad_state,
                        double* grad_signal, double* grad_fc, double* scratch,
                        const Work& work) {
  if (samples <= 0 || channels <= 0) return true;
  const Sweep sweep{levelchirp_design(params, fs),
                    fs,
                    start,
                    signal,
                    samples,
                    stride != 0 ? stride : samples,
                    grad_output,
                    grad_level,
                    grad_state,
                    grad_signal,
                    grad_fc,
                    scratch};
  return each_channel(channels, samples, work, sweep);
}

}  // namespace earstage
