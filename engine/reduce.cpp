#include "engine/reduce.h"

#include <algorithm>
#include <stdexcept>

#include "kernels/lanes.h"

namespace earstage::engine {
namespace {

// Adds rows 0 .. rows - 1 of every column (column c at x + c * ld) to
// sums[c], each sum in time order: channels side by side in the lanes, W rows
// of W channels loaded a column at a time and turned into rows in registers.
// Enough vectors at once that the adds of the channels hide one another's
// latency; each channel's chain of adds is the one-at-a-time loop's.
struct SumRows {
  struct Args {
    const double* x;
    std::int64_t ld, rows;
    int channels;
    double* sums;
  };

  template <class T, int G>
  static void block(const Args& a, int first) {
    constexpr int W = lanes::Traits<T>::width;
    T acc[G];
    for (int g = 0; g < G; ++g)
      acc[g] = lanes::gather<T>(a.sums + first + g * W, 1, 0);
    const double* x = a.x + first * a.ld;
    std::int64_t k = 0;
    for (; k + W <= a.rows; k += W) {
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) {
        T rows[W];
        lanes::load_rows<T>(x + g * W * a.ld, a.ld, k, rows);
        for (int r = 0; r < W; ++r) acc[g] += rows[r];
      }
    }
    for (; k < a.rows; ++k) {
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g)
        acc[g] += lanes::gather<T>(x + g * W * a.ld, a.ld, k);
    }
    for (int g = 0; g < G; ++g)
      lanes::scatter(acc[g], a.sums + first + g * W, 1, 0);
  }
};

void add_rows(const double* x, std::int64_t ld, std::int64_t rows, int channels,
              double* sums) {
  const SumRows::Args a{x, ld, rows, channels, sums};
  int c = lanes::blocks<SumRows, lanes::V2, 4>(a, 0, channels);
  c = lanes::blocks<SumRows, lanes::V2, 1>(a, c, channels);
  lanes::blocks<SumRows, double, 1>(a, c, channels);
}

}  // namespace

void transpose(const double* in, std::int64_t rows, std::int64_t cols,
               std::int64_t in_ld, double* out, std::int64_t out_ld) {
  constexpr std::int64_t kTile = 16;  // two cache lines of doubles a side
  for (std::int64_t r0 = 0; r0 < rows; r0 += kTile) {
    const std::int64_t r1 = std::min(rows, r0 + kTile);
    for (std::int64_t c0 = 0; c0 < cols; c0 += kTile) {
      const std::int64_t c1 = std::min(cols, c0 + kTile);
      for (std::int64_t c = c0; c < c1; ++c) {
        for (std::int64_t r = r0; r < r1; ++r)
          out[c * out_ld + r] = in[r * in_ld + c];
      }
    }
  }
}

void transpose_rows(const double* columns, std::int64_t rows, std::int64_t ld,
                    int channels, double* out) {
  transpose(columns, channels, rows, ld, out, channels);
}

std::int64_t Reduction::rows_after(std::int64_t samples) const {
  switch (kind) {
    case Kind::none:
      return samples;
    case Kind::mean:
      return samples / length;
    case Kind::every:
      return (samples + length - 1) / length;
  }
  return 0;
}

std::string Reduction::text() const {
  switch (kind) {
    case Kind::none:
      return "none";
    case Kind::mean:
      return "mean " + std::to_string(length);
    case Kind::every:
      return "every " + std::to_string(length);
  }
  return "";
}

Reducer::Reducer(Reduction reduction, int channels)
    : reduction_(reduction),
      channels_(channels),
      sums_(reduction.kind == Reduction::Kind::mean ? channels : 0, 0.0) {}

std::int64_t Reducer::rows_out(std::int64_t start, std::int64_t rows) const {
  return reduction_.rows_after(start + rows) - reduction_.rows_after(start);
}

void Reducer::reduce(const double* block, std::int64_t rows, std::int64_t ld,
                     std::int64_t start, int first, int count, double* out,
                     std::int64_t out_ld) {
  const std::int64_t len = reduction_.length;
  out += first * out_ld;
  // Rows i, i + step, ... below `rows`, one output row each.
  auto keep = [&](std::int64_t i, std::int64_t step) {
    if (i >= rows) return;
    const std::int64_t kept = (rows - i + step - 1) / step;
    for (int c = 0; c < count; ++c) {
      const double* x = block + c * ld + i;
      double* o = out + c * out_ld;
      for (std::int64_t r = 0; r < kept; ++r) o[r] = x[r * step];
    }
  };
  switch (reduction_.kind) {
    case Reduction::Kind::none:
      keep(0, 1);
      return;
    case Reduction::Kind::every:
      keep((len - start % len) % len, len);
      return;
    case Reduction::Kind::mean:
      break;
  }
  // The open frames' sums are carried in a buffer of the call's own, a few
  // channels at a time, and written back at the block's end: the sums of
  // neighbouring groups share cache lines, which tasks beside one another
  // would otherwise pass back and forth at every frame.
  constexpr int kChunk = 64;
  double sums[kChunk];
  for (int c0 = 0; c0 < count; c0 += kChunk) {
    const int cc = std::min(kChunk, count - c0);
    double* kept = sums_.data() + first + c0;
    std::copy(kept, kept + cc, sums);
    const double* x = block + c0 * ld;
    double* o = out + c0 * out_ld;
    std::int64_t i = 0, r = 0;
    while (i < rows) {
      const std::int64_t take = std::min(len - (start + i) % len, rows - i);
      add_rows(x + i, ld, take, cc, sums);
      i += take;
      if ((start + i) % len == 0) {
        for (int c = 0; c < cc; ++c) {
          o[c * out_ld + r] = sums[c] / static_cast<double>(len);
          sums[c] = 0;
        }
        ++r;
      }
    }
    std::copy(sums, sums + cc, kept);
  }
}

std::int64_t Reducer::push(const double* block, std::int64_t rows,
                           std::int64_t ld, std::vector<double>* columns) {
  if (rows <= 0) return 0;
  const std::int64_t n = rows_out(seen_, rows);
  columns->resize(static_cast<std::size_t>(n * channels_));
  reduce(block, rows, ld, seen_, 0, channels_, columns->data(), n);
  advance(rows);
  return n;
}

void Reducer::set_state(std::int64_t seen, const std::vector<double>& sums) {
  // Checked before either field is assigned, so a refused state leaves the reducer unchanged.
  if (seen < 0 || sums.size() != sums_.size()) {
    throw std::invalid_argument("a reducer state of another shape");
  }
  seen_ = seen;
  sums_ = sums;
}

}  // namespace earstage::engine
