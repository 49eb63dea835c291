/*
 * Reads the parameters of one chain object and words each refusal as the object's place followed
 * by the parameter concerned. Lookups go through at(), which calls need() first and then wraps the
 * JSON value in a Field labelled with the same place, so type and range refusals read alike. bad()
 * and fail_as() throw, so the code after a check can rely on it.
 */
#include "engine/fields.h"

#include "engine/error.h"

namespace earstage::engine {

void Place::bad(const std::string& message) const {
  fail("badParameter", where_ + ": " + message);
}

// Here `id` is the bare name, as fail() puts "earstage_chain:" in front of it.
void Place::fail_as(const std::string& id, const std::string& message) const {
  fail(id, where_ + ": " + message);
}

Field Fields::at(const char* key) const {
  need(key);
  // The document name is empty and the place goes into the path, so messages begin like "stage 2
  // (power): 'exponent'".
  return Field(object_.value().at(key), "earstage_chain:badParameter", "",
               where() + ": '" + key + "'");
}

void Fields::need(const char* key) const {
  if (!has(key)) bad(std::string("needs '") + key + "'");
}

void Fields::only(const std::set<std::string>& keys,
                  const std::set<std::string>* shown) const {
  for (const std::string& key : object_.keys()) {
    if (!keys.count(key)) {
      std::string known;
      // `shown` alters just the list in the message; `keys` alone decides what is accepted.
      for (const std::string& k : shown ? *shown : keys)
        known += (known.empty() ? "" : ", ") + k;
      bad("unknown parameter '" + key + "'" +
          (known.empty() ? " (it takes none)" : " (it takes " + known + ")"));
    }
  }
}

RateOrValue Fields::number_or_fs(const char* key) const {
  const Field v = at(key);
  // The 0 is a filler: RateOrValue::at() ignores it when is_fs is set.
  if (v.is_text() && v.text() == "fs") return {0, true};
  if (!v.is_number())
    bad(std::string("'") + key + "' must be a number or \"fs\"");
  return {v.number(), false};
}

std::vector<double> Fields::number_list(const char* key) const {
  const Field v = at(key);
  if (!v.is_array() || v.size() == 0) {
    bad(std::string("'") + key + "' must be a non-empty array of numbers");
  }
  std::vector<double> out;
  for (const Field& x : v.elements()) {
    // A one-element row stands for its number, so [[1], [2]] reads as [1, 2], while a row of two
    // stays an array and is refused.
    const Field n = x.is_array() && x.size() == 1 ? x.at(std::size_t{0}) : x;
    if (!n.is_number())
      bad(std::string("'") + key + "' must hold numbers, not " + x.kind());
    out.push_back(n.number());
  }
  return out;
}

Fields Fields::object(const char* key, std::string where) const {
  Fields inner(at(key), std::move(where));
  // A missing key is refused under this object's place, a value of the wrong type under the inner
  // one.
  if (!inner.field().is_object()) inner.bad("must be an object");
  return inner;
}

}  // namespace earstage::engine
