// A CityGML tree read into a storage for its lists is the tree read
// without one, with the same errors and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gml/gml.h"
#include "gml/xml/reader.h"
#include "tests/gml/write_fixtures.h"

namespace velmox_gml::native {
namespace {

TEST(TreeStorageTest, TreeReadIntoStorageIsTheTreeReadWithout) {
  testing::each_corpus_file([&](std::span<const std::uint8_t> bytes) {
    for (const auto& [texts, hold_texts] : {std::pair{xml::Texts::All, false}, std::pair{xml::Texts::All, true},
                                            std::pair{xml::Texts::Imported, false},
                                            std::pair{xml::Texts::Imported, true}}) {
      SCOPED_TRACE(hold_texts ? "texts held" : "texts on the heap");
      auto plain = xml::parse(bytes, {}, texts);
      ASSERT_TRUE(plain) << testing::outcome(plain);
      std::string expected;
      plain->serialize(expected);
      TreeStorage storage;
      storage.hold_texts = hold_texts;
      auto stored = xml::parse(bytes, {}, texts, &storage);
      ASSERT_TRUE(stored) << testing::outcome(stored);
      std::string got;
      stored->serialize(got);
      EXPECT_EQ(got, expected);
      // A copy owns its lists: it stays whole once the tree and the
      // storage are gone.
      std::optional<Element> copy;
      {
        TreeStorage inner;
        inner.hold_texts = hold_texts;
        auto again = xml::parse(bytes, {}, texts, &inner);
        ASSERT_TRUE(again);
        copy.emplace(again->root);
      }
      CityGmlDocument from_copy{std::move(*copy)};
      std::string copied;
      from_copy.serialize(copied);
      EXPECT_EQ(copied, expected);
    }
  });
}

TEST(TreeStorageTest, ErrorsAndLimitsAreTheSameWithStorage) {
  struct Case {
    const char* what;
    std::string text;
    velmox_core::Limits limits;
  };
  velmox_core::Limits few_nodes;
  few_nodes.max_objects = 5;
  velmox_core::Limits shallow;
  shallow.max_depth = 3;
  const Case cases[] = {
      {"unclosed", testing::citygml("<gml:a><gml:b>"), {}},
      {"mismatched", testing::citygml("<gml:a></gml:b>"), {}},
      {"nodes", testing::citygml("<gml:a/><gml:a/><gml:a/><gml:a/><gml:a/>"), few_nodes},
      {"depth", testing::citygml("<gml:a><gml:b><gml:c><gml:d/></gml:c></gml:b></gml:a>"), shallow},
      {"unbound prefix", testing::citygml("<q:a/>"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmox_core::ReadOptions options;
    options.limits = c.limits;
    const auto bytes = testing::as_bytes(c.text);
    const auto plain = xml::parse(bytes, options, xml::Texts::Imported);
    ASSERT_FALSE(plain);
    for (const bool pin : {false, true}) {
      SCOPED_TRACE(pin ? "names pinned" : "names counted");
      TreeStorage storage;
      storage.pin_names = pin;
      const auto stored = xml::parse(bytes, options, xml::Texts::Imported, &storage);
      EXPECT_EQ(testing::outcome(stored), testing::outcome(plain));
    }
  }
}

// Names pinned in the storage: the tree is the tree read without, the
// storage keeps one record per qualified name (with the namespace it first
// had), and every element or attribute of that expanded name holds it
// (copies of the names, made and dropped while the tree stands, neither
// free nor count them).
TEST(TreeStorageTest, PinnedNamesAreOneRecordPerName) {
  testing::each_corpus_file([&](std::span<const std::uint8_t> bytes) {
    auto plain = xml::parse(bytes, {}, xml::Texts::All);
    ASSERT_TRUE(plain) << testing::outcome(plain);
    std::string expected;
    plain->serialize(expected);
    TreeStorage storage;
    storage.pin_names = true;
    {
      auto pinned = xml::parse(bytes, {}, xml::Texts::All, &storage);
      ASSERT_TRUE(pinned) << testing::outcome(pinned);
      std::string got;
      pinned->serialize(got);
      EXPECT_EQ(got, expected);
      // The first name met of each qualified name in each of its first two
      // namespaces (an unprefixed name as an element's and an attribute's).
      std::vector<Name> records;
      const auto note = [&](const Name& name) {
        int namespaces = 0;
        for (const Name& seen : records) {
          if (seen.qualified() != name.qualified()) continue;
          if (seen == name) {
            EXPECT_TRUE(seen.same_record(name)) << name.qualified();
            return;
          }
          ++namespaces;
        }
        if (namespaces < 2) records.push_back(name);
      };
      // In document order, so that the first name met is the first read.
      std::vector<const Element*> stack{&pinned->root};
      while (!stack.empty()) {
        const Element* e = stack.back();
        stack.pop_back();
        note(e->name);
        for (const XmlAttribute& a : e->attributes) note(a.name);
        const std::size_t first = stack.size();
        for (const Element& child : e->elements()) stack.push_back(&child);
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
      }
      EXPECT_EQ(storage.names.size(), records.size());
    }
  });
}

// The text of an element is the run of text, CDATA and references it
// holds, whether its bytes lie in the storage or not; equal-length runs of
// white space stay apart.
TEST(TreeStorageTest, TextRunsAreWholeInStorage) {
  struct Case {
    const char* what;
    std::string body;        // inside core:CityModel
    std::vector<std::string> texts;  // the text() of each child element, in order
  };
  const Case cases[] = {
      {"plain", "<gml:a>1 2 3</gml:a>", {"1 2 3"}},
      {"references joined", "<gml:a>x &lt; y &#65;&#x42;z</gml:a>", {"x < y ABz"}},
      {"reference first", "<gml:a>&amp;tail</gml:a>", {"&tail"}},
      {"CDATA joined", "<gml:a>one<![CDATA[<two>]]>three</gml:a>", {"one<two>three"}},
      {"carriage returns", "<gml:a>a\r\nb\rc</gml:a>", {"a\nb\nc"}},
      {"split by a comment", "<gml:a>left<!--c-->right</gml:a>", {"leftright"}},
      {"split by a child", "<gml:a>left<gml:b>in</gml:b>right</gml:a>", {"leftright", "in"}},
      {"white space of one length",
       "<gml:a>\n  \n</gml:a><gml:a>\t \t\n</gml:a><gml:a>  \t\n</gml:a><gml:a>\n  \n</gml:a>",
       {"\n  \n", "\t \t\n", "  \t\n", "\n  \n"}},
      {"empty", "<gml:a></gml:a><gml:a/>", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = testing::as_bytes(testing::citygml(c.body));
    TreeStorage storage;
    storage.hold_texts = true;
    const auto doc = xml::parse(bytes, {}, xml::Texts::All, &storage);
    ASSERT_TRUE(doc) << testing::outcome(doc);
    // Depth first, parents before children, as the cases list them.
    std::vector<std::string> got;
    std::vector<const Element*> stack;
    for (const Element& e : doc->root.elements()) stack.insert(stack.begin(), &e);
    while (!stack.empty()) {
      const Element* e = stack.back();
      stack.pop_back();
      got.push_back(e->text());
      const std::size_t at = stack.size();
      for (const Element& child : e->elements()) stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(at), &child);
    }
    EXPECT_EQ(got, c.texts);
  }
}

// A comment is held as a text is: where it lies in an input that outlives
// the tree, in the storage's room when it holds texts, as written (its
// carriage returns too) in every case.
TEST(TreeStorageTest, CommentsAreHeldAsTextsAre) {
  const std::string comment = " a comment longer than a text held in place\r\n ";
  const auto bytes = testing::as_bytes(testing::citygml("<gml:a>x<!--" + comment + "-->y</gml:a><!--" + comment + "-->"));
  const auto* input = reinterpret_cast<const char*>(bytes.data());
  for (const int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    TreeStorage storage;
    storage.hold_texts = kind == 1;
    storage.texts_in_input = kind == 2;
    const auto doc = xml::parse(bytes, {}, xml::Texts::All, kind == 0 ? nullptr : &storage);
    ASSERT_TRUE(doc) << testing::outcome(doc);
    std::vector<const native::Chars*> comments;
    for (const native::Node& node : doc->root.children) {
      if (const auto* c = native::get_if<native::Comment>(&node.v)) comments.push_back(&c->text);
    }
    for (const Element& e : doc->root.elements()) {
      for (const native::Node& node : e.children) {
        if (const auto* c = native::get_if<native::Comment>(&node.v)) comments.push_back(&c->text);
      }
    }
    ASSERT_EQ(comments.size(), 2u);
    for (const native::Chars* c : comments) {
      EXPECT_EQ(*c, comment);
      const bool in_input = c->data() >= input && c->data() < input + bytes.size();
      EXPECT_EQ(in_input, kind == 2);
    }
  }
}

// A document read by read_citygml holds the room its tree lies in: copies
// and moves keep the tree whole after the original and its room are gone.
TEST(TreeStorageTest, DocumentKeepsItsTreeThroughCopiesAndMoves) {
  const auto bytes = testing::as_bytes(testing::citygml(
      "<gml:a gml:id=\"a-long-identifier-value\">\n  <gml:b>a text longer than sixteen bytes</gml:b>\n</gml:a>"));
  auto first = read_native(bytes, {});
  ASSERT_TRUE(first) << testing::outcome(first);
  ASSERT_NE(first->storage, nullptr);
  std::string expected;
  first->serialize(expected);

  std::optional<CityGmlDocument> copy;
  {
    auto read = read_native(bytes, {});
    ASSERT_TRUE(read);
    copy.emplace(*read);  // copied, then the read document dies
  }
  auto other = read_native(bytes, {});
  ASSERT_TRUE(other);
  CityGmlDocument moved(std::move(*other));
  auto target = read_native(bytes, {});
  ASSERT_TRUE(target);
  *target = std::move(moved);  // its own tree goes before its room
  auto copied_over = read_native(bytes, {});
  ASSERT_TRUE(copied_over);
  *copied_over = *first;

  for (const auto& [what, doc] : {std::pair<const char*, const CityGmlDocument*>{"copy", &*copy},
                                  {"move-assigned", &*target},
                                  {"copy-assigned", &*copied_over}}) {
    SCOPED_TRACE(what);
    std::string got;
    doc->serialize(got);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace velmox_gml::native
