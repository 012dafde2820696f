// Reads of inputs of several megabytes: the same tree, document and first
// error as the same steps taken one after the other, character errors
// ahead of any other and at megabyte boundaries.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "gml/gml.h"
#include "gml/mapping.h"
#include "gml/validate.h"
#include "gml/xml/reader.h"
#include "write_fixtures.h"

namespace velmox_gml {
namespace {

using namespace velmox_gml::testing;
namespace m = velmox_core::model;

// `count` buildings with a polygon, an attribute and a reference each: a few
// megabytes, and then `tail` before the root closes.
std::string large_city(int count, std::string_view tail = "") {
  // Each building i gets its own polygon p<i>, built by square_polygon with i, and a second
  // surface member that refers back to it by href. Every building therefore holds one polygon and
  // one reference, and 6000 of them come to several megabytes.
  std::string body;
  for (int i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    body += "<core:cityObjectMember><bldg:Building gml:id=\"b" + id + "\">\n  <gen:stringAttribute name=\"n\">"
            "<gen:value>value of building number " + id + "</gen:value></gen:stringAttribute>"
            "<bldg:lod2MultiSurface><gml:MultiSurface><gml:surfaceMember>" + square_polygon("p" + id, i) +
            "</gml:surfaceMember><gml:surfaceMember xlink:href=\"#p" + id + "\"/></gml:MultiSurface>"
            "</bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>\n";
  }
  // The tail lands inside the root after the last building, so anything wrong in it is met only
  // after megabytes of valid input.
  body += tail;
  return citygml(body);
}

// read_native's steps taken here, one after the other.
velmox_core::Result<native::CityGmlDocument> native_here(const std::vector<std::uint8_t>& bytes) {
  auto tree = xml::parse(bytes, {});
  // A failed parse already holds its error in the same Result type, so it is returned as it is and
  // no validation runs.
  if (!tree) return tree;
  validate::ValidationOptions v;
  // Geometry checks are off here; the validation still runs with checked strings, and its first
  // error, if any, takes the place of the tree.
  v.geometry = false;
  if (auto report = validate::validate(*tree, v, validate::Strings::Checked); !report) {
    // The report's error is moved out so the Result carries that error and not the tree.
    return std::unexpected(std::move(report).error());
  }
  return tree;
}

velmox_core::Result<m::Document> document_here(const std::vector<std::uint8_t>& bytes) {
  auto tree = xml::parse(bytes, {});
  // The parse Result and the Result<m::Document> are different types, so the error has to be
  // wrapped again, unlike in native_here.
  if (!tree) return std::unexpected(std::move(tree).error());
  return mapping::to_document(*tree, std::nullopt, {});
}

std::string serialized(const native::CityGmlDocument& doc) {
  std::string out;
  // serialize appends into out, so trees are compared by their whole text.
  doc.serialize(out);
  return out;
}

TEST(LargeRead, TreeAndDocumentAreThoseOfTheStepsInOrder) {
  const auto bytes = as_bytes(large_city(6000));
  // This checks that the input really passes 3 MiB (3u << 20 = 3 145 728 bytes), so a smaller
  // fixture fails here instead of passing quietly.
  ASSERT_GT(bytes.size(), 3u << 20);
  const auto tree = read_native(bytes, {});
  const auto tree_here = native_here(bytes);
  // Both Results must hold values before they are dereferenced below; outcome prints the error
  // otherwise.
  ASSERT_TRUE(tree) << outcome(tree);
  ASSERT_TRUE(tree_here) << outcome(tree_here);
  EXPECT_EQ(serialized(*tree), serialized(*tree_here));

  const auto doc = read(bytes, {});
  const auto doc_here = document_here(bytes);
  ASSERT_TRUE(doc) << outcome(doc);
  ASSERT_TRUE(doc_here) << outcome(doc_here);
  // Each of the 6000 buildings becomes one entity of the first model.
  EXPECT_EQ(doc->models.at(0).entities.size(), 6000u);
  EXPECT_TRUE(*doc == *doc_here);
}

TEST(LargeRead, ReadKeepsOnlyTheTextsItReadsWithTheSameOutcome) {
  // read() builds its tree without the texts that the import never reads;
  // the document, or the first error, must be that of the whole tree.
  const std::string building_open = "<core:cityObjectMember><bldg:Building gml:id=\"b\">";
  const std::string building_close = "</bldg:Building></core:cityObjectMember>";
  // Wraps the given content in the one building b, so each case differs only inside it.
  const auto body = [&](std::string_view inside) { return building_open + std::string(inside) + building_close; };
  // The comments split the position list into pieces, with the white space between them standing
  // alone as a piece of its own.
  const std::string line = "<bldg:lod1MultiCurve><gml:LineString><gml:posList>0 0 0<!--a--> <!--b-->1 1 1"
                           "</gml:posList></gml:LineString></bldg:lod1MultiCurve>";
  // The comment cuts the typed value's text into one piece before it and one after.
  const std::string typed = "<gen:intAttribute name=\"i\"><gen:value> 4<!--x-->2 </gen:value></gen:intAttribute>";
  struct Case {
    const char* what;
    std::string doc;
    std::uint32_t max_string = 0;  // 0: the default
  };
  // With a limit of 50, 25 + 1 byte for the decoded &amp; + 25 gives 51, which passes the limit.
  // Dropping one x gives 25 + 1 + 24 = 50, exactly at it.
  const std::string x25(25, 'x');
  const Case cases[] = {
      {"mixed content in a name", citygml(body("<gml:name>a<gml:x/> <gml:y/>b&amp;c</gml:name>"))},
      {"white space between comments in a position list", citygml(body(line))},
      {"typed value split by a comment", citygml(body(typed))},
      {"texts of other elements with references", citygml(body("<bldg:class>a&amp;b&lt;c\n\t</bldg:class>"))},
      {"a dropped text joined past the string limit",
       citygml(body("<bldg:class>" + x25 + "&amp;" + x25 + "</bldg:class>")), 50},
      {"a dropped text joined up to the string limit",
       citygml(body("<bldg:class>" + x25 + "&amp;" + x25.substr(1) + "</bldg:class>")), 50},
      {"a kept text joined past the string limit", citygml(body("<gml:name>" + x25 + "&amp;" + x25 + "</gml:name>")),
       50},
      {"texts on both sides of a child", citygml(body("<bldg:class>" + x25 + "<gml:name>n</gml:name>" + x25 +
                                                      "&amp;</bldg:class>")),
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmox_core::ReadOptions options;
    // Zero means the case keeps the default limit; only a nonzero value overrides it.
    if (c.max_string != 0) options.limits.max_string_bytes = c.max_string;
    const auto bytes = as_bytes(c.doc);
    const auto doc = read(bytes, options);
    // The whole tree is parsed with the same options, so the string limit bears on both paths
    // alike.
    auto tree = xml::parse(bytes, options);
    // A parse error is wrapped as a document Result so both outcomes share one type and can be
    // compared.
    const auto whole = tree ? mapping::to_document(*tree, std::nullopt, options)
                            : velmox_core::Result<m::Document>(std::unexpected(tree.error()));
    // Both must succeed or both must fail; then the documents, or the errors, must be equal.
    ASSERT_EQ(bool(doc), bool(whole)) << outcome(doc) << " / " << outcome(whole);
    if (doc) {
      EXPECT_TRUE(*doc == *whole);
    } else {
      EXPECT_EQ(doc.error(), whole.error());
    }
  }
}

// A walk of many elements is looked through for the first srsName and the
// targets of references. The walk meets the last building first: the
// srsName kept is that of the latest building that has one, and a
// reference finds its target anywhere in the model.
TEST(LargeRead, SrsNameAndTargetsAreFoundAcrossTheWholeWalk) {
  constexpr int kBuildings = 6000;  // some 100 000 elements
  const std::string plain = large_city(kBuildings);
  // Returns a copy of plain in which the listed buildings' polygons gain an srsName and the listed
  // buildings' references point at another building's polygon.
  const auto with = [&](std::initializer_list<std::pair<int, const char*>> srs,
                        std::initializer_list<std::pair<int, int>> refs) {
    std::string doc = plain;
    // Only the first match is replaced. A failed ASSERT inside this lambda returns from the lambda
    // alone.
    const auto replace = [&](const std::string& from, const std::string& to) {
      const auto at = doc.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      doc.replace(at, from.size(), to);
    };
    for (const auto& [building, name] : srs) {
      // The closing quote is part of the search, so p100 cannot match p1000 or p1001.
      const std::string id = "gml:id=\"p" + std::to_string(building) + "\"";
      replace(id, id + " srsName=\"" + name + "\"");
    }
    for (const auto& [building, target] : refs) {
      // Building `building` now copies the polygon of building `target` instead of its own.
      replace("xlink:href=\"#p" + std::to_string(building) + "\"", "xlink:href=\"#p" + std::to_string(target) + "\"");
    }
    return doc;
  };
  struct Case {
    const char* what;
    std::string doc;
    // nullopt when no srsName is expected in the document's properties.
    std::optional<std::string> srs;
    std::vector<std::pair<int, int>> refs;  // building, the building whose polygon it copies
  };
  // With srsNames at buildings 100, 3000 and 5500, the expected one is that of 5500, the latest. A
  // single one at 100 is kept although it is met late.
  const Case cases[] = {
      {"no srsName", plain, std::nullopt, {}},
      {"one, met late in the walk", with({{100, "EPSG:early"}}, {}), "EPSG:early", {}},
      {"several, far apart", with({{100, "EPSG:a"}, {3000, "EPSG:b"}, {5500, "EPSG:c"}}, {}), "EPSG:c", {}},
      {"two, neither near the end", with({{100, "EPSG:a"}, {3000, "EPSG:b"}}, {}), "EPSG:b", {}},
      {"references far apart", with({}, {{5990, 5}, {10, 5900}, {3001, 2}}), std::nullopt,
       {{5990, 5}, {10, 5900}, {3001, 2}, {4000, 4000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto doc = read(as_bytes(c.doc), {});
    ASSERT_TRUE(doc) << outcome(doc);
    // The property is absent when no building carries an srsName.
    const m::Value* srs = doc->props.find("gml.srs_name");
    ASSERT_EQ(srs != nullptr, c.srs.has_value());
    if (srs != nullptr) {
      EXPECT_EQ(srs->as_text(), *c.srs);
    }
    const auto& buildings = doc->models.at(0).entities;
    ASSERT_EQ(buildings.size(), std::size_t{kBuildings});
    for (const auto& [building, target] : c.refs) {
      // Each building maps to a Group of two children: its own polygon first, then the one reached
      // through the reference.
      const auto& children = buildings.at(building).kind.get<m::Group>().children;
      ASSERT_EQ(children.size(), 2u);
      // The copy lies at the height of the building it was taken from.
      EXPECT_EQ(children[1].kind.get<m::Polygon>().exterior.at(0).z, target) << building;
    }
  }
}

// read() gives the tree's lists back as the import is done with them: the
// document is that of the whole tree however references lead through it,
// forwards, backwards, into referenced surfaces and out of them, and
// whatever an object reads of its children when it closes.
TEST(LargeRead, TreeGivenBackAsTheImportGoesLeavesTheSameDocument) {
  constexpr int kBuildings = 1500;
  // Polygon ids are tag plus i, and building i's square is made with i, as in large_city.
  const auto polygon = [](int i, std::string_view tag) { return square_polygon(std::string(tag) + std::to_string(i), i); };
  const auto member = [](std::string_view inside) { return "<gml:surfaceMember>" + std::string(inside) + "</gml:surfaceMember>"; };
  const auto href = [](std::string_view tag, int i) {
    return "<gml:surfaceMember xlink:href=\"#" + std::string(tag) + std::to_string(i) + "\"/>";
  };
  const auto building = [](int i, std::string_view inside) {
    return "<core:cityObjectMember><bldg:Building gml:id=\"b" + std::to_string(i) + "\">" + std::string(inside) +
           "</bldg:Building></core:cityObjectMember>\n";
  };
  // The MultiSurface gets a gml:id only when one is given, so only the surfaces that are
  // referenced carry ids.
  const auto surfaces = [](std::string_view lod, std::string_view members, std::string_view id = "") {
    return "<bldg:" + std::string(lod) + "MultiSurface><gml:MultiSurface" +
           (id.empty() ? std::string() : " gml:id=\"" + std::string(id) + "\"") + ">" + std::string(members) +
           "</gml:MultiSurface></bldg:" + std::string(lod) + "MultiSurface>";
  };
  // The wall polygon w<i> is the target that the other cases' references point at.
  const auto wall = [&](int i) {
    return "<bldg:boundedBy><bldg:WallSurface>" + surfaces("lod2", member(polygon(i, "w"))) +
           "</bldg:WallSurface></bldg:boundedBy>";
  };
  struct Case {
    const char* what;
    std::function<std::string(int)> body;  // of building i
  };
  // Index of the last building, the target of references that lead forward past every building.
  const int last = kBuildings - 1;
  const Case cases[] = {
      {"references ahead within a building",
       [&](int i) { return building(i, surfaces("lod1", href("w", i)) + wall(i)); }},
      {"references back to the first building and ahead to the last",
       [&](int i) { return building(i, wall(i) + surfaces("lod1", href("w", 0) + href("w", last))); }},
      {"references back and ahead one building",
       [&](int i) {
         // The modulus wraps both ways. For i = 1499, (i + 1) % 1500 = 0. For i = 0, (0 + 1499) %
         // 1500 = 1499, which avoids a negative left operand.
         return building(i, surfaces("lod1", href("w", (i + 1) % kBuildings)) + wall(i) +
                                surfaces("lod3", href("w", (i + kBuildings - 1) % kBuildings)));
       }},
      {"references to the surface of the building before, which holds a reference",
       [&](int i) {
         // Surface s<i> itself holds a reference to wall w<i>. The lod1 member refers to the
         // previous building's s, so a reference leads into a surface that holds another
         // reference; building 0 refers to s1499, which is not yet read.
         return building(i, surfaces("lod2", href("w", i) + member(polygon(i, "p")), "s" + std::to_string(i)) +
                                wall(i) + surfaces("lod1", href("s", (i + kBuildings - 1) % kBuildings)));
       }},
      {"an srsName, names and attributes whose values hold elements",
       [&](int i) {
         // Each building gets a different srsName on its envelope, so which one is kept depends on
         // the order of the walk.
         const std::string box = "<gml:boundedBy><gml:Envelope srsName=\"EPSG:" + std::to_string(i) +
                                 "\"><gml:lowerCorner>0 0 0</gml:lowerCorner></gml:Envelope></gml:boundedBy>";
         // The name and the string attribute's value both hold child elements among their texts,
         // and the int attribute is plain.
         return building(i, box + "<gml:name>n<gml:x>y</gml:x>" + std::to_string(i) +
                                "</gml:name><gen:stringAttribute name=\"a\"><gen:value>v" + std::to_string(i) +
                                "<gen:x><gen:y/></gen:x>w</gen:value></gen:stringAttribute>"
                                "<gen:intAttribute name=\"n\"><gen:value>" + std::to_string(i) +
                                "</gen:value></gen:intAttribute>" + wall(i));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    for (int i = 0; i < kBuildings; ++i) body += c.body(i);
    const auto bytes = as_bytes(citygml(body));
    const auto doc = read(bytes, {});
    const auto doc_here = document_here(bytes);
    ASSERT_TRUE(doc) << outcome(doc);
    ASSERT_TRUE(doc_here) << outcome(doc_here);
    EXPECT_EQ(doc->models.at(0).entities.size(), std::size_t{kBuildings});
    EXPECT_TRUE(*doc == *doc_here);
  }
}

TEST(LargeRead, FirstErrorIsThatOfTheStepsInOrder) {
  struct Case {
    const char* what;
    std::string tail;
  };
  const Case cases[] = {
      {"syntax at the end", "<gml:pos>1 2 3</gml:po>"},
      {"undeclared prefix", "<zz:x/>"},
      {"reference to no id", "<core:cityObjectMember xlink:href=\"#nowhere\"/>"},
      {"bad coordinate", "<gml:Point><gml:pos>1 2 x</gml:pos></gml:Point>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 3000 buildings put the faulty tail well past the first megabyte.
    const auto bytes = as_bytes(large_city(3000, c.tail));
    const auto tree = read_native(bytes, {});
    const auto tree_here = native_here(bytes);
    ASSERT_FALSE(tree);
    ASSERT_FALSE(tree_here);
    // read_native must stop at the same first error as parsing then validating.
    EXPECT_EQ(tree.error(), tree_here.error());
    const auto doc = read(bytes, {});
    ASSERT_FALSE(doc);
    // The document read must fail with that same error, whichever step of its own meets it.
    EXPECT_EQ(doc.error(), tree_here.error());
  }
}

TEST(LargeRead, CharacterErrorsWinOverWhatTheTreeMeets) {
  // A name holding `character` at byte `at` of a document of a few
  // megabytes, after `before` and before `after`.
  const auto doc = [](std::size_t at, std::string_view before, std::string_view character, std::string_view after) {
    const std::string root = citygml("");
    // Keeps the empty document up to its first '>', then `before`, so the name opens right after
    // it.
    const std::string head = root.substr(0, root.find('>') + 1) + std::string(before) + "<gml:name>";
    return as_bytes(head + std::string(at - head.size(), 'a') + std::string(character) +
                    std::string(3u << 20, 'b') + "</gml:name>" + std::string(after) + "</core:CityModel>");
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;  // null: read
  };
  // 1 << 20 = 1 048 576 bytes.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string four = "\xF0\x9F\x98\x80";  // U+1F600
  // Some cases put a syntax error, an undeclared prefix or a second root ahead of or after the bad
  // bytes; the character error is still the one expected.
  std::vector<Case> cases = {
      {"a control character", doc(2 * kMiB + 5, "", "\x01", ""), "forbidden XML 1.0 character"},
      {"stray continuation bytes at a megabyte", doc(2 * kMiB, "", "\x80\x80\x80\x80", ""),
       "XML must be UTF-8"},
      {"a control character after a syntax error", doc(kMiB, "<a></b>", "\x01", ""), "forbidden XML 1.0 character"},
      {"malformed UTF-8 after an undeclared prefix", doc(kMiB, "<zz:a/>", "\xC3", ""), "XML must be UTF-8"},
      {"a control character in a second root", doc(kMiB, "", "", "</core:CityModel><x>\x02</x>"),
       "forbidden XML 1.0 character"},
  };
  // For shift 0 the four bytes start at 1 MiB. For shifts 1 to 3 they start 1 to 3 bytes before
  // it, so the boundary falls inside the character.
  for (std::size_t shift = 0; shift < 4; ++shift) {
    // A four-byte character across a megabyte boundary, whole and cut short.
    cases.push_back({"a four-byte character across a boundary", doc(kMiB - shift, "", four, ""), nullptr});
    // Only the first three of the four bytes, with b following, so the sequence ends early at each
    // of those places.
    cases.push_back({"a cut sequence across a boundary", doc(kMiB - shift, "", four.substr(0, 3), ""),
                     "XML must be UTF-8"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the parse is checked here; character errors must come from it whatever the tree meets.
    const auto tree = xml::parse(c.bytes, {});
    if (c.error == nullptr) {
      EXPECT_TRUE(tree) << outcome(tree);
      continue;
    }
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), velmox_core::Error::invalid(0, c.error));
  }
}

}  // namespace
}  // namespace velmox_gml

namespace velmox_gml {
namespace {

using velmox_core::Limits;

// `count` positions of `dimension` coordinates with `spelled(i)` as the
// i-th number, each followed by `gap`; the first position comes again at
// the end when `closed`.
std::string long_list(std::size_t count, int dimension, const std::function<std::string(std::size_t)>& spelled,
                      std::string_view gap, bool closed) {
  // With count 20000 and dimension 3 this spells 60000 numbers. When closed, spelled(0..2) follow
  // again, giving 60003 numbers, that is 20001 positions.
  std::string out;
  const std::size_t numbers = count * static_cast<std::size_t>(dimension);
  for (std::size_t i = 0; i < numbers; ++i) out += spelled(i) + std::string(gap);
  if (closed) {
    for (int k = 0; k < dimension; ++k) out += spelled(static_cast<std::size_t>(k)) + std::string(gap);
  }
  return out;
}

// Position lists long enough to be counted before they are read, in
// polygons (some larger than the room a read keeps for rings, some
// smaller) and in line strings: read() gives the document or the first
// error of the steps in order, and each ring takes exactly its room.
TEST(LargeRead, LongPositionListsReadAsTheStepsInOrder) {
  // Two bytes a number make rings of four times the input, past the room;
  // a dozen make less than the input, within it.
  const auto tiny = [](std::size_t i) { return std::to_string(i % 3); };
  // Every number has seven digits and .125: for i = 8000 it is 1000000 + 8000 % 7919 = 1000081,
  // spelled 1000081.125.
  const auto wide = [](std::size_t i) { return std::to_string(1000000 + i % 7919) + ".125"; };
  // The interior is added only when given, and attrs follow the tag name as they are.
  const auto poly = [](const std::string& exterior, const std::string& interior = "", const char* attrs = "") {
    std::string out = std::string("<gml:Polygon") + attrs + "><gml:exterior><gml:LinearRing>" + exterior +
                      "</gml:LinearRing></gml:exterior>";
    if (!interior.empty()) out += "<gml:interior><gml:LinearRing>" + interior + "</gml:LinearRing></gml:interior>";
    return out + "</gml:Polygon>";
  };
  const auto list = [](const std::string& text, const char* attrs = "") {
    return std::string("<gml:posList") + attrs + ">" + text + "</gml:posList>";
  };
  const auto member = [](const std::string& geometry) {
    return "<core:cityObjectMember><bldg:Building><bldg:lod2MultiSurface><gml:MultiSurface><gml:surfaceMember>" +
           geometry + "</gml:surfaceMember></gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building>"
           "</core:cityObjectMember>";
  };
  const auto line = [](const std::string& text) {
    return "<core:cityObjectMember><bldg:Building><bldg:lod1MultiCurve><gml:LineString><gml:posList>" + text +
           "</gml:posList></gml:LineString></bldg:lod1MultiCurve></bldg:Building></core:cityObjectMember>";
  };
  // 60003 one-digit numbers with a space each come to 120 006 bytes for 20001 positions.
  const std::string ring = long_list(20000, 3, tiny, " ", true);
  // 3001 positions make 9003 numbers of 11 characters plus a space, 108 036 bytes.
  const std::string wide_ring = long_list(3000, 3, wide, " ", true);
  Limits few;
  // 10000 is below the 20001 positions of ring and the 20000 of the long line, so the last two
  // rows run past it; read must still match the whole tree.
  few.max_vertices = 10000;
  struct Row {
    const char* name;
    std::string body;
    bool exact;  // every ring takes exactly its room
    // Rows without limits use default-constructed Limits.
    Limits limits = {};
  };
  const Row rows[] = {
      {"one ring past the room", member(poly(list(ring))), true},
      {"one ring within the room", member(poly(list(wide_ring))), true},
      {"tabs, line ends and runs of spaces", member(poly(list("\n\t " + long_list(20000, 3, tiny, " \t\r\n  ", true)))), true},
      {"2D under the polygon", member(poly(list(long_list(20000, 2, tiny, " ", true)), "", " srsDimension=\"2\"")), true},
      {"a long interior", member(poly(list(wide_ring), list(ring))), true},
      {"two long lists in one ring",
       member(poly(list(long_list(20000, 3, tiny, " ", false)) + list(long_list(20000, 3, tiny, " ", true)))), false},
      {"no-break and ideographic spaces", member(poly(list(long_list(20000, 3, tiny, "\xC2\xA0\xE3\x80\x80", true)))),
       false},
      {"a long line string", line(long_list(20000, 3, tiny, " ", false)), true},
      {"many rings past the room side by side",
       member(poly(list(ring))) + member(poly(list(wide_ring))) + member(poly(list(ring))), true},
      {"a bad number at the end", member(poly(list(ring + "1e"))), true},
      {"an open ring", member(poly(list(long_list(20000, 3, tiny, " ", false) + "9 9 9"))), true},
      {"a missing coordinate", member(poly(list(ring + "0 0"))), true},
      {"a count that does not match", member(poly(list(ring, " count=\"5\""))), true},
      {"an open ring after a good one", member(poly(list(ring))) + member(poly(list(ring + "5 5 5"))), true},
      {"more positions than a ring may hold", member(poly(list(ring))), true, few},
      {"more positions than a line may hold", line(long_list(20000, 3, tiny, " ", false)), true, few},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    velmox_core::ReadOptions options;
    // The whole Limits is replaced, so each row's limits apply alone.
    options.limits = row.limits;
    const auto bytes = as_bytes(citygml(row.body));
    const auto doc = read(bytes, options);
    auto tree = xml::parse(bytes, options);
    // Every row must parse; any error is expected only from the mapping.
    ASSERT_TRUE(tree) << outcome(tree);
    const auto whole = mapping::to_document(*tree, std::nullopt, options);
    ASSERT_EQ(bool(doc), bool(whole)) << outcome(doc) << " / " << outcome(whole);
    // On failure only the errors are compared, and the walk is skipped.
    if (!doc) {
      EXPECT_EQ(doc.error(), whole.error());
      continue;
    }
    EXPECT_TRUE(*doc == *whole);
    // Walks every entity with an explicit stack, counting polygons and polylines under groups of
    // any depth.
    std::size_t rings = 0;
    std::vector<const m::Entity*> stack;
    for (const m::Entity& e : doc->models.at(0).entities) stack.push_back(&e);
    while (!stack.empty()) {
      const m::Entity* e = stack.back();
      stack.pop_back();
      if (const auto* g = e->kind.get_if<m::Group>()) {
        for (const m::Entity& c : g->children) stack.push_back(&c);
      } else if (const auto* p = e->kind.get_if<m::Polygon>()) {
        ++rings;
        // A closed ring holds at least four positions.
        EXPECT_GE(p->exterior.size(), 4u);
        if (row.exact) {
          // Capacity equal to size shows that no spare room was left in the ring or its holes.
          EXPECT_EQ(p->exterior.capacity(), p->exterior.size());
          for (const auto& hole : p->interiors) EXPECT_EQ(hole.capacity(), hole.size());
        }
      } else if (const auto* pl = e->kind.get_if<m::Polyline>()) {
        ++rings;
        // The line string is not closed, so it keeps all 20000 positions.
        EXPECT_EQ(pl->vertices.size(), 20000u);
      }
    }
    // At least one geometry must have been found, so the checks above did run.
    EXPECT_GT(rings, 0u);
  }
}

}  // namespace
}  // namespace velmox_gml
