/*
 * Gives typed access to parsed JSON, with errors that say where in the document the fault is.
 * Document::parse turns text into a value and root() hands out the first Field; at(), find() and
 * elements() lead to further Fields, each adding its step to the path. The accessors check type
 * and range before they return a plain C++ value, and refusals come together in fail_as, which
 * throws an Error. Since fail() does not return, code after a failed check can rely on what was
 * checked.
 */
#include "engine/document.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/error.h"

namespace earstage::engine {

using json = nlohmann::json;

std::string json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    // A boolean is shown by its value, which reads as "must be text, not true".
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    case json::value_t::string:
      return "text";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "binary data";
  }
}

// The shortest decimal text that reads back as the same double, for use in messages.
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char s[40];
  // Whole numbers are printed in full. The loop below would stop at two digits for 48000 and show
  // it as 4.8e+04.
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(s, sizeof s, "%.0f", v);
    return s;
  }
  // 17 significant digits are enough for any double, so the loop ends with a text that reads back
  // exactly. 0.25 stops at 2 digits, while 0.1 + 0.2 needs all 17.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(s, sizeof s, "%.*g", digits, v);
    if (std::strtod(s, nullptr) == v) break;
  }
  return s;
}

// ---- Document

namespace {

// The JSON library's messages quote the bytes last read, which may be any:
// each byte outside printable ASCII is shown as \xNN, so that a message is
// one line of UTF-8 text in every host.
std::string printable(const std::string& s) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so they take the second branch and print
  // as two digits.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Four characters and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

Document Document::parse(const std::string& text, std::string id,
                         std::string name) {
  const std::string where = name.empty() ? "the document" : name;
  bool too_deep = false;
  // Returning false makes the parser drop what it has just read and carry on, without an error.
  // The flag is what remembers that something was dropped, and it stays set for the rest of the
  // text.
  const json::parser_callback_t depth = [&too_deep](int d, json::parse_event_t,
                                                    json&) {
    if (d >= kDocumentDepth) too_deep = true;  // d counts from 0
    return !too_deep;
  };
  json value;
  try {
    value = json::parse(text, depth);
  } catch (const json::exception& e) {
    // A parse error, or a number beyond a double's range (out_of_range).
    throw Error(id, where + " is not valid JSON: " + printable(e.what()));
  }
  // Tested only after the parse has finished, so text that is both too deep and malformed is
  // refused as malformed.
  if (too_deep) {
    throw Error(id, where + " nests arrays and objects deeper than " +
                        std::to_string(kDocumentDepth) + " levels");
  }
  return Document(std::move(value), std::move(id), std::move(name));
}

// The parts are held by shared pointers, so copies of a Document share one value and its Fields
// share the id and name strings.
Document::Document(json value, std::string id, std::string name)
    : value_(std::make_shared<const json>(std::move(value))),
      id_(std::make_shared<const std::string>(std::move(id))),
      name_(std::make_shared<const std::string>(std::move(name))) {}

// The Field keeps a plain pointer to the value, so some copy of the Document must outlive every
// Field taken from it.
Field Document::root() const { return Field(*value_, id_, name_, ""); }

// ---- Field

Field::Field(const json& value, std::shared_ptr<const std::string> id,
             std::shared_ptr<const std::string> name, std::string path)
    : value_(&value),
      id_(std::move(id)),
      name_(std::move(name)),
      path_(std::move(path)) {}

Field::Field(const json& value, std::string id, std::string name,
             std::string path)
    : Field(value, std::make_shared<const std::string>(std::move(id)),
            std::make_shared<const std::string>(std::move(name)),
            std::move(path)) {}

// The path alone, the name alone or both, as in "out/corpus.json: files[3].status". At the root
// the path is empty and the name stands for the whole document.
std::string Field::where() const {
  if (path_.empty()) return name_->empty() ? "the document" : *name_;
  return name_->empty() ? path_ : *name_ + ": " + path_;
}

void Field::fail(const std::string& message) const { fail_as(*id_, message); }

void Field::fail_as(const std::string& id, const std::string& message) const {
  throw Error(id, where() + " " + message);
}

// The same value under another path, for messages that should describe the place in other words.
Field Field::relabelled(std::string path) const {
  return Field(*value_, id_, name_, std::move(path));
}

// The same value and path, but refusals from here on carry another identifier.
Field Field::refusing_as(std::string id) const {
  return Field(*value_, std::make_shared<const std::string>(std::move(id)),
               name_, path_);
}

void Field::wrong(const std::string& wanted) const {
  fail("must be " + wanted + ", not " + kind());
}

// For a required key: a missing one is refused at the parent, whose path the message shows. The
// first step from the root adds no dot.
Field Field::at(const std::string& key) const {
  if (!is_object()) wrong("an object");
  const auto it = value_->find(key);
  if (it == value_->end()) fail("needs '" + key + "'");
  return Field(*it, id_, name_, path_.empty() ? key : path_ + "." + key);
}

// For an optional key: absence gives nullopt, but asking this of something other than an object is
// still refused.
std::optional<Field> Field::find(const std::string& key) const {
  if (!is_object()) wrong("an object");
  const auto it = value_->find(key);
  if (it == value_->end()) return std::nullopt;
  return Field(*it, id_, name_, path_.empty() ? key : path_ + "." + key);
}

// Unlike find(), this answers false for a value that is no object, so it can be asked before the
// type is known.
bool Field::has(const std::string& key) const {
  return is_object() && value_->contains(key);
}

std::vector<std::string> Field::keys() const {
  if (!is_object()) wrong("an object");
  std::vector<std::string> out;
  for (auto it = value_->begin(); it != value_->end(); ++it)
    out.push_back(it.key());
  return out;
}

// Keys come in the JSON library's sorted order, so with several unknown keys the first by name is
// reported, wherever it stands in the text.
std::optional<std::string> Field::unknown_key(
    const std::vector<std::string>& known) const {
  for (const std::string& k : keys()) {
    bool found = false;
    for (const std::string& n : known) found = found || n == k;
    if (!found) return k;
  }
  return std::nullopt;
}

void Field::only(const std::vector<std::string>& known) const {
  if (const auto k = unknown_key(known)) {
    std::string list;
    for (const std::string& n : known) list += (list.empty() ? "" : ", ") + n;
    fail("has an unknown key '" + *k + "'" +
         (list.empty() ? " (it takes none)" : " (it takes " + list + ")"));
  }
}

std::size_t Field::size() const {
  if (!is_array()) wrong("an array");
  return value_->size();
}

Field Field::at(std::size_t i) const {
  // size() also refuses a value that is no array, so the index is compared only against a real
  // length.
  if (i >= size()) fail("has no element " + std::to_string(i));
  return Field((*value_)[i], id_, name_, path_ + "[" + std::to_string(i) + "]");
}

std::vector<Field> Field::elements(std::size_t least, std::size_t most) const {
  const std::size_t n = size();
  // Both bounds are included; equal bounds ask for an exact count, and SIZE_MAX as the upper one
  // means no limit.
  if (n < least || n > most) {
    std::string want = least == most      ? std::to_string(least)
                       : most == SIZE_MAX ? std::to_string(least) + " or more"
                                          : std::to_string(least) + " to " +
                                                std::to_string(most);
    fail("must have " + want + " element" +
         (least == 1 && most == 1 ? "" : "s") + ", not " + std::to_string(n));
  }
  std::vector<Field> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(
        Field((*value_)[i], id_, name_, path_ + "[" + std::to_string(i) + "]"));
  }
  return out;
}

double Field::number() const {
  if (!is_number()) wrong("a number");
  return value_->get<double>();
}

double Field::number(double lo, double hi) const {
  const double v = number();
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(v >= lo && v <= hi)) {
    fail("must be a number from " + number_text(lo) + " to " + number_text(hi) +
         ", not " + number_text(v));
  }
  return v;
}

// Accepts a whole number however the JSON spells it: 2 and 2.0 both give 2, while 2.5 is refused.
// The library stores numbers in one of three ways, and each needs its own check before the
// conversion to int64.
std::int64_t Field::integer(std::int64_t lo, std::int64_t hi) const {
  if (!is_number()) wrong("a whole number");
  // Words the refusal by the bounds that were really given, leaving out a limit that is only the
  // end of int64. It throws, so the conversions after it see only values that fit.
  auto range = [&](const std::string& got) {
    std::string want = "a whole number";
    if (lo != INT64_MIN && hi != INT64_MAX) {
      want += " from " + std::to_string(lo) + " to " + std::to_string(hi);
    } else if (lo != INT64_MIN) {
      want += " from " + std::to_string(lo) + " up";
    } else if (hi != INT64_MAX) {
      want += " up to " + std::to_string(hi);
    }
    fail("must be " + want + ", not " + got);
  };
  std::int64_t v = 0;
  // Tested first because the library also answers yes to is_number_integer() for unsigned values,
  // and reading those as int64 could wrap.
  if (value_->is_number_unsigned()) {
    const std::uint64_t u = value_->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) range(std::to_string(u));
    v = static_cast<std::int64_t>(u);
  } else if (value_->is_number_integer()) {
    v = value_->get<std::int64_t>();
  } else {
    const double d = value_->get<double>();
    // -2^63 <= d < 2^63 holds exactly in a double, and so in int64.
    if (!(d == std::floor(d) && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0)) {
      range(number_text(d));
    }
    v = static_cast<std::int64_t>(d);
  }
  if (v < lo || v > hi) range(std::to_string(v));
  return v;
}

bool Field::boolean() const {
  if (!is_boolean()) wrong("true or false");
  return value_->get<bool>();
}

std::string Field::text() const {
  if (!is_text()) wrong("text");
  return value_->get<std::string>();
}

std::string Field::name() const {
  const std::string s = text();
  if (s.empty()) fail("must not be empty");
  // The unsigned type matters: bytes of multi-byte UTF-8 characters are 0x80 and up, and as signed
  // values they would be below 0x20 and refused.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) fail("must hold no control character");
  }
  return s;
}

// Only lower-case digits pass, so two equal hashes are also equal as text.
std::string Field::sha256() const {
  const std::string s = text();
  bool hex = s.size() == 64;
  for (char c : s)
    hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex) fail("must be a SHA-256 in hexadecimal");
  return s;
}

std::vector<double> Field::numbers() const {
  std::vector<double> out;
  // Going through elements() gives every number its own path, so a refusal names the element, such
  // as shape[1], and not just the array.
  for (const Field& f : elements()) out.push_back(f.number());
  return out;
}

std::vector<std::int64_t> Field::integers(std::int64_t lo,
                                          std::int64_t hi) const {
  std::vector<std::int64_t> out;
  for (const Field& f : elements()) out.push_back(f.integer(lo, hi));
  return out;
}

}  // namespace earstage::engine
