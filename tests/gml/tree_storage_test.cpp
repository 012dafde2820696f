// A CityGML tree read into a storage for its lists is the tree read
// without one, with the same errors and limits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "gml/xml/reader.h"
#include "tests/gml/write_fixtures.h"

namespace velmox_gml::native {
namespace {

TEST(TreeStorageTest, TreeReadIntoStorageIsTheTreeReadWithout) {
  const auto files = testing::citygml_corpus();
  ASSERT_FALSE(files.empty()) << "corpus missing";
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const auto bytes = testing::read_file(path);
    for (const auto texts : {xml::Texts::All, xml::Texts::Imported}) {
      auto plain = xml::parse(bytes, {}, texts);
      ASSERT_TRUE(plain) << testing::outcome(plain);
      std::string expected;
      plain->serialize(expected);
      TreeStorage storage;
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
        auto again = xml::parse(bytes, {}, texts, &inner);
        ASSERT_TRUE(again);
        copy.emplace(again->root);
      }
      CityGmlDocument from_copy{std::move(*copy)};
      std::string copied;
      from_copy.serialize(copied);
      EXPECT_EQ(copied, expected);
    }
  }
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
    TreeStorage storage;
    const auto stored = xml::parse(bytes, options, xml::Texts::Imported, &storage);
    ASSERT_FALSE(plain);
    EXPECT_EQ(testing::outcome(stored), testing::outcome(plain));
  }
}

}  // namespace
}  // namespace velmox_gml::native
