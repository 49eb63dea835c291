// Reading a JSON document back: a chain text, a manifest, a checkpoint's
// header. A document from a disk or a user may hold anything, so it is parsed
// once and every field is read through a Field, which checks its presence,
// its JSON type and its range and turns any other shape into the reader's own
// refusal: an Error with the identifier the reader gives and a message naming
// the file and the field's path, such as
//   manifest.json: taps[2].name must be text, not a number
// (array elements count from 0, as in the JSON text). No exception of the
// JSON library leaves this layer.
#ifndef EARSTAGE_ENGINE_DOCUMENT_H
#define EARSTAGE_ENGINE_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace earstage::engine {

// Objects and arrays nested deeper than this are refused as they are parsed,
// so that no reader recurses without bound over a hostile text.
inline constexpr int kDocumentDepth = 100;

// How a value is named in a message: "null", "true", "false", "a number",
// "text", "an array", "an object".
std::string json_kind(const nlohmann::json& value);

class Field;

// A parsed document and the refusal its fields raise.
class Document {
 public:
  // Parses `text`. `id` is the refusal's identifier (e.g.
  // "earstage_chain:outputDamaged"); `name` names the document at the start
  // of every message (a file's name, or words such as "the chain"), and may
  // be empty. Text that is not JSON, nests deeper than kDocumentDepth or
  // holds a number beyond a double's range is refused as Error(id, ...).
  static Document parse(const std::string& text, std::string id,
                        std::string name);
  // A document over a value already in memory, read with the same checks.
  Document(nlohmann::json value, std::string id, std::string name);

  // The whole document, its path empty.
  Field root() const;
  const nlohmann::json& value() const { return *value_; }
  const std::string& id() const { return *id_; }
  const std::string& name() const { return *name_; }

 private:
  std::shared_ptr<const nlohmann::json> value_;
  std::shared_ptr<const std::string> id_, name_;
};

// One value of a document and its path ("", "taps", "taps[2].name"). A Field
// refers to its document's value: the Document must outlive it. Every read
// below refuses (Error with the document's identifier) a value of another
// type or range, naming the field.
class Field {
 public:
  // The field `value` at `path` of a document that refuses with `id`,
  // named `name` (a reader may build one for its own labels).
  Field(const nlohmann::json& value, std::string id, std::string name,
        std::string path);

  const nlohmann::json& value() const { return *value_; }
  const std::string& path() const { return path_; }
  // "NAME: PATH", "NAME" for the whole document, "PATH" when unnamed: how a
  // message names this field.
  std::string where() const;

  // Refuses with where() + " " + message, under the document's identifier
  // or under `id`.
  [[noreturn]] void fail(const std::string& message) const;
  [[noreturn]] void fail_as(const std::string& id,
                            const std::string& message) const;
  // The same field under another path, for a reader's own labels
  // ("stage 2 (phasorfilt)").
  Field relabelled(std::string path) const;
  // The same field refusing with `id` instead.
  Field refusing_as(std::string id) const;

  bool is_null() const { return value_->is_null(); }
  bool is_object() const { return value_->is_object(); }
  bool is_array() const { return value_->is_array(); }
  bool is_number() const { return value_->is_number(); }
  bool is_text() const { return value_->is_string(); }
  bool is_boolean() const { return value_->is_boolean(); }
  std::string kind() const { return json_kind(*value_); }

  // Members of an object. at() refuses a value that is not an object and a
  // missing key ("NAME: PATH needs 'key'"); find() gives nothing for a
  // missing key (a null one is there: test is_null()); has() is false for
  // either, and for a value that is not an object.
  Field at(const std::string& key) const;
  std::optional<Field> find(const std::string& key) const;
  bool has(const std::string& key) const;
  // The object's keys in order; refuses a value that is not an object.
  std::vector<std::string> keys() const;
  // The first key not among `known`, if any.
  std::optional<std::string> unknown_key(
      const std::vector<std::string>& known) const;
  // Refuses a key not among `known`, naming those it takes.
  void only(const std::vector<std::string>& known) const;

  // Elements of an array: refuses a value that is not an array, or one of
  // fewer than `least` or more than `most` elements.
  std::vector<Field> elements(std::size_t least = 0,
                              std::size_t most = SIZE_MAX) const;
  // Element i (refused when out of range).
  Field at(std::size_t i) const;
  std::size_t size() const;

  // Values. number() takes any JSON number (all are finite); the bounds are
  // inclusive. integer() takes a number of no fraction (1e3 too).
  double number() const;
  double number(double lo, double hi) const;
  std::int64_t integer(std::int64_t lo = INT64_MIN,
                       std::int64_t hi = INT64_MAX) const;
  bool boolean() const;
  std::string text() const;
  // Text that is non-empty and holds no control character (a name).
  std::string name() const;
  // A SHA-256 digest as text: 64 lower-case hexadecimal digits.
  std::string sha256() const;
  std::vector<double> numbers() const;
  std::vector<std::int64_t> integers(std::int64_t lo = INT64_MIN,
                                     std::int64_t hi = INT64_MAX) const;

 private:
  [[noreturn]] void wrong(const std::string& wanted) const;
  const nlohmann::json* value_;
  std::shared_ptr<const std::string> id_, name_;
  std::string path_;
  friend class Document;
  Field(const nlohmann::json& value, std::shared_ptr<const std::string> id,
        std::shared_ptr<const std::string> name, std::string path);
};

// A number as a message shows it: the fewest digits that give it back
// (17 at most), "1e+300", "-0", "NaN", "Inf".
std::string number_text(double v);

}  // namespace earstage::engine

#endif
