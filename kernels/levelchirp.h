// Level-dependent compensation filter: one channel through a cascade of four
// second-order pole-zero sections centred on fc, whose asymmetry c and width
// follow the smoothed level of the filter's own output.
#ifndef EARSTAGE_KERNELS_LEVELCHIRP_H
#define EARSTAGE_KERNELS_LEVELCHIRP_H

#include <cstddef>

#include "kernels/state.h"

namespace earstage {

constexpr int kLevelchirpSections = 4;

struct LevelchirpParams {
  double fc;  // centre frequency, hertz
};

// The constants of a centre frequency at a sample rate.
struct LevelchirpCoeffs {
  double a;            // weight of the old value in the level average
  double one_minus_a;  // weight of the new value
  double erb;          // bandwidth scale, hertz
  double w0;           // angle of fc, radians per sample
  double bw;           // bandwidth term of the radii
  double d;            // offset term of the angles (no factor 2 pi)
};

// No input is checked: non-finite fc or fs give non-finite constants, and the
// filter runs on them as written.
LevelchirpCoeffs levelchirp_design(const LevelchirpParams& params, double fs);

// The state of the one channel: "section_delay" (8 rows: w[t - 1] and
// w[t - 2] of section 0, then of sections 1, 2 and 3, where w is a section's
// intermediate value) and "level_average" (1 row: the level average of the
// half-wave rectified output, from which the next sample's c follows).
enum LevelchirpStateField { kLevelchirpSectionDelay, kLevelchirpLevelAverage };
StateLayout levelchirp_state_layout(const LevelchirpCoeffs& coeffs);

// The start: empty delay lines and a level average of 1.0 (20 dB), whose
// control step gives the first sample c = 3.38 - 0.107 * 20 = 1.24, so that
// it is shaped as a later sample at 20 dB would be.
void levelchirp_start(const LevelchirpCoeffs& coeffs, const StateArrays& state);

// Filters `samples` samples of `signal` (samples <= 0: none) into `output`
// and writes the level in dB after each sample into `level`, advancing
// `state`. Runs of any lengths continue one another exactly.
void levelchirp_run(const LevelchirpCoeffs& coeffs, const StateArrays& state,
                    const double* signal, std::ptrdiff_t samples,
                    double* output, double* level);

// One call of levelchirp: the start, then one run over `signal` (fc and fs in
// hertz). Nothing is written when samples <= 0.
void levelchirp_process(const double* signal, int samples, double fc, double fs,
                        double* output, double* level);

namespace detail {

// Width scale p1 and angle-offset scale p2 of the sections for asymmetry c.
struct LevelchirpWidths {
  double p1;
  double p2;
};
LevelchirpWidths levelchirp_widths(double c);

// One section as designed for a sample.
struct LevelchirpSection {
  double r;            // common radius of the section's poles and zeros
  double theta_plus;   // angle of the poles, radians per sample
  double theta_minus;  // angle of the zeros, radians per sample
  double b1, b2, a1, a2;
  double bz;  // numerator polynomial at the section's reference point
  double az;  // denominator polynomial at the section's reference point
};

// Section k (0 .. 3) for asymmetry c.
LevelchirpSection levelchirp_section(int k, double c, const LevelchirpWidths& p,
                                     const LevelchirpCoeffs& coeffs);

// Runs one sample u through a section, advancing its delay line (w[t - 1],
// w[t - 2]); returns the section's output.
double levelchirp_section_step(const LevelchirpSection& s, double u,
                               double* delay);

// The level in dB of a level average (0 dB is an average of 0.1).
double levelchirp_level(double avg);

// The asymmetry c that a level in dB gives for the next sample.
double levelchirp_control(double level_db);

}  // namespace detail
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LEVELCHIRP_H
