// Recognition of CityGML 2.0 input by its first element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gml/gml.h"

namespace velmox_gml {
namespace {

// Views the string's bytes as unsigned bytes without copying, so each row can be written as text;
// the view lives only for the call.
bool sniff_text(const std::string& s) {
  return sniff({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Every accepted row uses this exact URI, bound by default or to any prefix; the 1.0 and 3.0 URIs
// and the plain GML namespace are refused.
const std::string kCore = "http://www.opengis.net/citygml/2.0";

TEST(RecognizeTest, FirstElementDecides) {
  struct Row {
    const char* name;
    std::string input;
    bool expected;
  };
  // Only the first element and its namespace decide. A byte order mark, the XML declaration,
  // comments and stray text may come before it, but a doctype, processing instruction, reference
  // or CDATA section there fails. After the root's start tag closes nothing more is read, so
  // truncated content still passes, yet that tag itself must be closed and well formed.
  const std::vector<Row> rows = {
      {"default-namespace", "<CityModel xmlns=\"" + kCore + "\"/>", true},
      {"core-prefix", "<core:CityModel xmlns:core=\"" + kCore + "\">", true},
      {"any-prefix", "<x:CityModel xmlns:x=\"" + kCore + "\">", true},
      {"after-declaration-comments-text",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- a -- b -->stray text\n<CityModel xmlns=\"" +
           kCore + "\">",
       true},
      {"truncated-after-root-tag", "<CityModel xmlns=\"" + kCore + "\"><a><b", true},
      {"doctype-first", "<!DOCTYPE CityModel><CityModel xmlns=\"" + kCore + "\"/>", false},
      {"citygml-1.0", "<CityModel xmlns=\"http://www.opengis.net/citygml/1.0\"/>", false},
      {"citygml-3.0", "<CityModel xmlns=\"http://www.opengis.net/citygml/3.0\"/>", false},
      {"gml-citymodel", "<gml:CityModel xmlns:gml=\"http://www.opengis.net/gml\"/>", false},
      {"no-namespace", "<CityModel/>", false},
      {"undeclared-prefix", "<core:CityModel/>", false},
      {"other-first-element", "<a xmlns=\"" + kCore + "\"><CityModel/></a>", false},
      {"processing-instruction", "<?pi?><CityModel xmlns=\"" + kCore + "\"/>", false},
      {"reference-first", "&amp;<CityModel xmlns=\"" + kCore + "\"/>", false},
      {"cdata-first", "<![CDATA[x]]><CityModel xmlns=\"" + kCore + "\"/>", false},
      {"malformed-attribute", "<CityModel xmlns=\"" + kCore + "\" a=1>", false},
      {"root-tag-unclosed", "<CityModel xmlns=\"" + kCore + "\"", false},
      {"empty", "", false},
      {"dxf", "0\nSECTION\n2\nHEADER\n", false},
  };
  for (const Row& row : rows) {
    // All rows share one expectation, so the row name is what tells a failing case apart.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sniff_text(row.input), row.expected);
  }
}

TEST(RecognizeTest, AtMostSixtyThreeEventsBeforeTheFirstElement) {
  const std::string root = "<CityModel xmlns=\"" + kCore + "\"/>";
  std::string comments;
  // 63 comments and then the root is accepted; a 64th comment pushes the root one event further,
  // and the input is refused.
  for (int i = 0; i < 63; ++i) comments += "<!--c-->";
  EXPECT_TRUE(sniff_text(comments + root));
  EXPECT_FALSE(sniff_text(comments + "<!--c-->" + root));
}

TEST(RecognizeTest, ReadsOnlyTheFirst64KiB) {
  const std::string root = "<CityModel xmlns=\"" + kCore + "\"/>";
  // The padding ends the root's start tag exactly at byte 65536, so it is the last byte read; one
  // more space moves its final byte past 64 KiB, and the input is refused.
  const std::string padding(65536 - root.size(), ' ');
  EXPECT_TRUE(sniff_text(padding + root));
  EXPECT_FALSE(sniff_text(padding + " " + root));
}

}  // namespace
}  // namespace velmox_gml
