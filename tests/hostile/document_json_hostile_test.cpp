// Crafted texts for Document.from_json: deep nesting, dense lists, many
// keys, many tiny entities. Each ends with its documented result within its
// allowed peak on the counting heap; every document within the group bound
// is read back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/group_depth.h"
#include "core/jsonform/document.h"
#include "core/options.h"
#include "front/front.h"
#include "tests/hostile/heap_watch.h"

namespace {

using velmox_hostile::HeapWatch;
using velmox_hostile::kLittleMemory;
namespace model = velmox_core::model;

// A document of one model holding `entities`, with `props` on the document.
model::Document document(std::vector<model::Entity> entities, model::PropertyMap props = {}) {
  model::Document d;
  model::Model m;
  m.name = "M";
  m.entities = std::move(entities);
  d.models.push_back(std::move(m));
  d.props = std::move(props);
  return d;
}

model::Entity point() {
  model::Entity e;
  e.kind = model::Point{{1, 2, 3}};
  return e;
}

// A point inside `depth` groups, each holding the next.
model::Entity in_groups(std::size_t depth) {
  model::Entity cur = point();
  for (std::size_t i = 0; i < depth; ++i) {
    model::Group g;
    g.group_kind = model::GroupKind::Cell;
    g.children.push_back(std::move(cur));
    model::Entity e;
    e.kind = std::move(g);
    cur = std::move(e);
  }
  return cur;
}

std::string json_of(const model::Document& d) {
  auto text = velmox::to_json(d, false);
  return text ? *text : std::string();
}

// A document whose property map holds `members` (JSON object members).
std::string with_members(const std::string& members) {
  model::PropertyMap props;
  props.set("p", model::Value::integer(0));
  std::string text = json_of(document({}, std::move(props)));
  const std::string at = R"("p":0)";
  return text.replace(text.find(at), at.size(), members);
}

std::string with_props(const std::string& value) { return with_members(R"("p":)" + value); }

// The deepest nesting of arrays and objects in a JSON text.
std::size_t json_depth(const std::string& text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

TEST(DocumentJsonHostile, EveryCraftedTextEndsWithinItsPeak) {
  constexpr std::size_t kMany = 1000000;
  std::string dense = "[";
  for (std::size_t i = 0; i < 4 * kMany; ++i) dense += i == 0 ? "0" : ",0";
  dense += "]";
  std::string keys;  // in the order the writer writes them
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kMany / 2; ++i) names.push_back("k" + std::to_string(i));
  std::sort(names.begin(), names.end());
  for (const auto& n : names) keys += (keys.empty() ? "\"" : ",\"") + n + "\":0";
  const std::string deep_list = std::string(100000, '[') + std::string(100000, ']');
  std::vector<model::Entity> points(kMany / 4, point());
  model::Polyline long_line;
  long_line.vertices.assign(kMany, model::Vertex{{1, 2, 3}, 0, 0, 0});
  model::Entity line;
  line.kind = std::move(long_line);
  std::vector<model::Entity> one_line;
  one_line.push_back(std::move(line));

  struct Row {
    const char* what;
    std::string text;
    const char* error;   ///< the start of the error, or nullptr: read
    std::int64_t times;  ///< the allowed peak: times the text, plus a little
  };
  const Row rows[] = {
      {"groups as deep as the bound", json_of(document({in_groups(velmox_core::kMaxDocumentGroupDepth)})), nullptr, 8},
      {"groups one deeper", json_of(document({in_groups(velmox_core::kMaxDocumentGroupDepth + 1)})),
       "invalid data at offset 0: recursion limit exceeded", 8},
      {"groups 100000 deep", json_of(document({in_groups(100000)})),
       "invalid data at offset 0: recursion limit exceeded", 1},
      {"a property list 100000 deep", with_props(deep_list), "invalid data at offset 0: recursion limit exceeded", 1},
      {"a dense property list", with_props(dense), nullptr, 8},  // 16 bytes a value
      {"a property map of many keys", with_members(keys), nullptr, 12},
      {"many tiny entities", json_of(document(std::move(points))), nullptr, 8},
      {"one polyline of a million vertices", json_of(document(std::move(one_line))), nullptr, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(row.text.empty());
    const std::int64_t size = static_cast<std::int64_t>(row.text.size());
    std::int64_t peak = 0;
    {
      const HeapWatch watch;
      auto doc = velmox_core::export_::document_from_json(row.text, velmox_core::Limits{});
      peak = watch.peak_bytes();
      if (row.error == nullptr) {
        ASSERT_TRUE(doc) << doc.error().display();
        // What was read is written back the same.
        EXPECT_EQ(json_of(*doc), row.text);
      } else {
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().display().substr(0, std::string(row.error).size()), row.error);
      }
    }
    std::printf("%-40s %9lld bytes  peak %10lld  %.1fx\n", row.what, static_cast<long long>(size),
                static_cast<long long>(peak), static_cast<double>(peak) / static_cast<double>(size));
    EXPECT_LT(peak, row.times * size + kLittleMemory);
  }
}

// A property map whose keys come in an order other than the writer's: a
// text may hold them in any order and repeat them, and the last value of a
// key wins. Reading costs about what reading the keys in order costs; a
// key repeated throughout the text is held once.
TEST(DocumentJsonHostile, PropertyKeysInAnyOrderReadAsTheirLastValues) {
  constexpr std::size_t kKeys = 500000;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kKeys; ++i) names.push_back("k" + std::to_string(i));
  std::sort(names.begin(), names.end());
  std::vector<std::string> descending(names.rbegin(), names.rend());
  std::vector<std::string> interleaved;  // the first half rising, the second falling, taken in turn
  for (std::size_t i = 0; i < kKeys / 2; ++i) {
    interleaved.push_back(names[i]);
    interleaved.push_back(names[kKeys - 1 - i]);
  }
  std::vector<std::string> repeated(kKeys, "k");
  std::vector<std::string> twice = descending;  // every key again, with later values
  twice.insert(twice.end(), names.begin(), names.end());

  struct Row {
    const char* what;
    const std::vector<std::string>& keys;
    std::int64_t times;  ///< the allowed peak: times the text, plus a little
  };
  const Row rows[] = {
      {"descending", descending, 12},
      {"interleaved", interleaved, 12},
      {"one key repeated", repeated, 1},
      {"every key twice", twice, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string members;
    std::vector<model::PropertyMap::Entry> entries;
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      members += (i == 0 ? "\"" : ",\"") + row.keys[i] + "\":" + std::to_string(i);
      entries.emplace_back(row.keys[i], model::Value::integer(static_cast<std::int64_t>(i)));
    }
    const std::string text = with_members(members);
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    const HeapWatch watch;
    auto doc = velmox_core::export_::document_from_json(text, velmox_core::Limits{});
    const std::int64_t peak = watch.peak_bytes();
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_TRUE(doc->props == model::PropertyMap::from_entries(std::move(entries)));
    std::printf("%-20s %9lld bytes  peak %10lld  %.1fx\n", row.what, static_cast<long long>(size),
                static_cast<long long>(peak), static_cast<double>(peak) / static_cast<double>(size));
    EXPECT_LT(peak, row.times * size + kLittleMemory);
  }
}

// The JSON nesting of a document grows by three levels a group: within the
// document's group bound it stays inside the reader's nesting budget.
TEST(DocumentJsonHostile, GroupDepthGivesJsonDepthThreePerLevel) {
  for (std::size_t depth : {std::size_t{0}, std::size_t{1}, std::size_t{velmox_core::kMaxGroupDepth},
                            std::size_t{velmox_core::kMaxDocumentGroupDepth}}) {
    SCOPED_TRACE(depth);
    const std::string text = json_of(document({in_groups(depth)}));
    EXPECT_EQ(json_depth(text), velmox_core::kJsonTopEntityLevel + velmox_core::kJsonLevelsPerGroup * depth + 2);
  }
  EXPECT_LT(velmox_core::kJsonDeepestEntityLevels, 128u);
}

}  // namespace
