// The XML reader against two independent parsers, expat (linked) and
// xmllint (run): what both accept we read to the same content, what both
// refuse we refuse. Known differences by design: white space before the
// declaration (up to three bytes) and Unicode white space outside the root
// are accepted here, and processing instructions, document type
// declarations, other encodings and versions are refused here.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gml/xml/reader.h"
#include "tests/temp_file.h"

namespace velmox_gml::xml {
namespace {

using native::Element;

// A canonical text of a document: start tags with expanded names and their
// non-declaration attributes, merged text, comments inside the root, ends.
struct Canon {
  std::string out;
  std::string text;
  int depth = 0;
  void flush() {
    if (!text.empty()) out += "T[" + text + "]";
    text.clear();
  }
};

std::string expanded(const char* name) {
  std::string s = name;
  const auto sep = s.find('\x01');
  return sep == std::string::npos ? s : "{" + s.substr(0, sep) + "}" + s.substr(sep + 1);
}

// Expat's verdict and canonical text; nothing when it refuses.
std::optional<std::string> expat_canon(const std::string& input) {
  XML_Parser p = XML_ParserCreateNS("UTF-8", '\x01');
  Canon c;
  XML_SetUserData(p, &c);
  XML_SetElementHandler(
      p,
      [](void* u, const XML_Char* name, const XML_Char** atts) {
        auto& c = *static_cast<Canon*>(u);
        c.flush();
        c.out += "S" + expanded(name);
        for (int i = 0; atts[i] != nullptr; i += 2) c.out += " " + expanded(atts[i]) + "=" + atts[i + 1];
        c.out += ";";
        ++c.depth;
      },
      [](void* u, const XML_Char*) {
        auto& c = *static_cast<Canon*>(u);
        c.flush();
        c.out += "E;";
        --c.depth;
      });
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
    static_cast<Canon*>(u)->text.append(s, static_cast<std::size_t>(len));
  });
  XML_SetCommentHandler(p, [](void* u, const XML_Char* s) {
    auto& c = *static_cast<Canon*>(u);
    if (c.depth == 0) return;
    c.flush();
    c.out += "C[" + std::string(s) + "]";
  });
  const bool ok = XML_Parse(p, input.data(), static_cast<int>(input.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (!ok) return std::nullopt;
  return c.out;
}

// Our canonical text, written the simple recursive way on small trees.
void canon_rec(const Element& e, Canon& c) {
  const auto name_of = [](const native::Name& n) {
    const std::string local(n.local());
    return n.namespace_uri().empty() ? local : "{" + std::string(n.namespace_uri().view()) + "}" + local;
  };
  c.flush();
  c.out += "S" + name_of(e.name);
  for (const auto& a : e.attributes) {
    if (a.name.namespace_uri() != native::ns::kXmlns) c.out += " " + name_of(a.name) + "=" + std::string(a.value);
  }
  c.out += ";";
  for (const auto& n : e.children) {
    if (const auto* child = native::get_if<Element>(&n.v)) {
      canon_rec(*child, c);
    } else if (const auto* t = native::get_if<native::Text>(&n.v)) {
      c.text += t->text;
    } else {
      c.flush();
      c.out += "C[" + std::string(native::get<native::Comment>(n.v).text) + "]";
    }
  }
  c.flush();
  c.out += "E;";
}

// Comments keep their line ends as written here, where expat normalises
// them like all other content; compare them with carriage returns dropped
// (CR alone does not occur in the comments of these inputs).
std::string comments_without_cr(const std::string& canon) {
  std::string out;
  bool in_comment = false;
  for (std::size_t i = 0; i < canon.size(); ++i) {
    if (!in_comment && canon.compare(i, 2, "C[") == 0) in_comment = true;
    if (in_comment && canon[i] == ']') in_comment = false;
    if (in_comment && canon[i] == '\r') continue;
    out += canon[i];
  }
  return out;
}

// Our verdict: accepted XML (a tree, or a well-formed file whose root is not
// the CityModel) and the canonical text when there is a tree.
struct Ours {
  bool accepted;
  std::optional<std::string> canon;
  std::string error;
};

Ours ours(const std::string& input) {
  auto r = parse({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}, {});
  if (r) {
    Canon c;
    canon_rec(r->root, c);
    return {true, c.out, ""};
  }
  if (r.error().kind() == velmox_core::error::ErrorKind::UnknownFormat) return {true, std::nullopt, ""};
  return {false, std::nullopt, r.error().display()};
}

// xmllint's verdict: it exits 0 after namespace errors, so any message it
// prints counts as a refusal too.
bool xmllint_accepts(const std::string& input) {
  const velmox_test::TempFile file(".xml");
  const velmox_test::TempFile log(".log");
  file.write(input);
  const std::string cmd = "xmllint --noout --nonet " + velmox_test::shell_quoted(file.path()) + " >" +
                          velmox_test::shell_quoted(log.path()) + " 2>&1";
  const int status = std::system(cmd.c_str());
  return status == 0 && std::filesystem::file_size(log.path()) == 0;
}

const std::string kOpen = "<CityModel xmlns=\"http://www.opengis.net/citygml/2.0\" xmlns:gml=\"http://www.opengis.net/gml\">";
std::string model(const std::string& inner) { return kOpen + inner + "</CityModel>"; }

TEST(XmlOracleTest, WhatAllAcceptReadsTheSame) {
  const std::vector<std::string> accepted = {
      model(""),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n" + model("\n  <a/>\n"),
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>" + model("x"),
      model("a&amp;b&lt;&gt;&apos;&quot;&#65;&#x42;&#x10FFFF;"),
      model("<![CDATA[<not a tag> & ]]]]>x"),
      model("a\r\nb\rc\n<!-- c\r\n -->d"),
      model("<a b=\"1\t2\r\n3&#9;&#xD;\" c='\"' d=\"'\"/>"),
      model("<gml:pos srsDimension=\"3\">1 2 3</gml:pos><p:x xmlns:p=\"urn:p\" p:y=\"1\"/>"),
      model("<a xmlns=\"urn:x\"><b xmlns=\"\"><c/></b></a>"),
      model("<a xml:lang=\"tr\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>"),
      model("<\xC3\xA7ok \xC4\x9F=\"\xC3\xBC\">\xE2\x82\xAC</\xC3\xA7ok>"),
      model("<a   ></a  ><b/><c\n/>"),
      "<!-- before -->\n" + model("") + "\n<!-- after -->\n",
      "<CityModel xmlns=\"http://www.opengis.net/citygml/1.0\"><x/></CityModel>",
  };
  for (const std::string& input : accepted) {
    SCOPED_TRACE(input);
    const auto expat = expat_canon(input);
    ASSERT_TRUE(expat) << "expat refuses";
    EXPECT_TRUE(xmllint_accepts(input));
    const Ours o = ours(input);
    ASSERT_TRUE(o.accepted) << o.error;
    if (o.canon) {
      EXPECT_EQ(comments_without_cr(*o.canon), *expat);
    }
  }
}

TEST(XmlOracleTest, WhatAllRefuseIsRefused) {
  const std::vector<std::string> refused = {
      model("<a>"),
      model("</a>"),
      model("<a></b>"),
      model("<a b=\"1\" b=\"2\"/>"),
      model("<a xmlns:p=\"urn:u\" xmlns:q=\"urn:u\" p:x=\"1\" q:x=\"2\"/>"),
      model("<a b=1/>"),
      model("<a b=\"<\"/>"),
      model("a & b"),
      model("&nbsp;"),
      model("&#0;"),
      model("&#xD800;"),
      model("<!-- a -- b -->"),
      model("]]>"),
      model("<p:a/>"),
      model("<a xmlns:xmlns=\"urn:u\"/>"),
      model("<a xmlns:xml=\"urn:u\"/>"),
      model("<a xmlns:p=\"\"/>"),
      model("\x01"),
      model("\xFF"),
      model("<a:b:c xmlns:a=\"urn:a\"/>"),
      "x" + model(""),
      model("") + "x",
      model("") + model(""),
      "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + model(""),
      "<!-- c --><?xml version=\"1.0\"?>" + model(""),
      "<?xml encoding=\"UTF-8\"?>" + model(""),
  };
  for (const std::string& input : refused) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(expat_canon(input)) << "expat accepts";
    EXPECT_FALSE(xmllint_accepts(input)) << "xmllint accepts";
    const Ours o = ours(input);
    EXPECT_FALSE(o.accepted) << "accepted";
  }
}

// Byte mutations of a small document: whenever we accept, expat accepts and
// reads the same content; whenever expat accepts and we refuse, the reason
// is one of the refusals by design.
TEST(XmlOracleTest, MutatedDocumentsAgreeWithExpat) {
  const std::string base =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
      model("\n <gml:Polygon gml:id=\"p1\" a='x&amp;y'><gml:exterior><gml:LinearRing>"
            "<gml:posList srsDimension=\"2\">0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior>"
            "</gml:Polygon><!-- note --><![CDATA[c]]>&#x41;<e/>\n") +
      "\n";
  const std::string alphabet = "<>/!?-=\"'&;#x:[] \n\rabAB\x01\xC3";
  std::mt19937 rng(20261212);
  int agreements = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string input = base;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = rng() % input.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: input[at] = c; break;
        case 1: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: input.erase(at, 1); break;
      }
    }
    SCOPED_TRACE(input);
    const auto expat = expat_canon(input);
    const Ours o = ours(input);
    if (o.accepted) {
      ASSERT_TRUE(expat) << "we accept what expat refuses";
      if (o.canon) {
        ASSERT_EQ(comments_without_cr(*o.canon), *expat);
      }
      ++agreements;
    } else if (expat) {
      const bool by_design = o.error.find("processing instructions") != std::string::npos ||
                             o.error.find("DTD") != std::string::npos ||
                             o.error.find("XML version") != std::string::npos ||
                             o.error.find("XML declaration") != std::string::npos ||
                             o.error.find("encoding") != std::string::npos;
      ASSERT_TRUE(by_design) << "we refuse what expat accepts: " << o.error;
    }
  }
  EXPECT_GT(agreements, 100);
}

TEST(XmlOracleTest, CorpusFilesReadAsExpatReadsThem) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VELMOX_TESTDATA_DIR) / "citygml";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".gml") continue;
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const Ours o = ours(input);
    if (!o.accepted) {
      // Only the files that declare another encoding are refused.
      EXPECT_NE(o.error.find("CityGML XML encoding must be UTF-8"), std::string::npos) << entry.path();
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const auto expat = expat_canon(input);
    ASSERT_TRUE(expat);
    if (o.canon) {
      EXPECT_EQ(comments_without_cr(*o.canon), *expat);
      ++compared;
    }
  }
  EXPECT_GE(compared, 10);
}

}  // namespace
}  // namespace velmox_gml::xml
