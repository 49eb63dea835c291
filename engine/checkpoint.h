// A checkpoint: the state of a run after a number of input samples, as named
// arrays of doubles (every stage's state fields, every reducer's partial
// sums), so that a run continues from it bit for bit.
//
// File form: the line "EARSTAGE-CHECKPOINT 1", then one line of JSON
// {"samples_done": N, "arrays": [{"name": ..., "shape": [...]}, ...]} padded
// with spaces so that the data start at a multiple of 8 bytes, then every
// array's values in order, IEEE-754 doubles, little-endian, in the order the
// array was given (column-major for the stage states).
#ifndef EARSTAGE_ENGINE_CHECKPOINT_H
#define EARSTAGE_ENGINE_CHECKPOINT_H

#include <cstdint>
#include <string>
#include <vector>

namespace earstage::engine {

struct NamedArray {
  std::string name;                 // e.g. "stage/ihcpool/cleft"
  std::vector<std::int64_t> shape;  // its product is values.size()
  std::vector<double> values;
};

class Checkpoint {
 public:
  std::int64_t samples_done = 0;

  // Adds or replaces the array `name`; throws std::invalid_argument when the
  // shape does not match the count of values.
  void set(const std::string& name, std::vector<std::int64_t> shape,
           std::vector<double> values);
  // The array `name`, or nullptr.
  const NamedArray* find(const std::string& name) const;
  const std::vector<NamedArray>& arrays() const { return arrays_; }

  std::string serialize() const;
  // Reads what serialize() wrote; throws "earstage_chain:outputDamaged"
  // naming `file` when the bytes are not a whole checkpoint.
  static Checkpoint parse(const std::string& bytes, const std::string& file);

 private:
  std::vector<NamedArray> arrays_;
};

}  // namespace earstage::engine

#endif
