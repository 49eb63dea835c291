/*
 * Turns a stage's state into a host struct and back, so that a stream can go on in a later call.
 * state_output builds the struct as an output and returns pointers to its field arrays; read_state
 * checks an earlier struct against the same schema and copies its values through such pointers. A
 * call that continues a stream therefore needs its output arrays first. Both directions take
 * names, tags and sizes from one StateSchema. The checks rely on fail not returning, since the
 * code after each one uses what it has just tested.
 */
#include "gateway/stream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gateway/number.h"

namespace earstage {
namespace {

constexpr const char* kStage = "stage";
constexpr const char* kChannels = "channels";

// Stops at the first tag without a name, so a named tag after a gap would not count. The bound is
// tested first because a full table has no null name to stop at.
int tag_count(const StateSchema& schema) {
  int n = 0;
  while (n < kMaxStateTags && schema.tags[n].name != nullptr) ++n;
  return n;
}

// The same value: the same bits, or both NaN.
bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  // Bits are stricter than ==: 0.0 and -0.0 count as different here.
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// An array's shape as "RxC" or "RxCxP...", trailing dimensions of 1 left out
// beyond the second; its dimension count so reckoned goes to `used`.
struct Shape {
  char text[96];
  long long used;
  // A 5x3x1x1 array gives "5x3" and used = 2, so trailing ones do not make it count as N-D.
  explicit Shape(const mxArray* array) {
    const auto ndims = mxGetNumberOfDimensions(array);
    const auto* dims = mxGetDimensions(array);
    auto n = ndims;
    while (n > 2 && dims[n - 1] == 1) --n;
    used = static_cast<long long>(n);
    std::size_t at = 0;
    text[0] = '\0';
    for (decltype(n) i = 0; i < n && at < sizeof text; ++i) {
      const int w =
          std::snprintf(text + at, sizeof text - at, "%s%lld",
                        i == 0 ? "" : "x", static_cast<long long>(dims[i]));
      if (w < 0) break;
      // snprintf returns the length it wanted, so after a cut `at` can pass the buffer's end; the
      // loop's condition then stops before `sizeof text - at` could wrap.
      at += static_cast<std::size_t>(w);
    }
  }
};

}  // namespace

// The returned pointers lead into the struct's own arrays, so what is written through them is the
// output itself. The arrays start at zero, which is the state of a stream with nothing to
// continue.
StateArrays Gateway::state_output(int k, const StateSchema& schema) const {
  const StateLayout& layout = schema.layout;
  const int tags = tag_count(schema);
  const char* names[2 + kMaxStateTags + kMaxStateFields];
  int n = 0;
  names[n++] = kStage;
  names[n++] = kChannels;
  for (int t = 0; t < tags; ++t) names[n++] = schema.tags[t].name;
  for (int f = 0; f < layout.count; ++f) names[n++] = layout.fields[f].name;
  mxArray* state = mxCreateStructMatrix(1, 1, n, names);

  mxSetField(state, 0, kStage, mxCreateString(module_));
  mxArray* channels = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxGetPr(channels)[0] = static_cast<double>(schema.channels);
  mxSetField(state, 0, kChannels, channels);
  for (int t = 0; t < tags; ++t) {
    const StateTag& tag = schema.tags[t];
    mxArray* value = mxCreateDoubleMatrix(tag.count, 1, mxREAL);
    std::copy_n(tag.values, tag.count, mxGetPr(value));
    mxSetField(state, 0, tag.name, value);
  }
  // Entries past the layout's count stay null.
  StateArrays arrays{};
  for (int f = 0; f < layout.count; ++f) {
    mxArray* field = mxCreateDoubleMatrix(
        static_cast<int>(layout.fields[f].rows), schema.channels, mxREAL);
    // A host may hand out no data for an empty array; the kernels take a
    // pointer all the same, and read nothing through it.
    double* data = mxGetPr(field);
    arrays.field[f] = data != nullptr ? data : scratch(1);
    mxSetField(state, 0, layout.fields[f].name, field);
  }
  place(k, state);
  return arrays;
}

// Returns false, with `state` untouched, when input k is absent or an empty full double array of
// any shape, such as 0x3. Otherwise it returns true after copying, or fails. `state` needs room
// for rows x channels doubles per field, as state_output gives for the same schema.
bool Gateway::read_state(int k, const StateSchema& schema,
                         const StateArrays& state) const {
  if (nrhs_ < k) return false;
  const mxArray* given = prhs_[k - 1];
  if (mxIsDouble(given) && !mxIsSparse(given) &&
      mxGetNumberOfElements(given) == 0) {
    return false;
  }
  if (!mxIsStruct(given)) {
    fail("stateMismatch",
         "input %d must be [] or a state that %s returned, not %s", k, module_,
         mxGetClassName(given));
  }
  if (mxGetNumberOfElements(given) != 1) {
    fail("stateMismatch",
         "input %d is a %s struct array; a state is one struct", k,
         Shape(given).text);
  }

  // A field that must be there.
  auto field = [&](const char* name) {
    const mxArray* value = mxGetField(given, 0, name);
    if (value == nullptr) {
      fail("stateMismatch", "input %d has no field %s; it is no state of %s", k,
           name, module_);
    }
    return value;
  };
  // A field of doubles, full, of `rows` x `cols` or, for rows < 0, of any
  // shape that holds `cols` values; only its real plane is read.
  auto doubles = [&](const char* name, long long rows, long long cols) {
    const mxArray* value = field(name);
    if (!mxIsDouble(value)) {
      fail("stateMismatch",
           "field %s of input %d must be a double array, not %s", name, k,
           mxGetClassName(value));
    }
    if (mxIsSparse(value)) {
      fail("stateMismatch",
           "field %s of input %d must be a full array, not sparse", name, k);
    }
    const Shape shape(value);
    const long long m = static_cast<long long>(mxGetM(value));
    const long long n = static_cast<long long>(mxGetN(value));
    // mxGetN folds the later dimensions together: a 4x2x3 array reports 4 and 6 and would pass for
    // 4x6 without the test on `used`.
    if (rows < 0 ? static_cast<long long>(mxGetNumberOfElements(value)) != cols
                 : shape.used > 2 || m != rows || n != cols) {
      if (rows < 0) {
        fail("stateMismatch",
             "field %s of input %d is %s; it must hold %lld value%s", name, k,
             shape.text, cols, cols == 1 ? "" : "s");
      }
      fail("stateMismatch",
           "field %s of input %d is %s; it must be %lldx%lld (%lld row%s a "
           "channel, %lld "
           "channel%s)",
           name, k, shape.text, rows, cols, rows, rows == 1 ? "" : "s", cols,
           cols == 1 ? "" : "s");
    }
    return static_cast<const double*>(mxGetPr(value));
  };

  const mxArray* stage = field(kStage);
  char text[64] = "";
  if (!mxIsChar(stage)) {
    fail("stateMismatch", "field stage of input %d must be a text, not %s", k,
         mxGetClassName(stage));
  }
  mxGetString(stage, text, sizeof text);
  // mxGetString reads column by column, so a two-row array with rows "ac" and "bd" would read as
  // "abcd"; only a single row may match.
  if (mxGetM(stage) > 1 || std::strcmp(text, module_) != 0) {
    fail("stateMismatch", "input %d is a state of '%s', not of %s", k, text,
         module_);
  }

  // Checked before the fields, whose expected column count is this call's channels, so a different
  // count is reported as such and not as a wrong shape.
  const double channels = doubles(kChannels, -1, 1)[0];
  if (!same(channels, static_cast<double>(schema.channels))) {
    fail("stateMismatch",
         "input %d was made for %s channel%s; this call has %d", k,
         NumberText(channels).text, channels == 1 ? "" : "s", schema.channels);
  }
  for (int t = 0; t < tag_count(schema); ++t) {
    const StateTag& tag = schema.tags[t];
    const double* made = doubles(tag.name, -1, tag.count);
    for (int i = 0; i < tag.count; ++i) {
      if (same(made[i], tag.values[i])) continue;
      const NumberText there(made[i]), here(tag.values[i]);
      if (tag.count == 1) {
        fail("stateMismatch",
             "input %d was made for %s = %s; this call has %s = %s", k,
             tag.name, there.text, tag.name, here.text);
      }
      fail("stateMismatch",
           "input %d was made for other %s: element %d is %s there, %s in this "
           "call",
           k, tag.name, i + 1, there.text, here.text);
    }
  }
  // Every check passes before the first value is copied.
  const double* values[kMaxStateFields] = {};
  for (int f = 0; f < schema.layout.count; ++f) {
    values[f] = doubles(schema.layout.fields[f].name,
                        schema.layout.fields[f].rows, schema.channels);
  }
  for (int f = 0; f < schema.layout.count; ++f) {
    // Widened before multiplying so the product is not taken in int; a negative channel count
    // becomes 0 instead of a huge size.
    const std::size_t count =
        static_cast<std::size_t>(schema.layout.fields[f].rows) *
        static_cast<std::size_t>(schema.channels > 0 ? schema.channels : 0);
    // With nothing to copy, the host's pointer may be null and is left alone.
    if (count > 0) std::copy_n(values[f], count, state.field[f]);
  }
  return true;
}

}  // namespace earstage
