// The strict XML reader: its table of refusals with their offsets, the tree
// it builds, its limits at and past the edge, and hostile nesting.
#include "gml/xml/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gml/xml/chars.h"

namespace velmox_gml::xml {
namespace {

using velmox_core::ReadOptions;
using velmox_core::error::ErrorKind;
using native::Element;

const std::string kModelOpen = "<CityModel xmlns=\"http://www.opengis.net/citygml/2.0\">";
const std::string kClose = "</CityModel>";
std::string model_of(const std::string& inner) { return kModelOpen + inner + kClose; }

velmox_core::Result<native::CityGmlDocument> parse_text(const std::string& text, const ReadOptions& o = {}) {
  return parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, o);
}

ReadOptions with(void (*set)(velmox_core::Limits&)) {
  ReadOptions o;
  set(o.limits);
  return o;
}

struct Refusal {
  const char* name;
  std::string input;
  ErrorKind kind;
  std::string text;              // message or limit phrase; empty for unknown format
  std::optional<std::string> at = std::nullopt;  // offset = first occurrence of this text in `input`
  std::uint64_t offset = 0;       // used when `at` is absent
  ReadOptions options = {};
};

std::vector<Refusal> refusals() {
  std::string attrs257;
  for (int i = 0; i < 257; ++i) attrs257 += " a" + std::to_string(i) + "=\"\"";
  const std::string unclosed = kModelOpen + "<a>";
  return {
      // Whole-input checks come first, at offset 0.
      {"not-utf8", model_of("<a>\xFF</a>"), ErrorKind::InvalidData, "XML must be UTF-8", std::nullopt, 0},
      {"overlong-utf8", model_of("\xC0\xAF"), ErrorKind::InvalidData, "XML must be UTF-8", std::nullopt, 0},
      {"control-in-comment", model_of("<!-- \x01 -->"), ErrorKind::InvalidData, "forbidden XML 1.0 character",
       std::nullopt, 0},
      {"nonchar-fffe", model_of("\xEF\xBF\xBE"), ErrorKind::InvalidData, "forbidden XML 1.0 character", std::nullopt, 0},
      // Character references that produce forbidden characters.
      {"charref-text", model_of("ab&#1;"), ErrorKind::InvalidData, "forbidden XML 1.0 character", "&#1;"},
      {"charref-surrogate", model_of("&#xD800;"), ErrorKind::InvalidData, "forbidden XML 1.0 character", "&#x"},
      {"charref-huge", model_of("&#99999999999;"), ErrorKind::InvalidData, "forbidden XML 1.0 character", "&#9"},
      {"charref-attribute", model_of("<a b=\"&#1;\"/>"), ErrorKind::InvalidData, "forbidden XML 1.0 character", "<a "},
      // Past U+10FFFF: the low 21 bits of 0x1010000 are U+10000, which must
      // not come out as a valid character.
      {"charref-past-unicode", model_of("&#x110000;"), ErrorKind::InvalidData, "forbidden XML 1.0 character", "&#x"},
      {"charref-wraps-to-valid", model_of("&#x1010000;"), ErrorKind::InvalidData, "forbidden XML 1.0 character", "&#x"},
      {"charref-attribute-wraps", model_of("<a b=\"&#x1010041;\"/>"), ErrorKind::InvalidData,
       "forbidden XML 1.0 character", "<a "},
      // Digits of the wrong base.
      {"charref-hex-in-decimal", model_of("&#1a;"), ErrorKind::InvalidData, "malformed XML character reference", "&#1"},
      {"charref-not-hex", model_of("&#x4g;"), ErrorKind::InvalidData, "malformed XML character reference", "&#x"},
      {"charref-empty", model_of("&#x;"), ErrorKind::InvalidData, "malformed XML character reference", "&#x"},
      // Declarations.
      {"four-spaces-before-declaration", "    <?xml version=\"1.0\"?>" + model_of(""), ErrorKind::InvalidData,
       "misplaced XML declaration", std::nullopt, 4},
      {"second-declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + model_of(""),
       ErrorKind::InvalidData, "misplaced XML declaration", std::nullopt, 21},
      {"declaration-after-comment", "<!--c--><?xml version=\"1.0\"?>" + model_of(""), ErrorKind::InvalidData,
       "misplaced XML declaration", std::nullopt, 8},
      {"declaration-inside-root", model_of("<?xml version=\"1.0\"?>"), ErrorKind::InvalidData,
       "misplaced XML declaration", "<?xml"},
      {"version-1.1", "<?xml version=\"1.1\"?>" + model_of(""), ErrorKind::Unsupported, "XML version must be 1.0"},
      {"version-missing", "<?xml encoding=\"UTF-8\"?>" + model_of(""), ErrorKind::InvalidData,
       "XML declaration without a valid version", std::nullopt, 0},
      {"encoding-latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + model_of(""), ErrorKind::Unsupported,
       "CityGML XML encoding must be UTF-8"},
      {"encoding-utf8-no-dash", "<?xml version=\"1.0\" encoding=\"UTF8\"?>" + model_of(""), ErrorKind::Unsupported,
       "CityGML XML encoding must be UTF-8"},
      {"encoding-malformed", "<?xml version=\"1.0\" encoding=\"8bit\"?>" + model_of(""), ErrorKind::InvalidData,
       "malformed encoding in XML declaration", std::nullopt, 0},
      // Refused constructs.
      {"processing-instruction", model_of("<?pi x?>"), ErrorKind::Unsupported, "XML processing instructions"},
      {"pi-before-root", "<?xml-stylesheet href=\"a\"?>" + model_of(""), ErrorKind::Unsupported,
       "XML processing instructions"},
      {"doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE CityModel>" + model_of(""), ErrorKind::InvalidData,
       "DTD declarations are forbidden", "<!DOCTYPE"},
      {"unknown-entity", model_of("a&nbsp;"), ErrorKind::InvalidData, "undefined XML entity", "&nbsp;"},
      {"bare-ampersand", model_of("a & b"), ErrorKind::InvalidData, "malformed XML reference", "& b"},
      {"unknown-entity-attribute", model_of("<a b=\"&foo;\"/>"), ErrorKind::InvalidData, "undefined XML entity", "<a "},
      // Depth, attributes, names.
      {"max-depth-0", model_of(""), ErrorKind::LimitExceeded, "XML depth", std::nullopt, 0,
       with([](velmox_core::Limits& l) { l.max_depth = 0; })},
      {"attributes-257", model_of("<a" + attrs257 + "/>"), ErrorKind::LimitExceeded, "XML attributes per element"},
      {"duplicate-expanded-attribute", model_of("<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>"),
       ErrorKind::InvalidData, "duplicate expanded XML attribute", "<a "},
      {"repeated-attribute", model_of("<a x=\"1\" x=\"2\"/>"), ErrorKind::InvalidData, "repeated XML attribute", "<a "},
      {"undeclared-element-prefix", model_of("<p:a/>"), ErrorKind::InvalidData, "undeclared XML namespace prefix",
       "<p:a"},
      {"undeclared-attribute-prefix", model_of("<a p:x=\"1\"/>"), ErrorKind::InvalidData,
       "undeclared XML namespace prefix", "<a "},
      {"xmlns-prefix-declared", model_of("<a xmlns:xmlns=\"u\"/>"), ErrorKind::InvalidData,
       "the prefix xmlns must not be declared", "<a "},
      {"xml-prefix-rebound", model_of("<a xmlns:xml=\"u\"/>"), ErrorKind::InvalidData,
       "the prefix xml is bound to its own namespace only", "<a "},
      {"prefix-undeclared-empty", model_of("<a xmlns:p=\"\"/>"), ErrorKind::InvalidData,
       "a namespace prefix must not be undeclared", "<a "},
      // Structure.
      {"text-before-root", "x" + model_of(""), ErrorKind::InvalidData, "text outside XML root", std::nullopt, 0},
      {"text-after-root", model_of("") + "\n x", ErrorKind::InvalidData, "text outside XML root", "\n x"},
      {"reference-outside-root", model_of("") + "&amp;", ErrorKind::InvalidData, "text outside XML root", "&amp;"},
      {"multiple-roots", model_of("") + "<b/>", ErrorKind::InvalidData, "multiple XML roots", "<b/>"},
      {"unclosed-element", unclosed, ErrorKind::InvalidData, "unclosed XML element", std::nullopt, unclosed.size()},
      {"mismatched-end", model_of("<a></b>"), ErrorKind::InvalidData, "mismatched XML end tag", "</b>"},
      {"end-name-longer", model_of("<a></a1>"), ErrorKind::InvalidData, "mismatched XML end tag", "</a1>"},
      {"end-name-prefixed", model_of("<a></a:b>"), ErrorKind::InvalidData, "mismatched XML end tag", "</a:b>"},
      {"end-without-start", model_of("") + "</a>", ErrorKind::InvalidData, "unexpected XML end", "</a>"},
      {"cdata-end-in-text", model_of("a]]>b"), ErrorKind::InvalidData, "']]>' in XML text", "a]]>"},
      {"double-dash-in-comment", model_of("<!-- a -- b -->"), ErrorKind::InvalidData, "'--' in XML comment", "<!--"},
      {"comment-ending-in-dash", model_of("<!-- a --->"), ErrorKind::InvalidData, "'--' in XML comment", "<!--"},
      {"lt-in-attribute", model_of("<a b=\"<\"/>"), ErrorKind::InvalidData, "'<' in XML attribute value", "<a "},
      {"unquoted-attribute", model_of("<a b=1/>"), ErrorKind::InvalidData, "expected quoted XML attribute value",
       "<a "},
      {"two-colons", model_of("<a:b:c/>"), ErrorKind::InvalidData, "invalid XML name", "<a:"},
      {"empty-local-part", model_of("<a b:=\"1\"/>"), ErrorKind::InvalidData, "invalid XML attribute name", "<a "},
      // A short text right before a tag fails before the tag is looked at.
      {"nodes-limit-at-text-before-bad-tag", model_of("<a> <1b/></a>"), ErrorKind::LimitExceeded, "XML nodes",
       std::nullopt, 0, with([](velmox_core::Limits& l) { l.max_objects = 2; })},
      {"nodes-limit-at-text-before-deep-tag", model_of("<a> <b/></a>"), ErrorKind::LimitExceeded, "XML nodes",
       std::nullopt, 0, with([](velmox_core::Limits& l) {
         l.max_objects = 2;
         l.max_depth = 2;
       })},
      {"depth-at-tag-after-text", model_of("<a> <b/></a>"), ErrorKind::LimitExceeded, "XML depth", std::nullopt, 0,
       with([](velmox_core::Limits& l) { l.max_depth = 2; })},
      {"text-outside-root-before-tag", model_of("") + " x<b/>", ErrorKind::InvalidData, "text outside XML root",
       " x<b/>"},
      {"bad-name-after-text", model_of("<a> <1b/></a>"), ErrorKind::InvalidData, "invalid XML name", "<1b"},
      {"bad-end-after-text", model_of("<a>\n </b>"), ErrorKind::InvalidData, "mismatched XML end tag", "</b>"},
      {"repeated-attribute-after-text", model_of("<a> <b x=\"1\" x=\"2\"/></a>"), ErrorKind::InvalidData,
       "repeated XML attribute", "<b "},
      // Roots that are not the CityGML 2.0 CityModel.
      {"empty", "", ErrorKind::UnknownFormat, ""},
      {"only-declaration-and-comments", "<?xml version=\"1.0\"?>\n<!-- c -->\n", ErrorKind::UnknownFormat, ""},
      {"citygml-1.0", "<CityModel xmlns=\"http://www.opengis.net/citygml/1.0\"/>", ErrorKind::UnknownFormat, ""},
      {"gml-citymodel", "<gml:CityModel xmlns:gml=\"http://www.opengis.net/gml\"/>", ErrorKind::UnknownFormat, ""},
      {"no-namespace", "<CityModel/>", ErrorKind::UnknownFormat, ""},
  };
}

TEST(XmlReaderTest, RefusesEachCaseWithItsOffset) {
  for (const Refusal& row : refusals()) {
    SCOPED_TRACE(row.name);
    const auto r = parse_text(row.input, row.options);
    ASSERT_FALSE(r) << "accepted";
    EXPECT_EQ(r.error().kind(), row.kind) << r.error().display();
    if (row.kind != ErrorKind::UnknownFormat) {
      EXPECT_EQ(r.error().text(), row.text);
    }
    if (row.kind == ErrorKind::InvalidData) {
      const std::uint64_t offset = row.at ? row.input.find(*row.at) : row.offset;
      EXPECT_EQ(r.error().offset(), offset);
    }
  }
}

// The character test takes sixteen ASCII bytes at a time, then eight, then
// one: every control byte at every place of a block and of the tail, alone
// and after a multi-byte character in the same block.
TEST(XmlReaderTest, CharacterTestAtEveryPlace) {
  for (int c = 0; c < 0x20; ++c) {
    const bool allowed = c == '\t' || c == '\n' || c == '\r';
    for (std::size_t at = 0; at < 40; ++at) {
      for (const bool wide : {false, true}) {
        std::string text(40, 'a');
        if (wide) text.replace(at < 20 ? 30 : 2, 2, "\xC3\xA9");
        text[at] = static_cast<char>(c);
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(chars::all_xml_chars(text), allowed);
      }
    }
  }
  EXPECT_TRUE(chars::all_xml_chars(std::string(33, '\x7F')));
  EXPECT_FALSE(chars::all_xml_chars(std::string(31, 'a') + "\xEF\xBF\xBE"));
}

TEST(XmlReaderTest, InputLimitIsTestedBeforeAnythingElse) {
  const std::string text = model_of("") + "\xFF";
  ReadOptions o;
  o.limits.max_input_bytes = text.size() - 1;
  auto r = parse_text(text, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), velmox_core::Error::limit("XML input bytes"));
  o.limits.max_input_bytes = text.size();
  r = parse_text(text, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "XML must be UTF-8");
}

TEST(XmlReaderTest, AcceptsDeclarationForms) {
  for (const std::string prefix :
       {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "   <?xml version='1.0'?>",
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n", "<!-- first -->\n  text-free\n"}) {
    SCOPED_TRACE(prefix);
    const std::string input = prefix.starts_with("<!--") ? "<!-- first -->\n  \n" + model_of("") : prefix + model_of("");
    const auto r = parse_text(input);
    ASSERT_TRUE(r) << r.error().display();
    const std::uint64_t bom = prefix.starts_with("\xEF") ? 3 : 0;
    EXPECT_EQ(r->root.offset, input.find("<CityModel") - bom);
  }
}

TEST(XmlReaderTest, DepthCapAtSixtyFourAndTwoHundredFiftySix) {
  const auto nested = [](int levels) {
    std::string s = kModelOpen;
    for (int i = 1; i < levels; ++i) s += "<a>";
    for (int i = 1; i < levels; ++i) s += "</a>";
    return s + kClose;
  };
  EXPECT_TRUE(parse_text(nested(64)));
  auto r = parse_text(nested(65));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), velmox_core::Error::limit("XML depth"));
  // The innermost as an empty-element tag is refused too.
  std::string empty_inner = kModelOpen;
  for (int i = 1; i < 64; ++i) empty_inner += "<a>";
  empty_inner += "<b/>";
  for (int i = 1; i < 64; ++i) empty_inner += "</a>";
  EXPECT_FALSE(parse_text(empty_inner + kClose));
  ReadOptions deep;
  deep.limits.max_depth = 1000;
  EXPECT_TRUE(parse_text(nested(256), deep));
  r = parse_text(nested(257), deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "XML depth");
}

TEST(XmlReaderTest, HostileNestingIsRefusedWithoutRecursion) {
  std::string s = kModelOpen;
  for (int i = 0; i < 100000; ++i) s += "<a>";
  ReadOptions o;
  o.limits.max_depth = 4000000000u;
  const auto r = parse_text(s, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "XML depth");
}

TEST(XmlReaderTest, AttributeCountAtTheEdge) {
  std::string attrs;
  for (int i = 0; i < 255; ++i) attrs += " a" + std::to_string(i) + "=\"\"";
  // 255 plain attributes and one declaration make 256.
  const auto r = parse_text(model_of("<a xmlns:p=\"u\"" + attrs + "/>"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(native::get<Element>(r->root.children[0].v).attributes.size(), 256u);
}

TEST(XmlReaderTest, CountsEveryEventButEndTags) {
  // declaration, root, text, comment, a (empty), reference, CDATA = 7 events.
  const std::string input = "<?xml version=\"1.0\"?>" + model_of(" <!--c--><a/>&amp;<![CDATA[x]]>");
  ReadOptions o;
  o.limits.max_objects = 7;
  EXPECT_TRUE(parse_text(input, o));
  o.limits.max_objects = 6;
  const auto r = parse_text(input, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), velmox_core::Error::limit("XML nodes"));
}

TEST(XmlReaderTest, StringAndDecodedLimitsAtTheEdge) {
  struct Row {
    const char* name;
    std::string input;
    std::uint32_t max_string;
    const char* phrase;  // null: accepted
  };
  const std::vector<Row> rows = {
      {"name-at-limit", model_of("<abcd/>"), 10, nullptr},  // "CityModel" is 9 bytes
      {"name-past-limit", model_of("<abcdefghijk/>"), 10, "XML name bytes"},
      {"value-at-limit", model_of("<a b=\"0123456789\"/>"), 10, nullptr},
      {"value-past-limit", model_of("<a b=\"0123456789x\"/>"), 10, "XML attribute bytes"},
      {"text-event-past-limit", model_of("<a>0123456789x</a>"), 10, "XML text bytes"},
      {"merged-text-past-limit", model_of("<a>012345&amp;6789x</a>"), 10, "XML text bytes"},
      {"merged-text-at-limit", model_of("<a>01234&amp;6789</a>"), 10, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadOptions o;
    o.limits.max_string_bytes = row.max_string;
    const std::string input = row.input;
    // The root's namespace declaration value is longer than 10 bytes;
    // rows use a root without it and accept the unknown-format answer.
    std::string plain = input;
    plain.replace(0, kModelOpen.size(), "<CityModel>");
    const auto r = parse_text(plain, o);
    ASSERT_FALSE(r);
    if (row.phrase == nullptr) {
      EXPECT_EQ(r.error().kind(), ErrorKind::UnknownFormat) << r.error().display();
    } else {
      EXPECT_EQ(r.error(), velmox_core::Error::limit(row.phrase));
    }
  }
  // Decoded total: names + namespaces + values + text, equal passes.
  const std::string input = "<CityModel>abc</CityModel>";  // 9 + 0 + 3
  ReadOptions o;
  o.limits.max_decompressed_bytes = 12;
  auto r = parse_text(input, o);
  EXPECT_EQ(r.error().kind(), ErrorKind::UnknownFormat);
  o.limits.max_decompressed_bytes = 11;
  r = parse_text(input, o);
  EXPECT_EQ(r.error(), velmox_core::Error::limit("XML text bytes"));
  o.limits.max_decompressed_bytes = 8;
  r = parse_text(input, o);
  EXPECT_EQ(r.error(), velmox_core::Error::limit("XML decoded bytes"));
}

TEST(XmlReaderTest, BuildsTheTreeAsWritten) {
  const std::string input =
      "<?xml version=\"1.0\"?>\r\n<!-- outside -->\r\n<core:CityModel xmlns:core=\"http://www.opengis.net/citygml/2.0\" "
      "xmlns=\"urn:d\" xmlns:gml=\"http://www.opengis.net/gml\" srsName=\"a\tb\r\nc\" xml:lang=\"tr\">"
      "x&amp;<![CDATA[<y>]]>\r\nz<!--c\r\n-->w<gml:pos gml:id=\"p\">1 2 3</gml:pos><e xmlns=\"\"/>"
      "</core:CityModel>\n<!-- after -->\n";
  const auto r = parse_text(input);
  ASSERT_TRUE(r) << r.error().display();
  const Element& root = r->root;
  EXPECT_EQ(root.name.qualified(), "core:CityModel");
  EXPECT_EQ(root.offset, input.find("<core:"));
  ASSERT_EQ(root.attributes.size(), 5u);
  EXPECT_EQ(root.attributes[0].name.namespace_uri(), native::ns::kXmlns);
  EXPECT_EQ(root.attributes[1].name.qualified(), "xmlns");
  EXPECT_EQ(root.attributes[1].name.namespace_uri(), native::ns::kXmlns);
  EXPECT_EQ(root.attributes[3].name.namespace_uri(), "");  // never the default namespace
  EXPECT_EQ(root.attributes[3].value, "a b c");          // tab and CRLF each one space
  EXPECT_EQ(root.attributes[4].name.namespace_uri(), native::ns::kXml);
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(native::get<native::Text>(root.children[0].v).text, "x&<y>\nz");
  EXPECT_EQ(native::get<native::Comment>(root.children[1].v).text, "c\r\n");
  EXPECT_EQ(native::get<native::Text>(root.children[2].v).text, "w");
  const Element& pos = native::get<Element>(root.children[3].v);
  EXPECT_TRUE(pos.name.is(native::ns::kGml, "pos"));
  EXPECT_EQ(pos.offset, input.find("<gml:pos"));
  ASSERT_NE(pos.attribute(native::ns::kGml, "id"), nullptr);
  const Element& e = native::get<Element>(root.children[4].v);
  EXPECT_EQ(e.name.namespace_uri(), "");  // xmlns="" undeclares the default
  EXPECT_EQ(root.text(), "x&<y>\nzw");
}

// An unprefixed name used both as an element name of the default namespace
// and as an attribute name of none (generic attributes and gml-less
// `<name>` elements) is one record for each, however often they alternate;
// a third namespace still reads right.
TEST(XmlReaderTest, UnprefixedNameOfTwoNamespacesSharesARecordForEach) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "<name name=\"" + std::to_string(i) + "\"/><e name=\"x\"/>";
  body += "<m xmlns=\"urn:3\"><name name=\"y\"/></m>";
  const auto r = parse_text(model_of(body));
  ASSERT_TRUE(r) << r.error().display();
  const auto& top = r->root.elements();
  const native::Name* element = nullptr;
  const native::Name* attribute = nullptr;
  std::size_t named = 0;
  for (const Element& e : top) {
    if (e.name.qualified() == "m") {
      const Element& inner = *e.elements().begin();
      EXPECT_EQ(inner.name.namespace_uri().view(), "urn:3");
      EXPECT_FALSE(inner.name.same_record(*element));
      EXPECT_TRUE(inner.attributes[0].name.same_record(*attribute));
      continue;
    }
    const native::Name& a = e.attributes[0].name;
    EXPECT_EQ(a.namespace_uri().view(), "");
    if (attribute == nullptr) attribute = &a;
    EXPECT_TRUE(a.same_record(*attribute));
    if (e.name.qualified() != "name") continue;
    ++named;
    EXPECT_EQ(e.name.namespace_uri().view(), native::ns::kCore);
    if (element == nullptr) element = &e.name;
    EXPECT_TRUE(e.name.same_record(*element));
  }
  EXPECT_EQ(named, 1000u);
}

TEST(XmlReaderTest, NamesFollowTheBindingsInScopeAsTheyChange) {
  // The same qualified names again and again, under bindings that come and
  // go: each takes the namespace in scope where it stands.
  const std::string input = model_of(
      "<a:x xmlns:a=\"urn:1\" a:k=\"1\"><a:y a:k=\"2\"/></a:x>"
      "<a:x xmlns:a=\"urn:2\" a:k=\"3\"><a:y a:k=\"4\"/></a:x>"
      "<n n=\"5\"/><m xmlns=\"urn:3\" n=\"6\"><n n=\"7\"/></m><n n=\"8\"/>"
      "<a:y xmlns:a=\"urn:4\"/>");
  // Every element and attribute name, as qualified=namespace, in order.
  const auto names_of = [](const std::string& text) {
    const auto r = parse_text(text);
    EXPECT_TRUE(r) << r.error().display();
    std::vector<std::string> seen;
    if (!r) return seen;
    std::vector<const Element*> stack{&r->root};
    while (!stack.empty()) {
      const Element* e = stack.back();
      stack.pop_back();
      seen.push_back(std::string(e->name.qualified()) + "=" + std::string(e->name.namespace_uri().view()));
      for (const auto& a : e->attributes) {
        if (a.name.namespace_uri() == native::ns::kXmlns) continue;
        seen.push_back("@" + std::string(a.name.qualified()) + "=" + std::string(a.name.namespace_uri().view()));
      }
      const auto& children = e->children;
      for (auto it = children.end(); it != children.begin();) {
        --it;
        if (const auto* c = native::get_if<Element>(&it->v)) stack.push_back(c);
      }
    }
    return seen;
  };
  const std::string core(native::ns::kCore);
  const std::vector<std::string> want = {
      "CityModel=" + core, "a:x=urn:1", "@a:k=urn:1", "a:y=urn:1", "@a:k=urn:1", "a:x=urn:2", "@a:k=urn:2",
      "a:y=urn:2",         "@a:k=urn:2", "n=" + core, "@n=",       "m=urn:3",    "@n=",        "n=urn:3",
      "@n=",               "n=" + core,  "@n=",       "a:y=urn:4"};
  EXPECT_EQ(names_of(input), want);

  // Long names that start alike, repeated across the same changes of
  // bindings (tag names of eight bytes or more are known by their start).
  const std::string long_names = model_of(
      "<a:abcdefgh xmlns:a=\"urn:1\"><a:abcdefghij/><a:abcdefgh/></a:abcdefgh>"
      "<a:abcdefgh xmlns:a=\"urn:2\"><a:abcdefghij/><a:abcdefgh/></a:abcdefgh>"
      "<abcdefgh/><m xmlns=\"urn:3\"><abcdefgh/><abcdefghij/></m><abcdefghij/>");
  const std::vector<std::string> long_want = {
      "CityModel=" + core,     "a:abcdefgh=urn:1", "a:abcdefghij=urn:1", "a:abcdefgh=urn:1",
      "a:abcdefgh=urn:2",      "a:abcdefghij=urn:2", "a:abcdefgh=urn:2", "abcdefgh=" + core,
      "m=urn:3",               "abcdefgh=urn:3",   "abcdefghij=urn:3",   "abcdefghij=" + core};
  EXPECT_EQ(names_of(long_names), long_want);

  // Many names of one size, each twice, more than the reader keeps at once:
  // each keeps its own text.
  std::string many;
  std::vector<std::string> many_want = {"CityModel=" + core};
  for (int i = 0; i < 600; ++i) {
    const std::string digits = std::to_string(100000 + i * 7 % 600);
    const std::string name = "element" + digits;
    many += "<" + name + "/>\n<" + name + "></" + name + ">";
    many_want.push_back(name + "=" + core);
    many_want.push_back(name + "=" + core);
  }
  EXPECT_EQ(names_of(model_of(many)), many_want);

  // A prefix used again after its binding went out of scope.
  for (const std::string& gone : {model_of("<a:x xmlns:a=\"urn:1\"/><a:x/>"),
                                  model_of("<a:x xmlns:a=\"urn:1\"></a:x><b a:k=\"1\"/>"),
                                  model_of("<b xmlns:a=\"urn:1\" a:k=\"1\"/><b a:k=\"1\"/>")}) {
    SCOPED_TRACE(gone);
    const auto refused = parse_text(gone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "undeclared XML namespace prefix");
    EXPECT_EQ(refused.error().offset(), gone.rfind('<', gone.rfind("/>")));
  }
}

TEST(XmlReaderTest, LongTextBrokenByReferencesReadsInOnePass) {
  // A text event ends at the next '<' or '&', whichever comes first. Each
  // piece between references must cost its own length, not the rest of the
  // text: a million references in six megabytes of text (the size a
  // CityGML export of one entity's metadata reaches) read at once.
  constexpr int kPieces = 1000000;
  std::string text;
  std::string expected;
  text.reserve(kPieces * 6);
  expected.reserve(kPieces * 2);
  for (int i = 0; i < kPieces; ++i) {
    text += "a&amp;";
    expected += "a&";
  }
  const auto r = parse_text(model_of("<a>" + text + "</a>"));
  ASSERT_TRUE(r) << r.error().display();
  const Element& a = native::get<Element>(r->root.children[0].v);
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(native::get<native::Text>(a.children[0].v).text, expected);
}

TEST(XmlReaderTest, CharacterReferencesToWhiteSpaceStayInAttributes) {
  const auto r = parse_text(model_of("<a b=\"1&#9;2&#xA;3\"/>"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(native::get<Element>(r->root.children[0].v).attributes[0].value, "1\t2\n3");
}

TEST(XmlReaderTest, UnicodeWhiteSpaceOutsideTheRootIsDropped) {
  // U+00A0 and U+3000 are white space by the Unicode property.
  const auto r = parse_text("\xC2\xA0" + model_of("") + "\xE3\x80\x80");
  ASSERT_TRUE(r) << r.error().display();
}

}  // namespace
}  // namespace velmox_gml::xml

namespace velmox_gml::xml {
namespace {

// What the tree holds is charged to the model_of budget of the input: 8
// times the input, at least 64 MiB.
velmox_core::Error over_budget(const std::string& input) {
  return velmox_core::Error::limit("more objects than " + std::to_string(input.size()) + " bytes of input can hold");
}

TEST(XmlReaderTest, TreeMemoryStaysProportionalToTheInput) {
  // 16,147 empty elements (65 KB) hold far less than the floor.
  std::string few;
  for (int i = 0; i < 16147; ++i) few += "<a/>";
  auto r = parse_text(model_of(few));
  EXPECT_TRUE(r) << r.error().display();
  // Two and a half million of them would hold 20 times their 10 MB.
  std::string tiny;
  for (int i = 0; i < 2500000; ++i) tiny += "<a/>";
  const std::string tiny_model = model_of(tiny);
  r = parse_text(tiny_model);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), over_budget(tiny_model));
  // The budget follows the input, not the limits on decoded bytes and
  // nodes, and its message says so.
  ReadOptions generous;
  generous.limits.max_decompressed_bytes = ~std::uint64_t{0};
  generous.limits.max_objects = ~std::uint64_t{0};
  r = parse_text(tiny_model, generous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), over_budget(tiny_model));
  // One long namespace URI under a short prefix is held once for every name
  // that uses it, not copied into each: the file reads.
  std::string amplified = "<p:a xmlns:p=\"" + std::string(1000, 'u') + "\">";
  for (int i = 0; i < 100000; ++i) amplified += "<p:b/>";
  const std::string amplified_model = model_of(amplified + "</p:a>");
  r = parse_text(amplified_model);
  ASSERT_TRUE(r) << r.error().display();
  const native::Element* outer = nullptr;
  for (const native::Element& e : r->root.elements()) outer = &e;
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(outer->elements().count(), 100000u);
  const char* shared = outer->name.namespace_uri().view().data();
  EXPECT_EQ(outer->name.namespace_uri().size(), 1000u);
  // Every p:b shares one name record too.
  const native::Name& first = outer->elements().begin()->name;
  for (const native::Element& b : outer->elements()) {
    ASSERT_EQ(b.name.namespace_uri().view().data(), shared);
    ASSERT_TRUE(b.name.same_record(first));
  }
  // Compact CityGML, without indentation, passes, also where the budget is
  // a multiple of its 9.6 MB rather than the floor.
  std::string ordinary;
  for (int i = 0; i < 400000; ++i) ordinary += "<gml:pos>1 2 3</gml:pos>";
  r = parse_text(model_of("<g xmlns:gml=\"http://www.opengis.net/gml\">" + ordinary + "</g>"));
  EXPECT_TRUE(r) << r.error().display();
}

}  // namespace
}  // namespace velmox_gml::xml
