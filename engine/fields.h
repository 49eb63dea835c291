// The chain text as the engine reads it, over the typed reading layer
// (document.h): one object of the chain (its input, a stage, a bank, a tap)
// at the place that a refusal names ("stage 2 (bm)", "tap 1"), its fields
// read with their presence, JSON type and range checked. Every refusal is
// earstage_chain:badParameter (unless said otherwise) naming the place and
// the field: "stage 2 (power): 'exponent' must be a number, not text".
#ifndef EARSTAGE_ENGINE_FIELDS_H
#define EARSTAGE_ENGINE_FIELDS_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/document.h"

namespace earstage::engine {

// A number that may be given as "fs", the input's sample rate.
struct RateOrValue {
  double value = 0;
  bool is_fs = false;
  double at(double fs) const { return is_fs ? fs : value; }
};

// A place of the chain that a refusal names: "stage 2 (bm)", "tap 1".
class Place {
 public:
  explicit Place(std::string where) : where_(std::move(where)) {}
  const std::string& where() const { return where_; }
  // earstage_chain:badParameter, "WHERE: MESSAGE".
  [[noreturn]] void bad(const std::string& message) const;
  // earstage_chain:ID, "WHERE: MESSAGE".
  [[noreturn]] void fail_as(const std::string& id,
                            const std::string& message) const;

 private:
  std::string where_;
};

// A JSON object of the chain at its place.
class Fields : public Place {
 public:
  Fields(const Field& object, std::string where)
      : Place(std::move(where)), object_(object) {}

  const Field& field() const { return object_; }
  const nlohmann::json& json() const { return object_.value(); }
  bool has(const char* key) const { return object_.has(key); }
  // The field `key` (refused when missing), named "WHERE: 'key'" in the
  // refusals of its reads.
  Field at(const char* key) const;

  // Refuses a missing `key`.
  void need(const char* key) const;
  // Refuses a key not in `keys`, naming those of `shown` (all by default).
  void only(const std::set<std::string>& keys,
            const std::set<std::string>* shown = nullptr) const;
  double number(const char* key) const { return at(key).number(); }
  std::int64_t integer(const char* key, std::int64_t lo,
                       std::int64_t hi) const {
    return at(key).integer(lo, hi);
  }
  RateOrValue number_or_fs(const char* key) const;
  // A non-empty flat array of numbers, or a column of one-number rows (as a
  // column vector is written).
  std::vector<double> number_list(const char* key) const;
  // The field `key` as an object of its own, named `where`.
  Fields object(const char* key, std::string where) const;

 private:
  Field object_;
};

}  // namespace earstage::engine

#endif
