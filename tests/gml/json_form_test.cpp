// The JSON form of the native tree: the writer's exact text, the reader's
// rules and messages with their positions, the nesting budget, the input
// limit, and the corpus read back equal.
#include "gml/json_form.h"

#include <gtest/gtest.h>

#include <string>

#include "gml/export/builders.h"
#include "gml/gml.h"
#include "write_fixtures.h"

namespace velmox_gml {
namespace {

using namespace velmox_gml::testing;
using native::CityGmlDocument;
using native::Element;

std::string json_of(const CityGmlDocument& doc) {
  std::string out;
  doc.serialize(out);
  return out;
}

// Returns the re-serialized JSON on success and the error's display text on failure, so one string
// comparison checks both outcomes; a caller that expects success must still rule out an error
// string.
std::string read_outcome(std::string_view text, velmox_core::ReadOptions options = {}) {
  auto doc = read_native_json(text, options);
  return doc ? json_of(*doc) : doc.error().display();
}

// The JSON of a core:CityModel root whose children are `children` (node
// texts) and which declares nothing.
std::string model_with(std::string_view children) {
  // The column numbers in the message table count from the start of this fixed prefix, so editing
  // its text shifts every expected position.
  return std::string(R"({"root":{"name":{"qualified":"core:CityModel","namespace":"http://www.opengis.net/citygml/2.0"},)"
                     R"("attributes":[],"children":[)") +
         std::string(children) + "]}}";
}

// This matches the name object the writer emits for el(ns::kGml, "gml:name"), as the expected text
// below shows, so hand-written nodes read back the same as written ones.
constexpr std::string_view kGmlName =
    R"({"qualified":"gml:name","namespace":"http://www.opengis.net/gml"})";

TEST(JsonForm, WriterTextIsCompactWithEveryKey) {
  CityGmlDocument doc = export_::new_document();
  // Leaves one attribute; the expected text shows it to be the xmlns:core declaration.
  doc.root.attributes.resize(1);
  // The root's offset is written as the last key, "offset":5, after children; the child keeps its
  // default of 0.
  doc.root.offset = 5;
  Element name = el(ns::kGml, "gml:name");
  name.children.push_back(text_node("\t\n\xC3\xA9\x01\x1F\"\\/\x7F"));
  name.children.push_back(comment_node("c"));
  doc.root.push(std::move(name));
  EXPECT_EQ(json_of(doc),
            R"({"root":{"name":{"qualified":"core:CityModel","namespace":"http://www.opengis.net/citygml/2.0"},)"
            R"("attributes":[{"name":{"qualified":"xmlns:core","namespace":"http://www.w3.org/2000/xmlns/"},)"
            R"("value":"http://www.opengis.net/citygml/2.0"}],"children":[{"kind":"element","value":{"name":)" +
                std::string(kGmlName) +
                R"(,"attributes":[],"children":[{"kind":"text","value":"\t\n)"
                "\xC3\xA9"
                R"(\u0001\u001f\"\\/)"
                "\x7F"
                R"("},{"kind":"comment","value":"c"}],"offset":0}}],"offset":5}})");
}

TEST(JsonForm, ReadingTheWriterOutputGivesTheSameTree) {
  CityGmlDocument doc = export_::new_document();
  Element name = el(ns::kGml, "gml:name");
  // This is the upper end of the range the reader accepts; 2^56 itself is refused in the message
  // table.
  name.offset = Element::kMaxOffset;  // the largest an element holds
  name.set_attribute("", "a", "v");
  name.children.push_back(text_node(" x "));
  name.children.push_back(comment_node("--"));
  // An empty text node must survive the round trip as its own child rather than being dropped or
  // merged.
  name.children.push_back(text_node(""));
  doc.root.push(std::move(name));
  const std::string text = json_of(doc);
  EXPECT_EQ(read_outcome(text), text);
}

// `what` labels the failure trace, `text` is the input, and `message` is the exact outcome string
// expected.
struct MessageCase {
  const char* what;
  std::string text;
  std::string message;
};

std::vector<MessageCase> message_cases() {
  // This leaves the element's value object open after its children, so each case appends its own
  // offset and the two closing braces.
  const std::string name_node = R"({"kind":"element","value":{"name":)" + std::string(kGmlName) +
                                R"(,"attributes":[],"children":[])";
  // Every failure carries the prefix "invalid data at offset 0" followed by a line and column in
  // the JSON text; for empty input the column is 0, and for three spaces it is 3.
  return {
      {"empty", "", "invalid data at offset 0: EOF while parsing a value at line 1 column 0"},
      {"spaces", "   ", "invalid data at offset 0: EOF while parsing a value at line 1 column 3"},
      {"empty object", "{}", "invalid data at offset 0: missing field `root` at line 1 column 2"},
      {"empty array", "[]",
       "invalid data at offset 0: invalid length 0, expected struct CityGmlDocument with 1 element at line 1 column 2"},
      {"null", "null", "invalid data at offset 0: invalid type: null, expected struct CityGmlDocument at line 1 column 4"},
      {"integer", "5", "invalid data at offset 0: invalid type: integer `5`, expected struct CityGmlDocument at line 1 column 1"},
      {"trailing x", model_with("") + "x", "invalid data at offset 0: trailing characters at line 1 column 128"},
      {"offset null", model_with(name_node + R"(,"offset":null}})"),
       "invalid data at offset 0: invalid type: null, expected u64 at line 1 column 267"},
      {"offset -1", model_with(name_node + R"(,"offset":-1}})"),
       "invalid data at offset 0: invalid value: integer `-1`, expected u64 at line 1 column 265"},
      {"offset 1.0", model_with(name_node + R"(,"offset":1.0}})"),
       "invalid data at offset 0: invalid type: floating point `1.0`, expected u64 at line 1 column 266"},
      // Offsets past 56 bits do not fit an element: refused, never cut.
      {"offset 2^56", model_with(name_node + R"(,"offset":72057594037927936}})"),
       "invalid data at offset 0: invalid value: integer `72057594037927936`, expected a byte offset below 2^56 at "
       "line 1 column 281"},
      {"offset 2^64-1", model_with(name_node + R"(,"offset":18446744073709551615}})"),
       "invalid data at offset 0: invalid value: integer `18446744073709551615`, expected a byte offset below 2^56 "
       "at line 1 column 284"},
      {"kind repeated after the content", model_with(name_node + R"(},"kind":"element"})"),
       "invalid data at offset 0: duplicate field `kind` at line 1 column 261"},
      {"only kind", model_with(R"({"kind":"text"})"),
       "invalid data at offset 0: missing field `value` at line 1 column 139"},
      {"only value", model_with(R"({"value":"a"})"),
       "invalid data at offset 0: missing field `kind` at line 1 column 137"},
      {"neither", model_with(R"({"x":1})"), "invalid data at offset 0: missing field `kind` at line 1 column 131"},
      {"kind Text", model_with(R"({"kind":"Text","value":"a"})"),
       "invalid data at offset 0: unknown variant `Text`, expected one of `element`, `text`, `comment` at line 1 "
       "column 138"},
      {"array node with integer tag", model_with(R"([1,"a"])"),
       "invalid data at offset 0: invalid type: integer `1`, expected variant identifier at line 1 column 126"},
      {"tag as number", model_with(R"({"kind":1,"value":"a"})"),
       "invalid data at offset 0: expected value at line 1 column 133"},
      {"element array of five in a buffered value",
       model_with(R"({"value":[)" + std::string(kGmlName) + R"(,[],[],0,0],"kind":"element"})"),
       "invalid data at offset 0: invalid length 5, expected 4 elements in sequence at line 1 column 228"},
  };
}

TEST(JsonForm, ReaderMessagesAndPositions) {
  for (const auto& row : message_cases()) {
    // Names the failing row in the gtest output, because all rows share one assertion.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(read_outcome(row.text), row.message);
  }
}

TEST(JsonForm, EquivalentFormsReadToTheSameTree) {
  const std::string expected = read_outcome(model_with(R"({"kind":"comment","value":"c"},{"kind":"text","value":"t"})"));
  // A hard stop, so that the loop cannot pass by comparing one error string with the same error.
  ASSERT_EQ(expected.find("invalid"), std::string::npos) << expected;
  // Keys in either order, a kind written as {"comment":null}, a node written as a two-item array,
  // and unknown keys with nested content all read to the same two children.
  const char* forms[] = {
      R"({"value":"c","kind":"comment"},{"kind":"text","value":"t"})",
      R"({"kind":{"comment":null},"value":"c"},["text","t"])",
      R"({"x":[[[{"deep":[1,2,{"a":null}]}]]],"kind":"comment","value":"c"},{"value":"t","kind":{"text":null}})",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(read_outcome(model_with(form)), expected);
  }
  // The array form of an element, and the integer tag inside a buffered value.
  const std::string nested = R"({"kind":"element","value":[)" + std::string(kGmlName) +
                             R"(,[],[{"kind":"text","value":"a"}]]})";
  // The value comes before kind here, so the value is buffered; inside it the child [1,"a"] reads
  // as variant index 1, `text`, and matches nested's text child "a". At top level, the same
  // integer tag is refused in the message table.
  const std::string buffered = R"({"value":[)" + std::string(kGmlName) + R"(,[],[[1,"a"]]],"kind":"element"})";
  EXPECT_EQ(read_outcome(model_with(buffered)), read_outcome(model_with(nested)));
  // The keys of an element in reverse order, with a deeply nested extra key.
  std::string deep = "[";
  // This opens 201 arrays and closes them all inside an unknown key. The test expects no
  // recursion-limit error here, although the chain tests below refuse 42 element levels.
  for (int i = 0; i < 200; ++i) deep += "[";
  deep += std::string(201, ']');
  const std::string reversed = R"({"kind":"element","value":{"offset":0,"x":)" + deep +
                               R"(,"children":[{"kind":"text","value":"a"}],"attributes":[],"name":)" +
                               std::string(kGmlName) + "}}";
  EXPECT_EQ(read_outcome(model_with(reversed)), read_outcome(model_with(nested)));
  // Without this check, both sides of the two comparisons above could be the same error.
  EXPECT_EQ(read_outcome(model_with(nested)).find("invalid"), std::string::npos);
}

TEST(JsonForm, InputLimitAtAndAboveTheTextLength) {
  const std::string text = json_of(export_::new_document());
  velmox_core::ReadOptions options;
  // A limit equal to the text size is accepted; one byte less is refused with the limit message
  // rather than a JSON error.
  options.limits.max_input_bytes = text.size();
  EXPECT_EQ(read_outcome(text, options), text);
  options.limits.max_input_bytes = text.size() - 1;
  EXPECT_EQ(read_outcome(text, options), "limit exceeded: CityGML JSON input bytes");
  // Two bytes are within the limit of size - 1, so the limit is not applied and the JSON error is
  // the same as with no limits.
  EXPECT_EQ(read_outcome(std::string(2, 'x'), options), read_outcome(std::string(2, 'x')));  // below: a JSON error
}

// A model with a chain of gml:name elements, the deepest at `depth` below
// the root, which carries `attributes` attributes and a text child.
CityGmlDocument chain(int depth, int attributes) {
  CityGmlDocument doc;
  doc.root = el(ns::kCore, "core:CityModel");
  // Stays valid across iterations: each push grows the children of the element `at` points to,
  // never the vector that holds that element.
  Element* at = &doc.root;
  for (int i = 0; i < depth; ++i) {
    at->push(el(ns::kCore, "core:x"));
    at = &native::get<Element>(at->children.back().v);
  }
  for (int i = 0; i < attributes; ++i) at->set_attribute("", "a" + std::to_string(i), "v");
  at->children.push_back(text_node("t"));
  return doc;
}

// The attribute case fails one level sooner because an attribute's name object sits three JSON
// levels below its element value (array, attribute object, name object), one deeper than the text
// node (array, node object).
TEST(JsonForm, NestingBudgetAllowsDepthFortyAndForty1WithoutAttributes) {
  for (int depth : {40, 41}) {
    const std::string bare = json_of(chain(depth, 0));
    EXPECT_EQ(read_outcome(bare), bare) << depth;
  }
  const std::string forty = json_of(chain(40, 1));
  EXPECT_EQ(read_outcome(forty), forty);
  const std::string deep = read_outcome(json_of(chain(41, 1)));
  EXPECT_TRUE(deep.starts_with("invalid data at offset 0: recursion limit exceeded at line 1 column ")) << deep;
  EXPECT_TRUE(read_outcome(json_of(chain(42, 0))).starts_with("invalid data at offset 0: recursion limit exceeded"));
}

TEST(JsonForm, HostileDepthIsWrittenWithoutRecursionAndRefusedOnReading) {
  // This writes a 100000-level tree, and reading it must fail with the nesting error rather than
  // exhaust the stack.
  const std::string text = json_of(chain(100000, 0));
  EXPECT_TRUE(read_outcome(text).starts_with("invalid data at offset 0: recursion limit exceeded"));
}

TEST(JsonForm, ValidationRunsAfterReading) {
  // Well-formed JSON, but the root is no CityModel.
  const std::string text = R"({"root":{"name":{"qualified":"x","namespace":""},"attributes":[],"children":[]}})";
  // The JSON parses, so the message lacks the "invalid data" prefix and comes from the tree check
  // that follows reading.
  EXPECT_EQ(read_outcome(text), "unrecognized file format");
}

TEST(JsonForm, CorpusTreesReadBackEqualWithOffsets) {
  // Counts the corpus trees visited. ASSERT_TRUE inside the lambda returns only from that tree's
  // callback.
  const std::size_t read = each_corpus_tree([](std::span<const std::uint8_t>, const CityGmlDocument& doc) {
    const std::string text = json_of(doc);
    auto back = read_native_json(text, {});
    ASSERT_TRUE(back) << outcome(back);
    EXPECT_EQ(json_of(*back), text);
  });
  // Guards against an empty or missing corpus passing with no trees checked.
  EXPECT_GE(read, 5u);
}

}  // namespace
}  // namespace velmox_gml
