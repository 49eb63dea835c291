/*
 * These tests parse small JSON texts and read them through Field, checking refusals by their full
 * wording and successful reads by exact value. The first runs a table of reads that meet a wrong
 * type, range, key or length, with a fresh Document for each row. The second holds texts that
 * Document::parse itself must refuse, and the third holds values that must come through unchanged.
 * Wherever fields are read, the Document is a named local that outlives them, since a Field only
 * refers to its value.
 */
#include "engine/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"

namespace earstage::engine {
namespace {

// What a read of a document refuses: the message whole, the identifier the
// document's.
struct Refused {
  const char* text;
  // Receives the root field. What the read returns is dropped, so only the Error it throws counts.
  std::function<void(const Field&)> read;
  // Compared with the whole of what(), so a change of wording in the reader has to be made here
  // too.
  const char* message;
};

TEST(Document, RefusesEveryOtherShapeNamingTheFileAndTheField) {
  // Bounds show in a message only where the caller narrows them: integer(0, 10) gives "from 0 to
  // 10", integer(0) gives "from 0 up" and integer() gives neither. 18446744073709551615 is above
  // INT64_MAX and must be shown digit for digit, not rounded through a double.
  const Refused cases[] = {
      {"{\"taps\": [{}, {}, {\"name\": 3}]}",
       [](const Field& r) { r.at("taps").at(2).at("name").text(); },
       "manifest.json: taps[2].name must be text, not a number"},
      {"[1]", [](const Field& r) { r.at("taps"); },
       "manifest.json must be an object, not an array"},
      {"{\"a\": {}}", [](const Field& r) { r.at("a").at("b"); },
       "manifest.json: a needs 'b'"},
      {"{\"a\": null}", [](const Field& r) { r.at("a").number(); },
       "manifest.json: a must be a number, not null"},
      {"{\"a\": \"yes\"}", [](const Field& r) { r.at("a").boolean(); },
       "manifest.json: a must be true or false, not text"},
      {"{\"a\": 2.5}", [](const Field& r) { r.at("a").integer(0, 10); },
       "manifest.json: a must be a whole number from 0 to 10, not 2.5"},
      {"{\"a\": -1}", [](const Field& r) { r.at("a").integer(0); },
       "manifest.json: a must be a whole number from 0 up, not -1"},
      {"{\"a\": 18446744073709551615}",
       [](const Field& r) { r.at("a").integer(); },
       "manifest.json: a must be a whole number, not 18446744073709551615"},
      {"{\"a\": 1e300}", [](const Field& r) { r.at("a").integer(); },
       "manifest.json: a must be a whole number, not 1e+300"},
      {"{\"a\": 7}", [](const Field& r) { r.at("a").number(0, 1); },
       "manifest.json: a must be a number from 0 to 1, not 7"},
      {"{\"a\": [1, true]}", [](const Field& r) { r.at("a").numbers(); },
       "manifest.json: a[1] must be a number, not true"},
      {"{\"a\": []}", [](const Field& r) { r.at("a").elements(1); },
       "manifest.json: a must have 1 or more elements, not 0"},
      {"{\"a\": [0]}", [](const Field& r) { r.at("a").at(std::size_t{1}); },
       "manifest.json: a has no element 1"},
      {"{\"a\": \"x\\ny\"}", [](const Field& r) { r.at("a").name(); },
       "manifest.json: a must hold no control character"},
      {"{\"a\": \"ABC\"}", [](const Field& r) { r.at("a").sha256(); },
       "manifest.json: a must be a SHA-256 in hexadecimal"},
      {"{\"a\": 1, \"z\": 2}",
       [](const Field& r) {
         // The refusal belongs to the object that holds the stray key, here the root, so its
         // message has the file's name and no path.
         r.only({"a", "b"});
       },
       "manifest.json has an unknown key 'z' (it takes a, b)"},
      {"{\"a\": 1}",
       [](const Field& r) {
         r.at("a").fail_as("earstage_read:damaged", "is odd");
       },
       "manifest.json: a is odd"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsing stays outside the try block, so an Error raised here fails the test instead of
    // passing for the read's refusal.
    const Document d = Document::parse(c.text, "earstage_chain:outputDamaged",
                                       "manifest.json");
    try {
      c.read(d.root());
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // Only the prefix is compared, because the fail_as case refuses under
      // "earstage_read:damaged" and the others under the document's own identifier.
      EXPECT_EQ(e.id().rfind("earstage_", 0), 0u);
    }
  }
}

TEST(Document, RefusesTextThatIsNoDocumentAsTheCallersError) {
  // With kDocumentDepth at 100 this is 101 brackets each way: well-formed JSON, so its depth is
  // the sole reason to refuse it.
  const std::string deep = std::string(kDocumentDepth + 1, '[') +
                           std::string(kDocumentDepth + 1, ']');
  // The numbers 1e999 and -1e400 follow JSON's grammar but exceed a double's range, and the bytes
  // ff fe are not UTF-8. The last text is built with its length, 3, because its first byte is a
  // NUL that would otherwise end it at once.
  const std::vector<std::string> texts = {"",
                                          "{",
                                          "{\"a\": 1e999}",
                                          "[-1e400]",
                                          "NaN",
                                          "{\"a\": 1} x",
                                          deep,
                                          "[\"\xff\xfe\"]",
                                          std::string("\x00\x01\n", 3)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    try {
      Document::parse(text, "earstage_chain:badChain", "the chain");
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.id(), "earstage_chain:badChain");
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("the chain ", 0), 0u) << message;
      // Whatever bytes the text holds, the message is printable ASCII.
      for (unsigned char c : message)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << message;
    }
  }
  // Exactly kDocumentDepth levels must still parse, which fixes the limit as inclusive.
  const std::string shallow =
      std::string(kDocumentDepth, '[') + std::string(kDocumentDepth, ']');
  EXPECT_NO_THROW(Document::parse(shallow, "x:y", ""));
}

TEST(Document, ReadsWhatIsThere) {
  const Document d = Document::parse(
      R"({"n": 9007199254740993, "f": 1e3, "t": "a b", "b": false, "v": [0.5, -0.0], "z": null})",
      "x:y", "f.json");
  const Field r = d.root();
  // This is 2^53 + 1, which no double can hold; a read that went through a double would give
  // 9007199254740992.
  EXPECT_EQ(r.at("n").integer(), 9007199254740993);
  EXPECT_EQ(r.at("f").integer(1000, 1000), 1000);
  EXPECT_EQ(r.at("t").name(), "a b");
  EXPECT_FALSE(r.at("b").boolean());
  // Equality treats -0.0 and 0.0 as the same, so the sign needs the signbit check that follows.
  EXPECT_EQ(r.at("v").numbers(), (std::vector<double>{0.5, -0.0}));
  EXPECT_TRUE(std::signbit(r.at("v").numbers()[1]));
  // A key whose value is null is present: find() gives a Field and has() is true, unlike the
  // absent "q".
  EXPECT_TRUE(r.find("z")->is_null());
  EXPECT_FALSE(r.find("q"));
  EXPECT_TRUE(r.has("z"));
  EXPECT_FALSE(r.at("t").has("z"));
  EXPECT_EQ(r.at("v").at(std::size_t{1}).path(), "v[1]");
  // The new label replaces the path "v", and the paths of elements are then built on it.
  EXPECT_EQ(r.at("v").relabelled("stage 2").at(std::size_t{0}).where(),
            "f.json: stage 2[0]");
  try {
    r.at("t").refusing_as("x:other").number();
  } catch (const Error& e) {
    EXPECT_EQ(e.id(), "x:other");
  }
  // One digit is enough to give 0.1 back, while 1.0 / 3 takes sixteen.
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(1.0 / 3), "0.3333333333333333");
}

}  // namespace
}  // namespace earstage::engine
