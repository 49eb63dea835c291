// The filter-bank design of mfiles/phasorbank.m in C++: CHANNELS complex
// resonators of order ORDER on the ERB-rate scale from FLOW to FHIGH, with
// gain 1 and phase 0 at each centre frequency, for phasorfilt. The formulas
// and their order are the m-file's; it calls log10, pow, exp, cos and sin,
// so the two agree within a tolerance (the test states it), not bit for bit.
#ifndef EARSTAGE_ENGINE_PHASORBANK_H
#define EARSTAGE_ENGINE_PHASORBANK_H

#include <vector>

namespace earstage::engine {

// Coefficient rows in phasorfilt_process's layout: coefficient k of channel
// c at element c + k * channels of each plane; the numerator has one
// coefficient, the denominator order + 1 with a(c, 0) = 1.
struct PhasorBank {
  int channels = 0;
  int order = 0;
  std::vector<double> fc;  // Hz, ascending
  std::vector<double> num_re, num_im, den_re, den_im;
};

// The ERB-rate of f in hertz, 21.4 log10 (1 + 0.00437 f).
double erb_rate(double f);
// The default channel count, one per ERB-rate unit: floor (E(fhigh) -
// E(flow)) + 1.
int phasorbank_default_channels(double flow, double fhigh);

// Designs the bank; channels 0 means the default. Throws Error
// "earstage_chain:badParameter" unless 0 < flow <= fhigh < fs / 2,
// channels >= 0 and 1 <= order <= 6.
PhasorBank phasorbank(double fs, double flow, double fhigh, int channels,
                      int order);

}  // namespace earstage::engine

#endif
