// A model's graphic pages are walked once where nothing in them needs a
// walk ahead of the mapping, and twice otherwise (tag elements, page
// problems). Either way the document is the one that mapping the file read
// whole gives: the same entities, properties, warnings in the same order.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/encoding/encoding.h"
#include "core/model_budget.h"
#include "dgn/reader.h"
#include "dgn/v8/assemble.h"
#include "dgn/v8/file.h"
#include "v8_fixtures.h"

namespace {

using namespace v8_test;
namespace vmodel = velmox_core::model;

Bytes walks_line(std::uint64_t id, double x) {
  return El(3, 136, 1, id).f64(104, x).f64(112, 0).f64(120, x + 1).f64(128, 1).bytes();
}

Bytes walks_tag(std::uint64_t id, std::uint64_t target) {
  El e(37, 330, 0, id);
  e.u16(208, 1).u16(210, 3).u32(312, 4).u32(320, 5);
  e.link(dependency_linkage(10000, {target}));
  return e.bytes();
}

Bytes walks_tag_set() {
  // A tag set definition (type 39) with no tags of its own.
  return El(39, 64, 0, 900).link(text_linkage(1, "set")).bytes();
}

// Lines `from`..`to` (ids from 100), in one page.
std::vector<Bytes> walks_lines(int from, int to) {
  std::vector<Bytes> out;
  for (int i = from; i < to; ++i) out.push_back(walks_line(100 + static_cast<std::uint64_t>(i), i));
  return out;
}

// A complex chain (type 12) of `n` line components, ids from `id`.
std::vector<Bytes> walks_chain(std::uint64_t id, std::uint32_t n) {
  std::vector<Bytes> out{El(12 | 0x20000000u, 112, 1, id).u32(104, n).bytes()};
  for (std::uint32_t i = 0; i < n; ++i)
    out.push_back(El(3 | 0x40000000u, 136, 1, id + 1 + i).f64(104, i).f64(120, i + 1.0).bytes());
  return out;
}

// The parts, in turn, as one list of elements.
std::vector<Bytes> walks_join(const std::vector<std::vector<Bytes>>& parts) {
  std::vector<Bytes> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A file of models, each of graphic pages given as streams, with an
// optional control page.
struct WalksModel {
  std::string storage;
  std::vector<Bytes> graphic_pages;
  std::optional<Bytes> control_page = std::nullopt;
};
Bytes walks_file(const std::vector<WalksModel>& models, std::vector<Bytes> named = {}) {
  File f;
  if (!named.empty()) f.named(named);
  for (const auto& m : models) {
    f.stream("Dgn-Md/" + m.storage + "/Dgn~Mh", model_header_stream({}));
    for (std::size_t p = 0; p < m.graphic_pages.size(); ++p)
      f.stream("Dgn-Md/" + m.storage + "/Dgn^G/$" + std::to_string(p + 1), m.graphic_pages[p]);
    if (m.control_page) f.stream("Dgn-Md/" + m.storage + "/Dgn^C/$1", *m.control_page);
  }
  return f.bytes();
}

// A page whose zlib stream is cut short.
Bytes walks_cut_page(const std::vector<Bytes>& elements) {
  Bytes p = page(elements);
  p.resize(16 + (p.size() - 16) / 2);
  return p;
}

velmox_core::Result<vmodel::Document> walks_whole_read(const Bytes& bytes, const velmox_core::ReadOptions& options) {
  const auto& enc = velmox_core::encoding::windows_1252();
  velmox_dgn::v8::ReadBudget budget{options.limits};
  auto file = velmox_dgn::v8::read_with(bytes, budget, enc);
  if (!file) return std::unexpected(std::move(file).error());
  velmox_core::ModelBudget model(bytes.size(), velmox_dgn::kModelTimes);
  return velmox_dgn::v8::map_file(*file, options, enc, model);
}

TEST(V8Walks, GraphicPagesReadAsTheFileReadWhole) {
  struct Row {
    const char* what;
    Bytes bytes;
  };
  std::vector<Row> rows{
      {"lines over three pages", walks_file({{"#0", {page(walks_lines(0, 5)), page(walks_lines(5, 9)),
                                                     page(walks_lines(9, 10))}}})},
      {"a tag in the last page attached to a line of the first",
       walks_file({{"#0", {page(walks_lines(0, 4)), page({walks_line(50, 5), walks_tag(60, 101)})}}})},
      {"a tag only in the second model",
       walks_file({{"#0", {page(walks_lines(0, 3))}}, {"#1", {page({walks_line(50, 1), walks_tag(60, 50)})}}})},
      {"tag sets defined, no tag element", walks_file({{"#0", {page(walks_lines(0, 3))}}}, {walks_tag_set()})},
      {"a graphic page declaring more records than it holds, then a control page declaring fewer",
       walks_file({{"#0", {page(walks_lines(0, 3)), page(walks_lines(3, 5), 7)}, page(walks_lines(5, 8), 1)}})},
      {"a graphic page declaring fewer records than it holds",
       walks_file({{"#0", {page(walks_lines(0, 4), 2), page(walks_lines(4, 6))}}})},
      {"bytes after the last record of a graphic page",
       walks_file({{"#0", {page(walks_lines(0, 3), std::nullopt, Bytes(9, 0xEE)), page(walks_lines(3, 4))},
                    page(walks_lines(4, 5), std::nullopt, Bytes(3, 0xEE))}})},
      {"a graphic page cut short", walks_file({{"#0", {page(walks_lines(0, 2)), walks_cut_page(walks_lines(2, 40))},
                                                page(walks_lines(40, 41), 3)}})},
      {"an empty graphic page declaring records",
       walks_file({{"#0", {page(walks_lines(0, 2)), Bytes{3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}})},
      {"a graphic page stream shorter than its header", walks_file({{"#0", {page(walks_lines(0, 2)), Bytes(7, 1)}}})},
      // Pages of hundreds of elements are mapped in steps as they are
      // decoded: element trees across the steps, longer than one, and
      // reasons found late in a page to walk it twice.
      {"long pages with complex chains across the steps of their mapping and across pages", [] {
         const std::vector<Bytes> chain = walks_chain(2000, 300);
         const std::vector<Bytes> head(chain.begin(), chain.begin() + 150), tail(chain.begin() + 150, chain.end());
         return walks_file({{"#0", {page(walks_join({walks_lines(0, 100), walks_chain(1000, 60), walks_lines(100, 200),
                                                     head})),
                                    page(walks_join({tail, walks_chain(3000, 200), walks_lines(230, 231)}))}}});
       }()},
      {"a tag late in a long page", walks_file({{"#0", {page(walks_join({walks_lines(0, 300), {walks_tag(60, 101)}}))}}})},
      {"a long page declaring one record fewer than it holds",
       walks_file({{"#0", {page(walks_lines(0, 300), 299), page(walks_lines(300, 301))}}})},
      {"a long page with bytes after its last record",
       walks_file({{"#0", {page(walks_lines(0, 300), std::nullopt, Bytes(5, 0xEE))}}})},
      // Models of one graphic page: a tag in it, or tag sets in the file,
      // take the model to two walks, with models of one walk or two around
      // it and pages of other kinds read between the walks.
      {"one graphic page holding a tag, then a control page",
       walks_file({{"#0", {page({walks_line(50, 5), walks_tag(60, 50), walks_line(51, 6)})}, page(walks_lines(20, 23))}})},
      {"one graphic page cut short, then a control page",
       walks_file({{"#0", {walks_cut_page(walks_lines(0, 40))}, page(walks_lines(40, 42))}})},
      {"models of one graphic page each, tag sets defined",
       walks_file({{"#0", {page(walks_lines(0, 3))}, page(walks_lines(20, 21))},
                   {"#1", {page({walks_line(50, 1), walks_tag(60, 50)})}, std::nullopt},
                   {"#2", {page(walks_lines(3, 6))}, page(walks_lines(21, 23))}},
                  {walks_tag_set()})},
      {"a model of one graphic page between models of two",
       walks_file({{"#0", {page(walks_lines(0, 2)), page(walks_lines(2, 3))}, std::nullopt},
                   {"#1", {page({walks_line(50, 1), walks_tag(60, 50)})}, page(walks_lines(20, 21))},
                   {"#2", {page(walks_lines(3, 5)), page(walks_lines(5, 6))}, std::nullopt}})},
      // A model of one graphic page is read again with two walks on its
      // own: the warnings of its control page, given by the first read,
      // are given once, after those of its graphic page.
      {"models of one graphic page with problems, their control pages with problems",
       walks_file({{"#0", {page(walks_lines(0, 2), 3)}, page(walks_lines(20, 21), 2)},
                   {"#1", {page({walks_line(50, 1), walks_tag(60, 50)})}, page(walks_lines(21, 23), 5)},
                   {"#2", {page(walks_lines(3, 5))}, page(walks_lines(23, 24), 0)}})},
  };
  const std::filesystem::path dir = std::filesystem::path(VELMOX_TESTDATA_DIR) / "dgn" / "v8";
  ASSERT_TRUE(std::filesystem::exists(dir)) << "the DGN V8 sample corpus is missing";
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".dgn" || e.path().extension() == ".cel")
      rows.push_back({"corpus", read_file(e.path().string())});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool keep_raw : {false, true}) {
      velmox_core::ReadOptions options;
      options.keep_raw = keep_raw;
      auto streamed = velmox_dgn::read(row.bytes, options);
      auto whole = walks_whole_read(row.bytes, options);
      ASSERT_TRUE(streamed) << streamed.error().display();
      ASSERT_TRUE(whole) << whole.error().display();
      EXPECT_EQ(warning_lines(streamed->warnings), warning_lines(whole->warnings));
      EXPECT_TRUE(*streamed == *whole);
    }
  }
}

// A limit that ends the read ends it where the file read whole ends, with
// the same error: the first page over it, of the graphic pages or of the
// control pages after them, with or without a tag element.
TEST(V8Walks, LimitsEndTheReadWhereTheFileReadWholeEnds) {
  const std::vector<Bytes> files{
      walks_file({{"#0", {page(walks_lines(0, 5)), page(walks_lines(5, 9))}, page(walks_lines(20, 23))}}),
      walks_file({{"#0", {page(walks_lines(0, 4)), page({walks_line(50, 5), walks_tag(60, 101)})},
                   page(walks_lines(20, 23))}}),
      walks_file({{"#0", {page({walks_line(50, 5), walks_tag(60, 50), walks_line(51, 6)})}, page(walks_lines(20, 23))},
                  {"#1", {page(walks_lines(0, 4))}, page(walks_lines(23, 25))}}),
      walks_file({{"#0", {page(walks_lines(0, 4))}, page(walks_lines(20, 22), 3)},
                  {"#1", {page({walks_line(50, 5), walks_tag(60, 50)}, 3)}, page(walks_lines(22, 25))}}),
  };
  struct Sweep {
    const char* what;
    std::uint64_t velmox_core::Limits::*limit;
    std::uint64_t to, step;
  };
  const Sweep sweeps[] = {{"objects", &velmox_core::Limits::max_objects, 40, 1},
                          {"inflated bytes", &velmox_core::Limits::max_decompressed_bytes, 9000, 37}};
  int refused = 0;
  for (std::size_t f = 0; f < files.size(); ++f)
    for (const Sweep& sweep : sweeps)
      for (std::uint64_t n = 0; n < sweep.to; n += sweep.step) {
        SCOPED_TRACE(std::string(sweep.what) + " " + std::to_string(n) + ", file " + std::to_string(f));
        velmox_core::ReadOptions options;
        options.limits.*sweep.limit = n;
        const auto streamed = velmox_dgn::read(files[f], options);
        const auto whole = walks_whole_read(files[f], options);
        ASSERT_EQ(streamed.has_value(), whole.has_value());
        if (streamed) {
          EXPECT_TRUE(*streamed == *whole);
        } else {
          EXPECT_EQ(streamed.error().display(), whole.error().display());
          ++refused;
        }
      }
  EXPECT_GT(refused, 40);
}

}  // namespace
