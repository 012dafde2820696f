// The writers that fill a text store (JSON, DXF, SVG) against a store that
// moves its block at every grow and keeps no more than it promises: the text
// must equal the one written into memory of the writer's own, and the ASCII
// flag must tell the truth, for texts far longer and far shorter than the
// first block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/jsonform/writer.h"
#include "core/svg.h"
#include "core/text_store.h"
#include "dxf/writer.h"
#include "tests/core/walk_fixtures.h"

namespace {

namespace m = velmox_core::model;
using velmox_core::HeapTextStore;
using velmox_core::TextStore;

// A new block of exactly the asked size at every grow; only the first
// `used` bytes are carried over, and the old block is spoiled and freed, so
// a stale pointer or a byte counted on beyond `used` shows in the text (and
// under the address sanitizer as a use after free).
class MovingStore final : public TextStore {
 public:
  char* grow(std::size_t used, std::size_t capacity) override {
    auto fresh = std::make_unique<char[]>(capacity);
    std::memset(fresh.get(), '#', capacity);
    if (block_) {
      std::memcpy(fresh.get(), block_.get(), std::min(used, capacity_));
      std::memset(block_.get(), '~', capacity_);
    }
    block_ = std::move(fresh);
    capacity_ = capacity;
    ++grows;
    return block_.get();
  }
  std::string text(std::size_t size) const { return std::string(block_.get(), size); }
  int grows = 0;

 private:
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
};

bool all_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

m::Entity line(double i) {
  m::Entity e;
  e.layer = "L" + std::to_string(static_cast<int>(i) % 7);
  e.kind = m::Line{{i * 0.37, i / 3.0, 0.0}, {i + 0.125, -i * 1.1, 0.0}};
  return e;
}

m::Entity text(std::string value) {
  m::Entity e;
  m::Text t;
  t.position = {1.0, 2.0, 0.0};
  t.height = 2.5;
  t.value = std::move(value);
  e.kind = std::move(t);
  return e;
}

struct Case {
  const char* name;
  std::function<m::Document()> make;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"empty", [] { return walk_fixtures::doc_with({}); }},
      {"lines", [] {
         std::vector<m::Entity> v;
         for (int i = 0; i < 3000; ++i) v.push_back(line(i));
         return walk_fixtures::doc_with(std::move(v));
       }},
      {"long text", [] { return walk_fixtures::doc_with({text(std::string(300000, 'a') + "^\tz")}); }},
      {"non-ascii text", [] {
         std::string s;
         for (int i = 0; i < 60000; ++i) s += "\xC3\xA9\xE6\xBC\xA2";  // e acute, a CJK character
         return walk_fixtures::doc_with({text(s)});
       }},
      {"large block and tables", [] {
         m::Document doc = walk_fixtures::doc_with({});
         for (int i = 0; i < 6000; ++i) {
           m::Layer l;
           l.name = "layer " + std::to_string(i);
           doc.layers.push_back(std::move(l));
         }
         m::Block b;
         b.name = "B";
         for (int i = 0; i < 500; ++i) b.entities.push_back(line(i));
         doc.blocks.push_back(std::move(b));
         m::Entity ins;
         ins.kind = m::Insert{"B", {1.0, 1.0, 0.0}};
         doc.models[0].entities.push_back(std::move(ins));
         return doc;
       }},
  };
  return all;
}

TEST(TextStore, JsonTextIsWholeWhateverTheFirstBlock) {
  namespace json = velmox_core::json;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const m::Document doc = c.make();
    for (const auto layout : {json::JsonLayout::Compact, json::JsonLayout::Pretty}) {
      json::JsonWriter own(layout);
      json::serialize(doc, own);
      const std::string expected(own.text());
      EXPECT_EQ(own.ascii(), all_ascii(expected));
      for (const std::size_t first : {std::size_t{1}, std::size_t{64} << 20}) {
        MovingStore store;
        json::JsonWriter w(layout, store, first);
        json::serialize(doc, w);
        ASSERT_EQ(store.text(w.size()), expected) << first;
        EXPECT_EQ(w.ascii(), all_ascii(expected));
        if (first == 1 && expected.size() > 256) {
          EXPECT_GT(store.grows, 1);
        }
      }
    }
  }
}

TEST(TextStore, DxfTextIsWholeInEveryVersion) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const m::Document doc = c.make();
    for (std::uint8_t version = 0; version < velmox_dxf::writer::kVersionCount; ++version) {
      SCOPED_TRACE(static_cast<int>(version));
      auto own = velmox_dxf::writer::write(doc, version);
      ASSERT_TRUE(own.has_value());
      MovingStore store;
      auto r = velmox_dxf::writer::write_to(doc, version, store);
      ASSERT_TRUE(r.has_value());
      ASSERT_EQ(store.text(r->size), own->text);
      EXPECT_EQ(r->ascii, all_ascii(own->text));
      EXPECT_TRUE(own->text.ends_with("  0\r\nEOF\r\n"));
      if (std::string_view(c.name) == "large block and tables") {
        EXPECT_GT(store.grows, 1);  // the tables outgrow the guess
      }
    }
  }
}

TEST(TextStore, SvgTextIsWhole) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const m::Document doc = c.make();
    const std::string expected = velmox_core::svg::render(doc, {});
    MovingStore store;
    const auto r = velmox_core::svg::render_to(doc, {}, store);
    ASSERT_EQ(store.text(r.size), expected);
    EXPECT_EQ(r.ascii, all_ascii(expected));
    HeapTextStore heap;
    const auto h = velmox_core::svg::render_to(doc, {}, heap);
    EXPECT_EQ(std::string(heap.data(), h.size), expected);
  }
}

}  // namespace
