// phasorfilt: orders 1, 4 and 6 (order + 1 coefficients in numerator and
// denominator), the lane form on each instruction set against the reference.
#include <complex>

#include "bench/kernels/bench.h"
#include "kernels/phasorfilt.h"

namespace earstage::bench {
namespace {

// A stable bank: the denominator (1 - p z^-1)^order with |p| = 0.99, a pole
// per channel spread over the band, and a random numerator.
struct Bank {
  int len;
  std::vector<double> br, bi, ar, ai;
  Bank(int order, int channels)
      : len(order + 1),
        br(uniform(static_cast<std::size_t>(len) * channels, 7, -1, 1)),
        bi(uniform(static_cast<std::size_t>(len) * channels, 8, -1, 1)),
        ar(static_cast<std::size_t>(len) * channels),
        ai(ar.size()) {
    for (int c = 0; c < channels; ++c) {
      const std::complex<double> p =
          std::polar(0.99, 0.05 + 2.5 * c / channels);
      std::vector<std::complex<double>> a(len, 0.0);
      a[0] = 1.0;
      for (int m = 0; m < order; ++m) {
        for (int k = m + 1; k > 0; --k) a[k] -= p * a[k - 1];
      }
      for (int k = 0; k < len; ++k) {
        ar[c + k * channels] = a[k].real();
        ai[c + k * channels] = a[k].imag();
      }
    }
  }
};

void bench(benchmark::State& state, Shape s, Form form, int order) {
  const Bank bank(order, s.channels);
  const std::vector<double> x = uniform(s.samples, 1, -1, 1);
  std::vector<double> y(s.elements()), sr(bank.len + 1), si(bank.len + 1);
  for (auto _ : state) {
    phasorfilt_process(form, x.data(), s.samples, bank.br.data(),
                       bank.bi.data(), bank.len, bank.ar.data(), bank.ai.data(),
                       bank.len, s.channels, y.data(), sr.data(), si.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  per_element(state, s);
}

void register_phasorfilt() {
  for (int order : {1, 4, 6}) {
    add_forms("phasorfilt/order" + std::to_string(order),
              [order](benchmark::State& st, Shape s, Form form) {
                bench(st, s, form, order);
              });
  }
}

Suite suite(register_phasorfilt);

}  // namespace
}  // namespace earstage::bench
