// The XML writer: exact output, escapes that read back unchanged, the output
// byte limit, the read-back comparison and its refusals, and the corpus as a
// fixed point of writing and reading.
#include "gml/xml/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gml/export/builders.h"
#include "gml/gml.h"
#include "gml/xml/read_back.h"
#include "gml/xml/reader.h"
#include "gml/xml/serialize.h"
#include "tests/gml/gml_fixture.h"
#include "write_fixtures.h"

namespace velmox_gml::xml {
namespace {

using namespace velmox_gml::testing;
using native::CityGmlDocument;
using native::Element;

// Failures come back as "error: " plus the displayed error, so one string comparison checks
// success and refusal alike; the default options set no output cap beyond the library's own.
std::string written(const CityGmlDocument& doc, velmox_core::ReadOptions options = {}) {
  auto out = serialize(doc, options);
  return out ? as_text(*out) : "error: " + out.error().display();
}

// A model whose root holds one element named `qualified` in `uri`.
CityGmlDocument with_child(Element child) {
  // The document starts as the one whose written form is kEmptyModel, and the given element
  // becomes its root's only child, which tests reach through `elements().begin()`.
  CityGmlDocument doc = export_::new_document();
  doc.root.push(std::move(child));
  return doc;
}

TEST(XmlWriter, EmptyModelIsWrittenOnOneLineExactly) {
  // There is no newline or indentation anywhere: the declaration, the root start tag with its six
  // prefix declarations and the end tag come out on one line.
  EXPECT_EQ(written(export_::new_document()), kEmptyModel);
}

TEST(XmlWriter, EscapesReadBackAsTheSameCharacters) {
  Element e = el(ns::kGml, "gml:name");
  e.set_attribute("", "a", "t\tl\nc\r<\"'&>");
  e.children.push_back(text_node("x\r\ny<'&>\t\n\""));
  const std::string out = written(with_child(std::move(e)));
  // In the attribute, tab, newline and carriage return become numeric references, because XML
  // attribute-value normalization would turn them into spaces on reading; the five markup
  // characters become entity references.
  EXPECT_NE(out.find(R"(a="t&#9;l&#10;c&#13;&lt;&quot;&apos;&amp;&gt;")"), std::string::npos) << out;
  // In text, tab and newline stay literal, but the carriage return becomes &#13;, because XML
  // end-of-line handling would turn a literal CR LF into a single LF on reading.
  EXPECT_NE(out.find("x&#13;\ny&lt;&apos;&amp;&gt;\t\n&quot;</gml:name>"), std::string::npos) << out;
  auto back = parse(as_bytes(out), {});
  ASSERT_TRUE(back) << outcome(back);
  const Element& name = *back->root.elements().begin();
  EXPECT_EQ(*name.attribute("", "a"), "t\tl\nc\r<\"'&>");
  EXPECT_EQ(name.text(), "x\r\ny<'&>\t\n\"");
}

// Long values are scanned eight bytes at a time: every character that
// needs a reference, at every place of a word and of the tail, alone and
// beside another.
TEST(XmlWriter, EveryEscapeAtEveryPlaceReadsBack) {
  // These are the eight characters that get a reference in an attribute; in text the writer leaves
  // tab and newline literal, which still reads back.
  const std::string specials = "&<>'\"\r\t\n";
  for (const char c : specials) {
    // 21 bytes are two full 8-byte words and a 5-byte tail, so `at` visits every place of a word
    // and of the tail.
    for (std::size_t at = 0; at < 21; ++at) {
      // A second offset of 0 leaves the special alone, 1 puts another special right beside it, and
      // 9 puts it in the next word.
      for (const std::size_t second : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        std::string value(21, 'a');
        value[at] = c;
        // The partner character is `specials[at % 8]`, so the pairs vary with the place; it is
        // dropped when it would fall past the end.
        if (second > 0 && at + second < value.size()) value[at + second] = specials[at % specials.size()];
        SCOPED_TRACE(::testing::PrintToString(value));
        Element e = el(ns::kGml, "gml:name");
        e.set_attribute("", "a", value);
        e.children.push_back(text_node(value));
        auto out = serialize(with_child(std::move(e)), {});
        ASSERT_TRUE(out) << outcome(out);
        auto back = parse(*out, {});
        ASSERT_TRUE(back) << outcome(back);
        const Element& name = *back->root.elements().begin();
        EXPECT_EQ(*name.attribute("", "a"), value);
        EXPECT_EQ(name.text(), value);
      }
    }
  }
}

TEST(XmlWriter, ElementsWithoutChildrenHaveStartAndEndTags) {
  const std::string out = written(with_child(el(ns::kGml, "gml:name")));
  // No self-closing form is written, even for an element with no children at all.
  EXPECT_NE(out.find("<gml:name></gml:name>"), std::string::npos) << out;
}

TEST(XmlWriter, SplitAndEmptyTextNodesCompareEqualAfterReadingBack) {
  Element e = el(ns::kGml, "gml:name");
  e.children.push_back(text_node("a"));
  e.children.push_back(text_node(""));
  e.children.push_back(text_node("b"));
  Element empty = el(ns::kGml, "gml:description");
  empty.children.push_back(text_node(""));
  CityGmlDocument doc = with_child(std::move(e));
  doc.root.push(std::move(empty));
  // Adjacent texts are joined ("a" + "" + "b" gives "ab"), and an element holding only an empty
  // text is written like one with no children.
  EXPECT_NE(written(doc).find("<gml:name>ab</gml:name><gml:description></gml:description>"), std::string::npos);
}

TEST(XmlWriter, OutputByteLimitAtAndBelowTheExactLength) {
  velmox_core::ReadOptions options;
  // `max_input_bytes` also caps the output, and the cap is inclusive: exactly the output's length
  // passes, while one byte fewer fails with an Io error.
  options.limits.max_input_bytes = kEmptyModel.size();
  EXPECT_EQ(written(export_::new_document(), options), kEmptyModel);
  options.limits.max_input_bytes = kEmptyModel.size() - 1;
  auto out = serialize(export_::new_document(), options);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), velmox_core::error::ErrorKind::Io);
  EXPECT_EQ(out.error().text(), "XML output byte limit");
}

TEST(XmlWriter, OutputSinkCapIsInclusiveAndAllOrNothing) {
  // The cap is 4 bytes. "abc" fits; adding "de" would reach 5, so it is refused and nothing of it
  // is kept; "d" then reaches exactly 4, and an empty write still succeeds when the sink is full.
  Output out(4);
  EXPECT_TRUE(out.write_all("abc"));
  EXPECT_FALSE(out.write_all("de"));
  EXPECT_EQ(out.bytes().size(), 3u);
  EXPECT_TRUE(out.write_all("d"));
  EXPECT_TRUE(out.write_all(""));
  EXPECT_EQ(as_text(out.bytes()), "abcd");
}

// `what` is the trace label, `make` builds the child (a capture-less lambda turns into the
// function pointer), and `error` is the expected display text.
struct RefusalCase {
  const char* what;
  Element (*make)();
  const char* error;
};

// What passes the structural walk but does not survive writing and reading.
const RefusalCase kRefusals[] = {
    {"undeclared prefix", [] { return el(ns::kGml, "foo:name"); },
     "invalid data at offset 360: undeclared XML namespace prefix"},
    {"prefix bound to another namespace", [] { return el(ns::kBuilding, "gml:name"); },
     "invalid data at offset 0: XML namespace declarations disagree with model names"},
    {"namespaced attribute written without prefix",
     [] {
       Element e = el(ns::kGml, "gml:name");
       // The attribute is named "id" with no prefix but placed in the gml namespace; written
       // unprefixed, it reads back in no namespace, so the names disagree.
       e.attributes.push_back({{"id", std::string(ns::kGml)}, "a"});
       return e;
     },
     "invalid data at offset 0: XML namespace declarations disagree with model names"},
    {"comment ending in a hyphen",
     [] {
       Element e = el(ns::kGml, "gml:name");
       // The refusal carries the element's own offset, 7, into the error text.
       e.offset = 7;
       e.children.push_back(comment_node("a-"));
       return e;
     },
     "invalid data at offset 7: XML comment must not end with '-'"},
};

TEST(XmlWriter, TreesThatDoNotReadBackAreRefused) {
  for (const auto& row : kRefusals) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(written(with_child(row.make())), std::string("error: ") + row.error);
  }
}

// A destination that records what it was asked for and hands out room
// filled with a marker, so that a byte the writer leaves unwritten shows.
class RecordingRoom final : public Destination {
 public:
  // Each call records the size and replaces the buffer with n '#' bytes, so only the last room
  // survives and any byte the writer skips stays '#'.
  std::uint8_t* room(std::size_t n) override {
    sizes.push_back(n);
    buffer.assign(n, '#');
    return reinterpret_cast<std::uint8_t*>(buffer.data());
  }
  std::vector<std::size_t> sizes;
  std::string buffer;
};

struct RoomCase {
  const char* what;
  CityGmlDocument (*make)();
  // A cap of 0 leaves the default limits untouched.
  std::uint64_t cap;  // 0: none
  // This says whether the writer asks for room at all; a refusal it can settle before writing asks
  // for none.
  bool room_taken;
  const char* error;  // empty: written
};

const RoomCase kRoomCases[] = {
    {"empty model", [] { return export_::new_document(); }, 0, true, ""},
    {"escaped attribute and text",
     [] {
       Element e = el(ns::kGml, "gml:name");
       e.set_attribute("", "a", "t\tl\n<\"&");
       e.children.push_back(text_node("x\r\ny<'&>"));
       e.children.push_back(comment_node(" c "));
       return with_child(std::move(e));
     },
     0, true, ""},
    {"one byte over the cap", [] { return export_::new_document(); }, kEmptyModel.size() - 1, false,
     "XML output byte limit"},
    {"comment refused before the cap is reached",
     [] {
       Element e = el(ns::kGml, "gml:name");
       e.children.push_back(comment_node("a-"));
       return with_child(std::move(e));
     },
     kEmptyModel.size(), false, "invalid data at offset 0: XML comment must not end with '-'"},
    {"undeclared prefix refused on reading back", [] { return with_child(el(ns::kGml, "foo:name")); }, 0, true,
     "invalid data at offset 360: undeclared XML namespace prefix"},
};

TEST(XmlWriter, RoomIsTakenOnceAtTheExactSizeAndFilledWhole) {
  for (const auto& row : kRoomCases) {
    SCOPED_TRACE(row.what);
    const CityGmlDocument doc = row.make();
    velmox_core::ReadOptions options;
    if (row.cap != 0) options.limits.max_input_bytes = row.cap;
    RecordingRoom room;
    // `serialize_into` with `Strings::Check` and plain `serialize` must agree on every row, both
    // in the bytes and in the error.
    auto status = serialize_into(doc, options, validate::Strings::Check, room);
    auto copy = serialize(doc, options);
    EXPECT_EQ(room.sizes.size(), row.room_taken ? 1u : 0u);
    if (*row.error == '\0') {
      ASSERT_TRUE(status) << status.error().display();
      ASSERT_TRUE(copy);
      EXPECT_EQ(room.sizes.front(), copy->size());
      EXPECT_EQ(room.buffer, as_text(*copy));
      EXPECT_TRUE(parse(as_bytes(room.buffer), {}));
    } else {
      ASSERT_FALSE(status);
      ASSERT_FALSE(copy);
      EXPECT_EQ(status.error().display(), row.error);
      EXPECT_EQ(copy.error().display(), row.error);
    }
  }
}

// Validated writing runs the validation beside the writer; its outcome is
// that of validating first: the validation's error wins over the writer's.
TEST(XmlWriter, ValidatedWritingGivesTheOutcomeOfValidatingFirst) {
  // The five points close a unit square, given as one posList of x y z triples.
  const std::string square = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 1 0 0 0 0"
                             "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  // Edge (0,0)-(2,2) crosses edge (2,0)-(0,1) at x = 2/3, since y = x meets y = (2-x)/2 there, so
  // the ring intersects itself.
  const std::string bow_tie = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 2 2 0 2 0 0 0 1 0 0 0 0"
                              "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  // A geometry finding is expected at the offset equal to the length of kRootOpen.
  const std::size_t at = kRootOpen.size();
  struct Case {
    const char* what;
    std::string inner;
    bool refused_comment;  // a comment the writer refuses, last under the root
    bool geometry;
    std::uint64_t cap;  // 0: none
    std::uint64_t max_objects;  // 0: the default
    std::string error;  // empty: written
    // The last row sets a budget of 1, so the check of even the square runs out of work.
    std::uint64_t geometry_work = 20000000;
  };
  const Case cases[] = {
      {"valid", square, false, true, 0, 0, ""},
      {"finding", bow_tie, false, true, 0, 0,
       "invalid data at offset " + std::to_string(at) + ": polygon ring intersects itself"},
      {"finding before a refused comment", bow_tie, true, true, 0, 0,
       "invalid data at offset " + std::to_string(at) + ": polygon ring intersects itself"},
      {"refused comment, geometry unchecked", bow_tie, true, false, 0, 0,
       "invalid data at offset 0: XML comment must not end with '-'"},
      {"finding past the output cap", bow_tie, false, true, 100, 0,
       "invalid data at offset " + std::to_string(at) + ": polygon ring intersects itself"},
      {"output cap", square, false, true, 100, 0, "XML output byte limit"},
      {"element limit past the output cap", square, false, true, 100, 3,
       "limit exceeded: CityGML tree nodes"},
      {"element limit", square, false, true, 0, 3, "limit exceeded: CityGML tree nodes"},
      {"element limit before a finding", bow_tie, true, true, 0, 3, "limit exceeded: CityGML tree nodes"},
      {"geometry work", square, false, true, 0, 0, "limit exceeded: polygon intersection budget", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CityGmlDocument doc = document(c.inner);
    // The refused comment is appended after the polygon, so it is the last child of the root.
    if (c.refused_comment) doc.root.children.push_back(comment_node("a-"));
    validate::ValidationOptions options;
    options.geometry = c.geometry;
    options.max_geometry_work = c.geometry_work;
    if (c.cap != 0) options.limits.max_input_bytes = c.cap;
    if (c.max_objects != 0) options.limits.max_objects = c.max_objects;
    RecordingRoom room;
    const auto status = validated_serialize_into(doc, options, room);
    // Validating first, then writing.
    auto first = validate::validate(doc, options);
    std::string first_error;
    if (!first) {
      first_error = first.error().display();
    } else {
      velmox_core::ReadOptions read;
      // The limits are copied, so that the output cap and the object limit also apply to the
      // reference write.
      read.limits = options.limits;
      auto out = serialize(doc, read, validate::Strings::Walked);
      if (!out) first_error = out.error().display();
    }
    EXPECT_EQ(first_error, c.error);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().display();
      // Success rows set no cap, so the room's bytes must equal the plain uncapped write.
      EXPECT_EQ(room.buffer, written(doc));
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().display(), c.error);
    }
  }
}

// A model past several megabytes: children of the root with escaped
// attributes and text, text and comments between them. Comments that the writer
// refuses go into the children listed in `refused_in` and, directly under
// the root, before the children listed in `refused_before`.
CityGmlDocument many_children_model(const std::vector<std::size_t>& refused_in = {},
                                    const std::vector<std::size_t>& refused_before = {}) {
  // `listed` is a linear search of `list` for `i`.
  const auto listed = [](const std::vector<std::size_t>& list, std::size_t i) {
    return std::find(list.begin(), list.end(), i) != list.end();
  };
  CityGmlDocument doc = export_::new_document();
  // The root's offset of 99999 tells a refusal directly under the root apart from one inside a
  // child, where child i reports i + 1.
  doc.root.offset = 99999;
  std::string filler;
  // The filler is 30 copies of 9 bytes, 270 in all, with five characters in each copy that need a
  // reference.
  for (int k = 0; k < 30; ++k) filler += "ab&c<d>\r\"";
  for (std::size_t i = 0; i < 9000; ++i) {
    Element e = el(ns::kGml, i % 3 == 0 ? "gml:name" : "gml:description");
    e.offset = i + 1;
    e.set_attribute("", "a", "v\t" + std::to_string(i));
    // Starting at `i % 37` varies each text between 233 and 270 filler bytes, then the index is
    // added.
    e.children.push_back(text_node(filler.substr(i % 37) + std::to_string(i)));
    // Every fifth child also holds an empty gml:pos element.
    if (i % 5 == 0) e.push(el(ns::kGml, "gml:pos"));
    if (listed(refused_in, i)) e.children.push_back(comment_node("y-"));
    // The refused comment goes under the root just before child i, so the root's offset is
    // reported for it.
    if (listed(refused_before, i)) doc.root.children.push_back(comment_node("x-"));
    doc.root.push(std::move(e));
    // Every seventh child is followed by text holding a '<', and every eleventh by an acceptable
    // comment.
    if (i % 7 == 0) doc.root.children.push_back(text_node("\n<" + std::to_string(i) + ">"));
    if (i % 11 == 0) doc.root.children.push_back(comment_node(" c" + std::to_string(i) + " "));
  }
  return doc;
}

// A large tree written into room of its exact size gives the bytes and the
// first error of the writer into a growing buffer (`write_tree`).
TEST(XmlWriter, LargeTreesWrittenIntoRoomMatchTheGrowingBuffer) {
  const CityGmlDocument doc = many_children_model();
  RecordingRoom room;
  ASSERT_TRUE(serialize_into(doc, {}, validate::Strings::Check, room));
  // A cap of all ones leaves the growing buffer effectively unbounded.
  Output one(~std::uint64_t{0});
  ASSERT_TRUE(write_tree(doc, one));
  // More than 5 MiB (5 << 20 = 5,242,880 bytes) must be written.
  ASSERT_GT(one.bytes().size(), std::size_t{5} << 20);
  EXPECT_EQ(room.buffer, as_text(one.bytes()));

  // Refused comments: inside children (the child's offset) and directly
  // under the root (the root's), early and late in the output.
  struct Refusal {
    std::vector<std::size_t> in_child;
    std::vector<std::size_t> before_child;
    const char* error;
  };
  // The first refusal in document order wins: 150 comes before 8000, giving 151, and the root
  // comment before child 200 comes before child 8500, giving 99999; child 30, giving 31, comes
  // before the root comment before child 8900.
  const Refusal refusals[] = {
      {{150, 8000}, {}, "invalid data at offset 151: XML comment must not end with '-'"},
      {{8500}, {}, "invalid data at offset 8501: XML comment must not end with '-'"},
      {{8500}, {200}, "invalid data at offset 99999: XML comment must not end with '-'"},
      {{30}, {8900}, "invalid data at offset 31: XML comment must not end with '-'"},
      {{}, {8900}, "invalid data at offset 99999: XML comment must not end with '-'"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.error);
    const CityGmlDocument bad = many_children_model(r.in_child, r.before_child);
    RecordingRoom refused;
    auto status = serialize_into(bad, {}, validate::Strings::Check, refused);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), r.error);
    Output sequential(~std::uint64_t{0});
    auto alone = write_tree(bad, sequential);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().display(), r.error);
  }
}

TEST(XmlWriter, CommentWithDoubleHyphenFailsOnReadingBack) {
  Element e = el(ns::kGml, "gml:name");
  // XML forbids "--" inside a comment. Here the writer emits it and refuses only when the output
  // is read back, as InvalidData.
  e.children.push_back(comment_node("a--b"));
  auto out = serialize(with_child(std::move(e)), {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), velmox_core::error::ErrorKind::InvalidData);
}

TEST(XmlWriter, TwoPrefixesForOneAttributeNameFailOnReadingBack) {
  CityGmlDocument doc = export_::new_document();
  // The root binds a second prefix, g2, to the gml namespace, so gml:id and g2:id expand to the
  // same attribute name.
  doc.root.set_attribute(ns::kXmlns, "xmlns:g2", ns::kGml);
  Element e = el(ns::kGml, "gml:name");
  e.attributes.push_back({{"gml:id", std::string(ns::kGml)}, "a"});
  e.attributes.push_back({{"g2:id", std::string(ns::kGml)}, "b"});
  doc.root.push(std::move(e));
  auto out = serialize(doc, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "duplicate expanded XML attribute");
}

// What reading the written bytes back gives: the reader's first error, the
// disagreement of names, or the bytes.
std::string read_back(const CityGmlDocument& doc) {
  // The bytes are written without a cap, read back, and their names compared. A name mismatch is
  // mapped to the writer's own error text, so rows can compare this with `written` directly.
  Output out(~std::uint64_t{0});
  // A failure inside `write_tree` gives a text the writer never produces, so such a row fails the
  // comparison.
  if (!write_tree(doc, out)) return "error: not written";
  auto back = parse(out.bytes(), {});
  if (!back) return "error: " + back.error().display();
  if (!same_names(doc.root, back->root)) {
    return "error: invalid data at offset 0: XML namespace declarations disagree with model names";
  }
  return as_text(out.bytes());
}

Element declaring(Element e, std::string_view qualified, std::string_view uri) {
  // The declaration is an ordinary attribute in the xmlns namespace, named for example "xmlns" or
  // "xmlns:gml".
  e.set_attribute(ns::kXmlns, qualified, uri);
  return e;
}

Element holding(Element parent, Element child) {
  parent.push(std::move(child));
  return parent;
}

Element with_attribute(Element e, std::string_view qualified, std::string_view uri) {
  // The name and namespace are pushed as they are, with value "v", so that pairs `set_attribute`
  // might not build can be tried.
  e.attributes.push_back({{std::string(qualified), uri}, "v"});
  return e;
}

// The writer settles most trees from their declarations without reading its
// output back; on every row its outcome is what reading back gives.
TEST(XmlWriter, OutcomeIsThatOfReadingTheOutputBack) {
  constexpr std::string_view kOther = "urn:other";
  struct Row {
    const char* what;
    CityGmlDocument doc;
    bool writes;
  };
  std::vector<Row> rows;
  const auto add = [&](const char* what, Element child, bool writes) {
    rows.push_back({what, with_child(std::move(child)), writes});
  };
  add("default namespace declared on the element", declaring(el(ns::kGml, "name"), "xmlns", ns::kGml), true);
  add("default namespace undeclared", declaring(el("", "name"), "xmlns", ""), true);
  // xmlns="" removes the default namespace, but the name stays in gml, so it reads back in no
  // namespace.
  add("default namespace undeclared, name still in it", declaring(el(ns::kGml, "name"), "xmlns", ""), false);
  add("prefix rebound below, used inside",
      declaring(holding(el(kOther, "gml:a"), el(kOther, "gml:b")), "xmlns:gml", kOther), true);
  // The parent rebinds gml to urn:other, so the child's gml:b reads back in urn:other rather than
  // gml.
  add("prefix rebound below, the old binding used inside",
      declaring(holding(el(kOther, "gml:a"), el(ns::kGml, "gml:b")), "xmlns:gml", kOther), false);
  {
    Element parent = el(ns::kGml, "gml:a");
    parent.push(declaring(el(kOther, "o:b"), "xmlns:o", kOther));
    parent.push(el(kOther, "o:c"));
    // A declaration holds only within its own element, so o:c, the later sibling, has the o prefix
    // undeclared.
    add("prefix of an earlier sibling's declaration", std::move(parent), false);
  }
  {
    Element parent = el(ns::kGml, "gml:a");
    parent.push(declaring(el(kOther, "gml:b"), "xmlns:gml", kOther));
    parent.push(el(ns::kGml, "gml:c"));
    add("sibling after a rebinding sees the outer binding", std::move(parent), true);
  }
  // The xml prefix needs no declaration but must mean the xml namespace; binding xml elsewhere, or
  // binding another prefix or any prefix to the xmlns namespace, is refused.
  add("xml prefix", with_attribute(el(ns::kGml, "gml:a"), "xml:lang", ns::kXml), true);
  add("xml prefix in another namespace", with_attribute(el(ns::kGml, "gml:a"), "xml:lang", kOther), false);
  add("xml prefix declared as itself", declaring(el(ns::kGml, "gml:a"), "xmlns:xml", ns::kXml), true);
  add("another prefix bound to the xml namespace", declaring(el(ns::kGml, "gml:a"), "xmlns:x", ns::kXml), false);
  add("xmlns namespace bound", declaring(el(ns::kGml, "gml:a"), "xmlns:x", ns::kXmlns), false);
  // An empty value for a prefixed declaration does not read back as a declaration.
  add("prefix undeclared", declaring(el(ns::kGml, "gml:a"), "xmlns:gml", ""), false);
  // The name looks like a declaration but lies outside the xmlns namespace; read back, it becomes
  // a declaration.
  add("declaration outside the xmlns namespace", with_attribute(el(ns::kGml, "gml:a"), "xmlns:o", ""), false);
  // Unprefixed attributes are in no namespace, even under a default namespace, so only the empty
  // namespace reads back equal.
  add("unprefixed attribute under a default namespace",
      with_attribute(declaring(el(ns::kGml, "a"), "xmlns", ns::kGml), "id", ""), true);
  add("unprefixed attribute given the default namespace",
      with_attribute(declaring(el(ns::kGml, "a"), "xmlns", ns::kGml), "id", ns::kGml), false);
  add("one expanded attribute name under two prefixes",
      with_attribute(with_attribute(declaring(el(ns::kGml, "gml:a"), "xmlns:g2", ns::kGml), "gml:id", ns::kGml),
                     "g2:id", ns::kGml),
      false);
  add("element under the xmlns prefix", el(ns::kXmlns, "xmlns:a"), false);
  {
    Element e = el(ns::kGml, "gml:a");
    e.children.push_back(comment_node("a--b"));
    add("comment holding a double hyphen", std::move(e), false);
  }
  {
    CityGmlDocument doc = export_::new_document();
    // The root keeps its namespace but is renamed, and reading back refuses a root that is not
    // core:CityModel.
    doc.root.name = native::Name("core:Other", doc.root.name.namespace_uri());
    rows.push_back({"root other than a city model", std::move(doc), false});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string want = read_back(row.doc);
    // The row's flag and the read-back must agree, and the writer must give exactly what reading
    // back gives.
    EXPECT_EQ(want.starts_with("error: "), !row.writes) << want;
    EXPECT_EQ(written(row.doc), want);
  }
}

TEST(XmlWriter, CommentsAreWrittenUnchangedAndNotCompared) {
  Element e = el(ns::kGml, "gml:name");
  e.children.push_back(comment_node(" a - b "));
  // Single hyphens inside are allowed, and the text between the markers is written as given,
  // spaces included.
  EXPECT_NE(written(with_child(std::move(e))).find("<gml:name><!-- a - b --></gml:name>"), std::string::npos);
}

TEST(XmlWriter, HostileDepthIsRefusedByTheStructuralWalk) {
  CityGmlDocument doc = export_::new_document();
  Element* at = &doc.root;
  // 100000 nested elements. `at` follows the newest child: each push goes into the child's own
  // vector, never the parent's, so the pointer stays valid.
  for (int i = 0; i < 100000; ++i) {
    at->push(el(ns::kGml, "gml:name"));
    at = &native::get<Element>(at->children.back().v);
  }
  auto out = serialize(doc, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "CityGML elements/depth");
  // `same_names` copes with the same depth and finds the tree equal to itself.
  EXPECT_TRUE(same_names(doc.root, doc.root));
}

// Every tree that passes the structural walk under some limits is written
// under the same limits: reading the output back is a check of names only,
// however many events the escapes make and however small the input is.
TEST(XmlWriter, TreesTheReadersAcceptAreWritable) {
  struct Row {
    const char* what;
    CityGmlDocument doc;
    velmox_core::Limits limits;
  };
  std::vector<Row> rows;
  {
    // 100,001 elements, 7 bytes of output each: the tree is 18 times its XML.
    CityGmlDocument doc = export_::new_document();
    // "<a></a>" is 7 bytes, and these elements are unnamespaced, so they need no prefix.
    for (int i = 0; i < 100000; ++i) doc.root.push(el("", "a"));
    rows.push_back({"100,001 elements", std::move(doc), {}});
  }
  {
    // A text and an attribute of exactly max_string_bytes whose escapes
    // make them longer, at a decoded total of exactly the limit, with
    // exactly max_objects nodes while each '&' is a reference on reading.
    Element e = el(ns::kGml, "gml:name");
    e.set_attribute("", "a", std::string(64, '<'));
    e.children.push_back(text_node(std::string(64, '&')));
    CityGmlDocument doc = with_child(std::move(e));
    velmox_core::Limits limits;
    limits.max_string_bytes = 64;
    // Three nodes here: the root, gml:name and its text; the tight check with 2 is refused.
    limits.max_objects = 3;
    auto walk = validate::elements(doc.root, {});
    ASSERT_TRUE(walk);
    // The decoded total sums, over every element the walk lists, its qualified name, its
    // namespace, its text, and each attribute's name, namespace and value, the root's declarations
    // included; that sum becomes the exact limit.
    std::uint64_t decoded = 0;
    for (const auto& entry : *walk) {
      const Element& x = *entry.element;
      decoded += x.name.qualified().size() + x.name.namespace_uri().size() + x.text().size();
      for (const auto& a : x.attributes) decoded += a.name.qualified().size() + a.name.namespace_uri().size() + a.value.size();
    }
    limits.max_decompressed_bytes = decoded;
    rows.push_back({"escapes at the limits", std::move(doc), limits});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(validate::elements(row.doc.root, row.limits)) << "the fixture passes the walk";
    velmox_core::ReadOptions options;
    options.limits = row.limits;
    auto out = serialize(row.doc, options);
    ASSERT_TRUE(out) << out.error().display();
    // The read-back uses default limits, so only names decide.
    auto back = parse(*out, {});
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(same_names(row.doc.root, back->root));
  }
  // One more node or decoded byte than the limits allow is refused by the
  // walk, before anything is written.
  velmox_core::ReadOptions tight;
  // The row under tight limits is the escape row, first with one node too few and then with one
  // decoded byte too few.
  tight.limits = rows[1].limits;
  tight.limits.max_objects = 2;
  EXPECT_EQ(outcome(serialize(rows[1].doc, tight)), "limit exceeded: CityGML tree nodes");
  tight.limits = rows[1].limits;
  tight.limits.max_decompressed_bytes -= 1;
  EXPECT_EQ(outcome(serialize(rows[1].doc, tight)), "limit exceeded: XML decoded bytes");
}

TEST(XmlWriter, CorpusIsAFixedPointOfWritingAndReading) {
  const std::size_t read = each_corpus_tree([](std::span<const std::uint8_t>, const CityGmlDocument& doc) {
    // Each corpus tree is written, read back and written again. The names must match, and the
    // second write must equal the first byte for byte.
    auto first = serialize(doc, {});
    ASSERT_TRUE(first) << outcome(first);
    auto again = read_native(*first, {});
    ASSERT_TRUE(again) << outcome(again);
    EXPECT_TRUE(same_names(doc.root, again->root));
    auto second = serialize(*again, {});
    ASSERT_TRUE(second) << outcome(second);
    EXPECT_EQ(*first, *second);
  });
  // At least five corpus files must read, so a corpus cut down to almost nothing still fails.
  EXPECT_GE(read, 5u);
}

}  // namespace
}  // namespace velmox_gml::xml
