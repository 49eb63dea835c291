// A tap's reduction over time, applied on the fly, block by block.
//
// Order of operations (the same for any split of the signal into blocks, so
// that any split gives the bits of the whole):
//   none:   every row is kept.
//   mean F: rows are grouped in frames of F from the first; each channel's
//           frame sum starts at 0 and adds the F values in time order, and
//           the output row is sum / F (as Octave's `mean` over the rows of a
//           reshaped F x frames matrix gives it). A last frame of fewer than
//           F rows gives no output.
//   every k: rows 0, k, 2k, ... are kept (as `x(1:k:end, :)`).
#ifndef EARSTAGE_ENGINE_REDUCE_H
#define EARSTAGE_ENGINE_REDUCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace earstage::engine {

struct Reduction {
  enum class Kind { none, mean, every };
  Kind kind = Kind::none;
  std::int64_t length = 1;  // F for mean, k for every; 1 for none

  // Output rows after `samples` input rows.
  std::int64_t rows_after(std::int64_t samples) const;
  // "none", "mean 44", "every 10".
  std::string text() const;
};

// The running reduction of one tap with `channels` channels.
class Reducer {
 public:
  Reducer(Reduction reduction, int channels);

  // Consumes `rows` input rows of a block stored column-major with column
  // stride `ld` (element (i, c) at block[i + c * ld]) and puts the block's
  // output rows into `columns` column by column (channel c's n rows from
  // c * n); returns n.
  std::int64_t push(const double* block, std::int64_t rows, std::int64_t ld,
                    std::vector<double>* columns);

  // The same in two steps, so that a block's channels can be reduced apart
  // and at once (each by the task that made them, while they are in its
  // cache) and the rows handed on in order after. reduce() takes channels
  // first .. first + count - 1 of a block (channel first + c at
  // block + c * ld) whose first row is input row `start` (the rows seen
  // before it), writes their columns of the block's rows_out(start, rows)
  // output rows into `out` column by column (channel k's rows from
  // out + k * out_ld) and advances those channels' sums; reduces of other
  // channels may run beside it. advance() then counts the block's rows as
  // seen. A channel's blocks must come in time order.
  std::int64_t rows_out(std::int64_t start, std::int64_t rows) const;
  void reduce(const double* block, std::int64_t rows, std::int64_t ld,
              std::int64_t start, int first, int count, double* out,
              std::int64_t out_ld);
  void advance(std::int64_t rows) { seen_ += rows; }

  // The partial state (input rows seen, the current frame's sums), to carry a
  // run over a restart; set_state takes what state() gave.
  std::int64_t seen() const { return seen_; }
  const std::vector<double>& sums() const { return sums_; }
  void set_state(std::int64_t seen, const std::vector<double>& sums);

  const Reduction& reduction() const { return reduction_; }
  int channels() const { return channels_; }

 private:
  Reduction reduction_;
  int channels_;
  std::int64_t seen_ = 0;
  std::vector<double> sums_;  // mean: the open frame's sums, one per channel
};

// Writes the `rows` x `cols` values at `in`, row r at in + r * in_ld, to
// `out` column by column, column c at out + c * out_ld: in tiles, so that
// both sides' cache lines are used whole while they are in the cache.
void transpose(const double* in, std::int64_t rows, std::int64_t cols,
               std::int64_t in_ld, double* out, std::int64_t out_ld);

// Writes `rows` rows of `channels` columns (column c at columns + c * ld)
// row after row into `out` (channels values a row).
void transpose_rows(const double* columns, std::int64_t rows, std::int64_t ld,
                    int channels, double* out);

}  // namespace earstage::engine

#endif
