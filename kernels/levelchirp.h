// Level-dependent compensation filter: one channel through a cascade of four
// second-order pole-zero sections centred on fc, whose asymmetry c and width
// follow the smoothed level of the filter's own output.
#ifndef EARSTAGE_KERNELS_LEVELCHIRP_H
#define EARSTAGE_KERNELS_LEVELCHIRP_H

namespace earstage {

constexpr int kLevelchirpSections = 4;
// Doubles of one section's delay line: s0 (the newest w), s1, s2.
constexpr int kLevelchirpSectionState = 3;

// The kernel's working arrays, owned by the caller and zero-filled: four
// section delay lines of kLevelchirpSectionState doubles, then nine arrays of
// kLevelchirpSections doubles (element k belongs to section k) holding the
// coefficients of the current sample. b2 and a2 hold the same value.
struct levelchirp_scratch {
  double* state0;
  double* state1;
  double* state2;
  double* state3;
  double* r;            // common radius of the section's poles and zeros
  double* theta_plus;   // angle of the poles, radians per sample
  double* theta_minus;  // angle of the zeros, radians per sample
  double* b1;
  double* b2;
  double* a1;
  double* a2;
  double* bz;  // numerator polynomial at the section's reference point
  double* az;  // denominator polynomial at the section's reference point

  double* section_state(int k) const {
    double* const states[kLevelchirpSections] = {state0, state1, state2, state3};
    return states[k];
  }
};

// Filters `signal` (n = `samples` values, fc and fs in hertz) into `output`
// (n values) and writes the level track in dB, one value per sample, into
// `level` (n values). Nothing is processed when samples <= 0. Every call
// starts from empty delay lines and a level average of 1.0 (20 dB); the first
// sample's c is what that starting level gives through the control step
// (3.38 - 0.107 * 20 = 1.24), so the first sample is shaped exactly as a later
// sample at 20 dB would be. No input is checked: non-finite fc, fs or samples
// run through the formulas and give non-finite outputs.
void levelchirp_process(double* output, const double* signal, int samples,
                        double fc, double fs, double* level,
                        const levelchirp_scratch& scratch);

namespace detail {

// Per-call constants of fc and fs (hertz).
struct levelchirp_constants {
  double a;            // weight of the old value in the level average
  double one_minus_a;  // weight of the new value
  double erb;          // bandwidth scale, hertz
  double w0;           // angle of fc, radians per sample
  double bw;           // bandwidth term of the radii
  double d;            // offset term of the angles (no factor 2 pi)
};

// Width scale p1 and angle-offset scale p2 of the sections for asymmetry c.
struct levelchirp_widths {
  double p1;
  double p2;
};

// The constants of a call at centre frequency fc and sample rate fs.
levelchirp_constants levelchirp_setup(double fc, double fs);

// p1 and p2 for asymmetry c.
levelchirp_widths levelchirp_widths_for(double c);

// Designs section k (0 .. 3) for asymmetry c into element k of the nine
// coefficient arrays of `scratch`.
void levelchirp_design_section(int k, double c, const levelchirp_widths& p,
                               const levelchirp_constants& konst,
                               const levelchirp_scratch& scratch);

// Runs one sample u through section k as designed, advancing its delay line;
// returns the section's output.
double levelchirp_run_section(int k, double u, const levelchirp_scratch& scratch);

// The level in dB of a level average (0 dB is an average of 0.1).
double levelchirp_level(double avg);

// The asymmetry c that a level in dB gives for the next sample.
double levelchirp_control(double level_db);

}  // namespace detail
}  // namespace earstage

#endif  // EARSTAGE_KERNELS_LEVELCHIRP_H
