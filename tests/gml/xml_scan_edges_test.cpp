// The scanner's fast paths (names by one table look-up per byte, long
// identifiers and short texts sixteen bytes at a time) at and around their
// edges: the outcome
// must be the one of a byte-by-byte reading wherever the stop falls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "gml/xml/chars.h"
#include "gml/xml/reader.h"
#include "gml/xml/scanner.h"

namespace velmox_gml::xml {
namespace {

// What follows a run of ASCII name characters, and whether it goes on
// the name in the first place and past a first character.
struct NameStop {
  const char* name;
  std::string piece;
  bool starts;     // may begin a name
  bool continues;  // may follow a first character
};

TEST(XmlScanEdgesTest, NameLengthStopsAtTheFirstNonNameCharacterWherever) {
  const NameStop stops[] = {
      {"e-acute", "\xC3\xA9", true, true},   // U+00E9
      {"middle-dot", "\xC2\xB7", false, true},  // U+00B7
      {"digit", "7", false, true},
      {"hyphen", "-", false, true},
      {"colon", ":", false, false},
      {"gt", ">", false, false},
      {"space", " ", false, false},
      {"truncated-utf8", "\xC3", false, false},
      {"times-sign", "\xC3\x97", false, false},  // U+00D7
      // Bytes beside the ASCII name ranges.
      {"at-sign", "@", false, false},
      {"bracket", "[", false, false},
      {"backtick", "`", false, false},
      {"brace", "{", false, false},
      {"slash", "/", false, false},
      {"delete", "\x7F", false, false},
      {"underscore", "_", true, true},
      {"dot", ".", false, true},
      {"upper-z", "Z", true, true},
  };
  for (const NameStop& stop : stops) {
    for (std::size_t run = 0; run <= 40; ++run) {
      const std::string head(run, 'a');
      const std::string text = head + stop.piece + "bcdefgh>";
      const std::size_t got = chars::ncname_length(text);
      std::size_t want = 0;
      if (run == 0) {
        want = stop.starts ? stop.piece.size() + 7 : 0;
      } else {
        want = stop.continues ? run + stop.piece.size() + 7 : run;
      }
      EXPECT_EQ(got, want) << stop.name << " after " << run;
      // The name ending at the input's end, without anything after it.
      EXPECT_EQ(chars::ncname_length(head), run) << run;
      // A whole text that is a name only when the stop is part of it (long
      // identifiers are looked at sixteen bytes at a time).
      const std::string whole = head + stop.piece + "bcdefgh";
      EXPECT_EQ(chars::is_ncname(whole), want == whole.size()) << stop.name << " after " << run;
    }
  }
}

// The length of an NCName at the start of `head + stop + "bcdefgh" + after`
// (`after` not a name character), as the table above says.
std::size_t expected_ncname(std::size_t run, const NameStop& stop) {
  if (run == 0) return stop.starts ? stop.piece.size() + 7 : 0;
  return stop.continues ? run + stop.piece.size() + 7 : run;
}

// A whole identifier is a name or not wherever one character that is no
// name character, or only follows a first one, stands in it: in the blocks
// of sixteen bytes, in the last bytes (also read with those before them),
// and as its last character, for lengths around the block edges.
TEST(XmlScanEdgesTest, IdentifierIsANameWhereverOneCharacterStands) {
  const NameStop pieces[] = {
      {"e-acute", "\xC3\xA9", true, true},    {"middle-dot", "\xC2\xB7", false, true},
      {"digit", "7", false, true},               {"dot", ".", false, true},
      {"colon", ":", false, false},              {"space", " ", false, false},
      {"truncated-utf8", "\xC3", false, false}, {"times-sign", "\xC3\x97", false, false},
      {"at-sign", "@", false, false},            {"bracket", "[", false, false},
      {"backtick", "`", false, false},           {"brace", "{", false, false},
      {"slash", "/", false, false},              {"delete", "\x7F", false, false},
      {"nul", std::string(1, '\0'), false, false}, {"high-byte", "\xFF", false, false},
  };
  for (const NameStop& piece : pieces) {
    for (std::size_t length = 1; length <= 50; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        const std::string id = std::string(at, 'b') + piece.piece + std::string(length - 1 - at, 'c');
        const bool want = at == 0 ? piece.starts : piece.continues;
        EXPECT_EQ(chars::is_ncname(id), want) << piece.name << " at " << at << " of " << length;
      }
    }
  }
  // Plain names of every length; none when empty.
  EXPECT_FALSE(chars::is_ncname(""));
  for (std::size_t length = 1; length <= 50; ++length) {
    EXPECT_TRUE(chars::is_ncname("a" + std::string(length - 1, '9'))) << length;
  }
}

TEST(XmlScanEdgesTest, QualifiedNameLengthStopsWhereverItsPartsStop) {
  // Every stop of the table above in the prefix and in the local part, at
  // every place in and past the first 16 and 32 bytes (which are read at
  // once), followed by the end of the input or by more bytes.
  const NameStop stops[] = {
      {"e-acute", "\xC3\xA9", true, true},     {"middle-dot", "\xC2\xB7", false, true},
      {"digit", "7", false, true},              {"hyphen", "-", false, true},
      {"colon", ":", false, false},             {"gt", ">", false, false},
      {"space", " ", false, false},             {"truncated-utf8", "\xC3", false, false},
      {"times-sign", "\xC3\x97", false, false}, {"at-sign", "@", false, false},
      {"delete", "\x7F", false, false},          {"underscore", "_", true, true},
      {"dot", ".", false, true},                {"upper-z", "Z", true, true},
  };
  const std::string pads[] = {"", " xmlns:a=\"urn:a\" b=\"c\">", ">"};
  for (const NameStop& stop : stops) {
    for (std::size_t run = 0; run <= 40; ++run) {
      const std::size_t part = expected_ncname(run, stop);
      const std::string a(run, 'a');
      // The stop in the local part, after the prefix "pq:".
      {
        std::size_t want = 0;
        if (part != 0) {
          const bool second_colon = part == run && stop.piece == ":";
          want = second_colon ? 0 : 3 + part;
        }
        for (const std::string& pad : pads) {
          const std::string text = "pq:" + a + stop.piece + "bcdefgh" + pad;
          EXPECT_EQ(chars::qname_length(text), want) << stop.name << " local after " << run << " pad " << pad.size();
        }
      }
      // The stop in the prefix, before ":xyz".
      {
        std::size_t want = 0;
        if (part == run + stop.piece.size() + 7) {
          want = part + 4;  // the whole prefix, ':' and "xyz"
        } else if (part != 0) {
          // The name stops at the stop: a ':' there starts "bcdefgh:xyz",
          // whose second ':' makes no name; anything else ends it.
          want = stop.piece == ":" ? 0 : part;
        }
        for (const std::string& pad : pads) {
          const std::string text = a + stop.piece + "bcdefgh:xyz" + pad;
          EXPECT_EQ(chars::qname_length(text), want) << stop.name << " prefix after " << run << " pad " << pad.size();
        }
      }
    }
  }
}

TEST(XmlScanEdgesTest, SameBytesSeesADifferenceAtEveryPlace) {
  // Lengths across the word sizes compared at once; one byte changed at
  // each place, the high bit or the low bit.
  for (std::size_t n = 0; n <= 24; ++n) {
    std::string a;
    for (std::size_t i = 0; i < n; ++i) a += static_cast<char>('a' + i % 26);
    const std::string same = a;
    EXPECT_TRUE(chars::same_bytes(a.data(), same.data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const unsigned char flip : {0x01, 0x80}) {
        std::string b = a;
        b[at] = static_cast<char>(static_cast<unsigned char>(b[at]) ^ flip);
        EXPECT_FALSE(chars::same_bytes(a.data(), b.data(), n)) << n << " at " << at << " flip " << int{flip};
      }
    }
  }
}

// What the scanner makes of the last tag of `input`: its kind and name,
// with the attribute error, or the error; offsets counted from the end.
std::string last_tag(const std::string& input) {
  Scanner scanner(input, true);
  std::string last;
  while (true) {
    const auto event = scanner.next();
    if (!event) {
      const std::string shown = event.error().display();
      return "error " + shown.substr(shown.find(':')) + " at " + std::to_string(input.size() - event.error().offset());
    }
    if (event->kind == EventKind::End) return last;
    if (event->kind == EventKind::StartTag || event->kind == EventKind::EmptyTag) {
      last = std::to_string(static_cast<int>(event->kind)) + " " + std::string(event->text) + " " +
             scanner.attribute_error().value_or("") + " at " + std::to_string(input.size() - event->offset);
    }
  }
}

TEST(XmlScanEdgesTest, TagNameLikeAnEarlierOneReadsAsItsOwn) {
  // Tag names that repeat the start of an earlier one, or the whole of it
  // with something after it: each reads as it does with no earlier tag.
  const std::string earlier[] = {"<abcdefgh/>", "<abcdefgh:ijk/>", "<a:bcdefghij/>", "<abcdefghijklmnopqrstuvwxyz/>",
                                 "<abcdefgh>"};
  const std::string later[] = {
      "<abcdefgh/>",       "<abcdefgh >",         "<abcdefgh\n/>",           "<abcdefghi/>",
      "<abcdefgh:ijk/>",   "<abcdefgh:/>",        "<abcdefgh:ijk:l/>",       "<abcdefgh\xC3\xA9/>",
      "<abcdefgh\xC3\x97/>", "<abcdefgh=/>",        "<abcdefgh.x/>",           "<abcdefg/>",
      "<a:bcdefghij/>",    "<a:bcdefghij:k/>",    "<a:bcdefghijk/>",         "<abcdefghijklmnopqrstuvwxyz/>",
      "<abcdefghijklmnopqrstuvwxyz-/>",             "<abcdefgh",               "<abcdefgh x='1'/>",
  };
  for (const std::string& first : earlier) {
    for (const std::string& tag : later) {
      EXPECT_EQ(last_tag(first + tag), last_tag(tag)) << first << " then " << tag;
      EXPECT_EQ(last_tag(first + first + tag), last_tag(tag)) << first << " twice then " << tag;
    }
  }
}

// The events of `input` as the scanner reads them: each tag's kind and
// name, or the error and its offset.
std::string tag_events(const std::string& input) {
  Scanner scanner(input, true);
  std::string out;
  while (true) {
    const auto event = scanner.next();
    if (!event) return out + "error " + event.error().text() + " at " + std::to_string(event.error().offset());
    if (event->kind == EventKind::End) return out;
    out += std::to_string(static_cast<int>(event->kind)) + " " + std::string(event->text) + ";";
  }
}

TEST(XmlScanEdgesTest, TagNamesOfEveryLengthAreComparedWholly) {
  // Names of 1 to 40 bytes, with and without a prefix, around the lengths
  // compared in one or two sixteen-byte pieces; a repeated name and an end
  // tag that differ from the open name in one byte, at every place, read as
  // names of their own.
  for (const std::string prefix : {"", "p:"}) {
    for (std::size_t n = prefix.size() + 1; n <= 40; ++n) {
      std::string name = prefix;
      while (name.size() < n) name += static_cast<char>('a' + name.size() % 26);
      SCOPED_TRACE(name);
      const std::string open = "<" + name + ">";
      EXPECT_EQ(tag_events(open + "</" + name + ">"), "0 " + name + ";2 " + name + ";");
      EXPECT_EQ(tag_events("<r><" + name + "/><" + name + "/></r>"),
                "0 r;1 " + name + ";1 " + name + ";2 r;");
      for (std::size_t at = prefix.size(); at < n; ++at) {
        std::string other = name;
        other[at] = other[at] == 'z' ? 'y' : static_cast<char>(other[at] + 1);
        EXPECT_EQ(tag_events(open + "</" + other + ">"),
                  "0 " + name + ";error mismatched XML end tag at " + std::to_string(open.size()))
            << "at " << at;
        EXPECT_EQ(tag_events("<r><" + name + "/><" + other + "/></r>"),
                  "0 r;1 " + name + ";1 " + other + ";2 r;")
            << "at " << at;
      }
      // The open name and more: a longer name, which does not match.
      EXPECT_EQ(tag_events(open + "</" + name + "x>"),
                "0 " + name + ";error mismatched XML end tag at " + std::to_string(open.size()));
    }
  }
}

// The last tag with its attributes as read, or the error (its offset from
// the end).
std::string last_attributes(const std::string& input) {
  Scanner scanner(input, true);
  std::string last;
  while (true) {
    const auto event = scanner.next();
    if (!event) return "error " + event.error().text() + " at " + std::to_string(input.size() - event.error().offset());
    if (event->kind == EventKind::End) return last;
    if (event->kind == EventKind::StartTag || event->kind == EventKind::EmptyTag) {
      last = std::string(event->text);
      for (const RawAttribute& a : scanner.attributes()) last += " [" + std::string(a.qualified) + "]=" + std::string(a.value);
      last += " " + scanner.attribute_error().value_or("");
    }
  }
}

TEST(XmlScanEdgesTest, AttributeNameLikeAnEarlierOneReadsAsItsOwn) {
  // Attribute names that repeat the start of an earlier one, or the whole
  // of it with something after it: each reads as it does with no earlier
  // tag.
  const std::string earlier[] = {"<t abcdefgh='1'/>", "<t abcdefgh:ijk='1'/>", "<t a:bcdefghij='1'/>",
                                 "<t abcdefgh = '1' />"};
  const std::string later[] = {
      "<u abcdefgh='2'/>",       "<u abcdefgh ='2'/>",      "<u abcdefgh\n=\n'2'/>",  "<u abcdefghi='2'/>",
      "<u abcdefgh:ijk='2'/>",   "<u abcdefgh:='2'/>",      "<u abcdefgh:ijk:l='2'/>", "<u abcdefgh\xC3\xA9='2'/>",
      "<u abcdefgh\xC3\x97='2'/>", "<u abcdefgh/>",           "<u abcdefgh>",            "<u abcdefgh.x='2'/>",
      "<u abcdefg='2'/>",        "<u a:bcdefghij='2'/>",    "<u a:bcdefghijk='2'/>",   "<u abcdefgh='2' abcdefgh='3'/>",
      "<u abcdefgh",             "<u abcdefgh='2'",
  };
  for (const std::string& first : earlier) {
    for (const std::string& tag : later) {
      EXPECT_EQ(last_attributes(first + tag), last_attributes(tag)) << first << " then " << tag;
      EXPECT_EQ(last_attributes(first + first + tag), last_attributes(tag)) << first << " twice then " << tag;
    }
  }
}

const native::Element& only_child(const native::CityGmlDocument& doc) {
  EXPECT_FALSE(doc.root.children.empty());
  return native::get<native::Element>(doc.root.children[0].v);
}

TEST(XmlScanEdgesTest, AttributeValueIsNormalisedWhereverItsFirstChangingByteFalls) {
  struct Change {
    const char* name;
    std::string raw;
    std::string normalised;
  };
  const Change changes[] = {
      {"none", "", ""},           {"reference", "&amp;", "&"}, {"tab", "\t", " "},
      {"line-feed", "\n", " "},   {"crlf", "\r\n", " "},       {"carriage-return", "\r", " "},
      {"near-miss", "\x0B\x0C%", "\x0B\x0C%"},
  };
  for (const Change& change : changes) {
    for (std::size_t lead = 0; lead <= 40; ++lead) {
      const std::string before(lead, 'x');
      std::string out = "stale";
      std::string message;
      ASSERT_TRUE(normalize_attribute(before + change.raw + "yz", out, message)) << change.name << " " << lead;
      EXPECT_EQ(out, before + change.normalised + "yz") << change.name << " after " << lead;
    }
  }
}

TEST(XmlScanEdgesTest, AttributeValueEndsAtItsQuoteWhereverItsBytesFall) {
  // A value is read sixteen bytes at a time: a byte inside it counts, the
  // same byte past its closing quote does not, wherever either falls.
  struct Case {
    const char* name;
    std::string inside;  // bytes within the value, after the lead
    std::string after;   // bytes after the tag
    std::string want;    // the value, or the attribute error
    bool changes;        // whether normalisation changes the value
  };
  const Case cases[] = {
      {"plain", "yz", "", "yz", false},
      {"lt-inside", "y<z", "", "'<' in XML attribute value", false},
      {"lt-after", "yz", "<u/>", "yz", false},
      {"amp-inside", "&amp;", "", "&amp;", true},
      {"amp-after", "yz", "&amp;<u/>", "yz", false},
      {"tab", "\t", "", "\t", true},
      {"line-feed", "y\n", "", "y\n", true},
      {"carriage-return", "\r", "", "\r", true},
      {"other-quote", "\"y\"", "", "\"y\"", false},
      {"near-miss", "\x0B\x0C%;=>", "", "\x0B\x0C%;=>", false},
  };
  for (const Case& c : cases) {
    for (std::size_t lead = 0; lead <= 40; ++lead) {
      const std::string value = std::string(lead, 'x') + c.inside;
      const std::string input = "<t a='" + value + "'/>" + c.after;
      Scanner scanner(input, true);
      const auto tag = scanner.next();
      ASSERT_TRUE(tag) << c.name << " " << lead;
      const bool refused = c.want.starts_with("'<'");
      EXPECT_EQ(scanner.attribute_error().value_or(""), refused ? c.want : "") << c.name << " " << lead;
      ASSERT_EQ(scanner.attributes().size(), refused ? 0u : 1u) << c.name << " " << lead;
      for (const RawAttribute& a : scanner.attributes()) {
        EXPECT_EQ(a.value, std::string(lead, 'x') + c.want) << c.name << " " << lead;
        EXPECT_EQ(a.may_change, c.changes) << c.name << " " << lead;
        EXPECT_EQ(a.may_change, normalization_changes(a.value)) << c.name << " " << lead;
      }
    }
    // Without its closing quote the tag never ends.
    for (std::size_t lead = 0; lead <= 40; ++lead) {
      const std::string input = "<t a='" + std::string(lead, 'x') + c.inside;
      EXPECT_EQ(last_attributes(input), "error unclosed XML tag at " + std::to_string(input.size()))
          << c.name << " " << lead;
    }
  }
}

TEST(XmlScanEdgesTest, ShortTextStopsAtItsFirstMarkupByteWherever) {
  const std::string open = "<CityModel xmlns=\"http://www.opengis.net/citygml/2.0\"><a>";
  const std::string close = "</a></CityModel>";
  for (std::size_t lead = 0; lead <= 40; ++lead) {
    const std::string before(lead, 'x');
    const auto read = [&](const std::string& inner) {
      const std::string input = open + inner + close;
      return parse({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}, {});
    };
    const auto text_of = [&](const native::CityGmlDocument& doc) { return only_child(doc).text(); };

    const auto amp = read(before + "&amp;yy");
    ASSERT_TRUE(amp) << lead << amp.error().display();
    EXPECT_EQ(text_of(*amp), before + "&yy") << lead;

    const auto bracket = read(before + "]y]]z");
    ASSERT_TRUE(bracket) << lead << bracket.error().display();
    EXPECT_EQ(text_of(*bracket), before + "]y]]z") << lead;

    const auto cdata_end = read(before + "y]]>z");
    ASSERT_FALSE(cdata_end) << lead;
    EXPECT_NE(cdata_end.error().display().find("']]>' in XML text"), std::string::npos)
        << cdata_end.error().display();

    const auto tag = read(before + "<b/>y");
    ASSERT_TRUE(tag) << lead << tag.error().display();
    const native::Element& a = only_child(*tag);
    ASSERT_EQ(a.children.size(), lead == 0 ? 2u : 3u) << lead;
    EXPECT_EQ(a.text(), before + "y") << lead;
  }
}

}  // namespace
}  // namespace velmox_gml::xml
