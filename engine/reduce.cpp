/*
 * Reduces column-major blocks to row-major output rows as they arrive. seen_, the input rows
 * consumed so far, places each block within the whole signal, so push picks the same rows and
 * closes the same frames wherever the signal is cut. sums_ carries an unfinished frame into the
 * next call, and set_state restores both.
 */
#include "engine/reduce.h"

#include <algorithm>
#include <stdexcept>

namespace earstage::engine {

std::int64_t Reduction::rows_after(std::int64_t samples) const {
  switch (kind) {
    case Kind::none: return samples;
    case Kind::mean: return samples / length;
    // Rounds up because row 0 is kept: with length 10, 1 to 10 samples give one row and 11 give
    // two.
    case Kind::every: return (samples + length - 1) / length;
  }
  return 0;
}

std::string Reduction::text() const {
  switch (kind) {
    case Kind::none: return "none";
    case Kind::mean: return "mean " + std::to_string(length);
    case Kind::every: return "every " + std::to_string(length);
  }
  return "";
}

Reducer::Reducer(Reduction reduction, int channels)
    : reduction_(reduction), channels_(channels),
      sums_(reduction.kind == Reduction::Kind::mean ? channels : 0, 0.0) {}

void Reducer::push(const double* block, std::int64_t rows, std::int64_t ld,
                   std::vector<double>* out) {
  const int nc = channels_;
  const std::int64_t len = reduction_.length;
  // Rows i, i + step, ... below `rows`, appended row after row.
  auto keep = [&](std::int64_t i, std::int64_t step) {
    if (i >= rows) return;
    const std::int64_t count = (rows - i + step - 1) / step;
    const std::size_t at = out->size();
    out->resize(at + static_cast<std::size_t>(count * nc));
    double* o = out->data() + at;
    for (int c = 0; c < nc; ++c) {
      const double* x = block + c * ld + i;
      for (std::int64_t r = 0; r < count; ++r) o[r * nc + c] = x[r * step];
    }
  };
  switch (reduction_.kind) {
    case Reduction::Kind::none:
      keep(0, 1);
      break;
    case Reduction::Kind::every:
      // With 7 rows seen and length 5, the first row kept is 3, row 10 of the signal. The outer
      // remainder turns a full step into 0 when the block starts on a kept row.
      keep((len - seen_ % len) % len, len);
      break;
    case Reduction::Kind::mean: {
      std::int64_t i = 0;
      while (i < rows) {
        const std::int64_t in_frame = seen_ % len;
        // Stops at the frame's or the block's end: length 4 with 3 seen splits 6 rows into 1, 4
        // and 1.
        const std::int64_t take = std::min(len - in_frame, rows - i);
        // Four channels side by side, each sum still in time order.
        int c = 0;
        for (; c + 4 <= nc; c += 4) {
          double s0 = sums_[c], s1 = sums_[c + 1], s2 = sums_[c + 2], s3 = sums_[c + 3];
          const double* x = block + c * ld + i;
          for (std::int64_t k = 0; k < take; ++k) {
            s0 += x[k];
            s1 += x[k + ld];
            s2 += x[k + 2 * ld];
            s3 += x[k + 3 * ld];
          }
          sums_[c] = s0;
          sums_[c + 1] = s1;
          sums_[c + 2] = s2;
          sums_[c + 3] = s3;
        }
        for (; c < nc; ++c) {
          double s = sums_[c];
          const double* x = block + c * ld + i;
          for (std::int64_t k = 0; k < take; ++k) s += x[k];
          sums_[c] = s;
        }
        i += take;
        seen_ += take;
        if (seen_ % len == 0) {
          for (int c = 0; c < nc; ++c) {
            out->push_back(sums_[c] / static_cast<double>(len));
            sums_[c] = 0;
          }
        }
      }
      // The loop has already advanced seen_; reaching the shared addition below would count the
      // block twice.
      return;
    }
  }
  seen_ += rows;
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
