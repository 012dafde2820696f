// Documents read from the DXF corpus come back from their JSON form equal
// to themselves, and write the same JSON text again.
//
// The JSON form cannot carry two things, so a document holding them comes
// back changed in exactly these places: a bytes property value is written
// as an array of integers and reads back as a list of integers, and a
// non-finite double is written as null, which a property value reads as
// null (and a required float field refuses). The test applies the same two
// changes to the original ("what the JSON form can say") and requires the
// read-back to equal that, field for field; the files that needed it are
// listed with their counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json/tree_writer.h"
#include "core/jsonform/writer.h"
#include "core/jsonform/entities.h"
#include "core/jsonform/document.h"
#include "front/front.h"
#include "tests/file_bytes.h"

namespace velmox_core {
namespace {

namespace fs = std::filesystem;
namespace m = model;

std::vector<fs::path> corpus_dxf() { return velmox_test::corpus_files("dxf"); }

using velmox_test::file_bytes;

// What the JSON form can say of a document: bytes values become lists of
// integers, non-finite property doubles become null. Counts each change.
struct Normalizer {
  std::size_t bytes = 0;
  std::size_t non_finite = 0;

  void value(m::Value& v) {
    std::vector<m::Value*> stack{&v};
    while (!stack.empty()) {
      m::Value* cur = stack.back();
      stack.pop_back();
      switch (cur->index()) {
        case m::Value::kFloat:
          if (!std::isfinite(cur->as_real())) {
            ++non_finite;
            *cur = m::Value::null();
          }
          break;
        case m::Value::kBytes: {
          ++bytes;
          m::ValueList list;
          for (std::uint8_t b : cur->as_bytes()) list.push_back(m::Value::integer(b));
          *cur = m::Value::list(std::move(list));
          break;
        }
        case m::Value::kList:
          for (auto& x : cur->as_list()) stack.push_back(&x);
          break;
        default: break;
      }
    }
  }
  void props(m::PropertyMap& p) {
    m::PropertyMap out;
    for (const auto& [k, v] : p) {
      m::Value copy = v;
      value(copy);
      out.set(k, std::move(copy));
    }
    p = std::move(out);
  }
  void entities(std::vector<m::Entity>& list) {
    for (auto& e : list) {
      props(e.props);
      for (auto& a : e.attributes) {
        value(a.value);
        props(a.props);
      }
      if (auto* g = e.kind.get_if<m::Group>()) entities(g->children);
      if (auto* d = e.kind.get_if<m::Dimension>()) {
        if (d->measurement && !std::isfinite(*d->measurement)) {
          ++non_finite;
          d->measurement.reset();
        }
      }
    }
  }
  void document(m::Document& d) {
    props(d.props);
    for (auto& l : d.layers) props(l.props);
    for (auto& l : d.linetypes) props(l.props);
    for (auto& t : d.text_styles) props(t.props);
    for (auto& b : d.blocks) {
      props(b.props);
      entities(b.entities);
    }
    for (auto& md : d.models) {
      props(md.props);
      entities(md.entities);
    }
    if (d.units.meters_per_unit && !std::isfinite(*d.units.meters_per_unit)) {
      ++non_finite;
      d.units.meters_per_unit.reset();
    }
  }
};

// Every entity of the document, groups' children included, through the value
// tree as the CityGML export writes and reads it back.
std::size_t tree_entities = 0;

void check_tree_road(const m::Document& doc, const m::Document& expected) {
  std::vector<std::pair<const m::Entity*, const m::Entity*>> pending;
  auto add = [&](const std::vector<m::Entity>& a, const std::vector<m::Entity>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) pending.push_back({&a[i], &b[i]});
  };
  for (std::size_t i = 0; i < doc.blocks.size(); ++i) add(doc.blocks[i].entities, expected.blocks[i].entities);
  for (std::size_t i = 0; i < doc.models.size(); ++i) add(doc.models[i].entities, expected.models[i].entities);
  std::size_t checked = 0;
  while (!pending.empty()) {
    auto [e, want] = pending.back();
    pending.pop_back();
    json::JsonTreeWriter w;
    ASSERT_TRUE(json::serialize(*e, w));
    auto tree = w.take();
    ASSERT_TRUE(tree);
    auto back = json::read_as<m::Entity>(json::TreeSource{&*tree});
    ASSERT_TRUE(back) << back.error().display() << " in " << json::to_json_text(*e);
    ASSERT_TRUE(*back == *want) << json::to_json_text(*e);
    if (const auto* g = e->kind.get_if<m::Group>()) add(g->children, want->kind.get<m::Group>().children);
    ++checked;
  }
  tree_entities += checked;
}

TEST(DocumentRoundTripTest, EveryCorpusDxfReadsBackEqualWithTheSameText) {
  const auto files = corpus_dxf();
  ASSERT_FALSE(files.empty()) << "no DXF corpus under " << VELMOX_TESTDATA_DIR;
  std::size_t compared = 0;
  std::size_t identical = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    auto doc = velmox::read_with(file_bytes(path), ReadOptions{});
    ASSERT_TRUE(doc) << doc.error().display();
    const std::string text = json::to_json(*doc);
    auto back = export_::document_from_json(text, Limits{});
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(json::to_json(*back), text);
    ++compared;
    Normalizer n;
    m::Document expected = *doc;
    n.document(expected);
    check_tree_road(*doc, expected);
    if (*back == *doc) {
      ++identical;
      continue;
    }
    EXPECT_TRUE(n.bytes + n.non_finite > 0) << "differs without bytes or non-finite values";
    EXPECT_TRUE(*back == expected);
    std::cout << "[ note ] " << path.filename().string() << ": " << n.bytes << " bytes values, " << n.non_finite
              << " non-finite doubles\n";
  }
  std::cout << "[ note ] " << compared << " documents read back, " << identical << " identical; " << tree_entities
            << " entities read back from value trees\n";
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace velmox_core
