// The object decoders on every DWG of the sample corpus: no object of a
// decoded type fails, and each reads its data stream to the end (up to the
// R2007+ string-stream flag bit), which a misread field would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "dwg/native.h"
#include "dwg/read_file.h"
#include "dxf/reader.h"
#include "tests/file_bytes.h"

namespace velmox_dwg::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(VELMOX_TESTDATA_DIR);

using velmox_test::file_bytes;

std::vector<fs::path> corpus_dwgs() { return velmox_test::corpus_files("dwg", ".dwg"); }

// Read with `keep_raw`, which also keeps what each decoder left unread.
native::DwgFile read_corpus_file(const fs::path& p) {
  const auto bytes = file_bytes(p);
  auto file = reader::read_file(bytes, velmox_core::ReadOptions{}, true);
  if (!file) {
    ADD_FAILURE() << p << ": " << file.error().display();
    return {};
  }
  return std::move(*file);
}

// Types whose decoders stop before the end of the record on purpose: the
// table entries kept by their head only, and ACIS bodies (the modeller data
// of later versions and the wireframe data are not read).
bool reads_to_the_end(const native::DwgObject& o) {
  if (o.data.holds<native::Acis>()) return false;
  if (o.data.holds<native::TableEntry>()) return o.type_code == 67;  // APPID
  return true;
}

TEST(DecodersCorpus, EveryDecodedTypeSucceedsAndReadsItsWholeRecord) {
  const auto files = corpus_dwgs();
  ASSERT_GE(files.size(), 30U) << "the DWG corpus is missing under " << kCorpus;
  std::map<std::size_t, int> decoded_kinds;  // ObjectData alternative -> objects
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto file = read_corpus_file(path);
    ASSERT_FALSE(file.objects.empty());
    for (const auto& w : file.warnings) {
      EXPECT_NE(w.code, "dwg.decode_error") << w.message;
    }
    int misread = 0;
    auto unread = file.unread.begin();
    for (const auto& [handle, o] : file.objects) {
      if (o.decode_error) ADD_FAILURE() << o.type_name() << " " << std::hex << handle << ": " << *o.decode_error;
      if (!o.decoded) continue;
      ++decoded_kinds[o.data.index()];
      ASSERT_NE(unread, file.unread.end());
      const native::Unread left = *unread++;
      ASSERT_EQ(left.handle, handle);
      if (!reads_to_the_end(o)) continue;
      // An R2007+ object without a string stream keeps its flag bit.
      const std::uint64_t slack = file.version >= 4 && !left.string_stream ? 1 : 0;
      if (left.data_bits > slack || left.string_bits != 0) {
        if (++misread <= 5) {
          ADD_FAILURE() << o.type_name() << " " << std::hex << handle << std::dec << " left " << left.data_bits
                        << " data bits and " << left.string_bits << " string bits unread";
        }
      }
    }
    EXPECT_EQ(misread, 0);
  }
  // The corpus holds objects of all 40 payload kinds; a kind missing here
  // means its type no longer reaches its decoder.
  for (std::size_t kind = 1; kind < native::ObjectData::kCount; ++kind) {
    EXPECT_GT(decoded_kinds[kind], 0) << "no object decoded as alternative " << kind;
  }
}

// From R2013 a spline names its fit-point form in its flags: the sample
// drawings store scenario 1 with flag 8 set, and their fit data must come
// out as the R2000 save of the same drawing has it.
TEST(DecodersCorpus, R2013SplineFlagsChooseTheFitPointForm) {
  const auto r2000 = read_corpus_file(kCorpus / "dwg/AC1015/libredwg_2000_Spline.dwg");
  const auto r2013 = read_corpus_file(kCorpus / "dwg/AC1027/libredwg_2013_Spline.dwg");
  ASSERT_TRUE(r2000.objects.contains(0x1BE));
  ASSERT_TRUE(r2013.objects.contains(0x1BE));
  const auto& old_data = r2000.objects.at(0x1BE).data;
  const auto& new_data = r2013.objects.at(0x1BE).data;
  ASSERT_TRUE(old_data.holds<native::entities::Spline>());
  ASSERT_TRUE(new_data.holds<native::entities::Spline>());
  const auto& a = old_data.get<native::entities::Spline>();
  const auto& b = new_data.get<native::entities::Spline>();
  EXPECT_EQ(a.scenario, 2);
  EXPECT_EQ(b.scenario, 2);
  EXPECT_EQ(b.flags, 9u);
  EXPECT_EQ(b.knot_parameter, 0u);
  ASSERT_EQ(a.fit_points.size(), 3u);
  EXPECT_EQ(b.fit_points, a.fit_points);
  EXPECT_EQ(b.start_tangent, a.start_tangent);
  EXPECT_EQ(b.end_tangent, a.end_tangent);
  EXPECT_TRUE(b.knots.empty());
  EXPECT_TRUE(b.control_points.empty());

  // Knot parameter 15 keeps the control-point form.
  const auto civil = read_corpus_file(kCorpus / "dwg/AC1027/tika_testDWG-AC1027.dwg");
  int splines = 0;
  for (const auto& [handle, o] : civil.objects) {
    if (const auto* s = o.data.get_if<native::entities::Spline>()) {
      ++splines;
      EXPECT_EQ(s->knot_parameter, 15u);
      EXPECT_EQ(s->scenario, 1);
      EXPECT_EQ(s->knots.size(), s->control_points.size() + static_cast<std::size_t>(s->degree) + 1);
    }
  }
  EXPECT_EQ(splines, 4);
}

// --- the DXF twins ------------------------------------------------------------------

namespace model = velmox_core::model;

std::map<std::uint64_t, const model::Entity*> dxf_entities(const model::Document& doc) {
  std::map<std::uint64_t, const model::Entity*> out;
  auto add = [&](const std::vector<model::Entity>& list) {
    for (const auto& e : list) {
      if (e.id) out[*e.id] = &e;
    }
  };
  for (const auto& m : doc.models) add(m.entities);
  for (const auto& b : doc.blocks) add(b.entities);
  return out;
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)); }
bool near(const native::Xyz& a, const model::Point3& b) { return near(a[0], b.x) && near(a[1], b.y) && near(a[2], b.z); }

// The same drawing saved as DWG and as DXF: entities of the same handle carry
// the same geometry and text (only entities in the default plane, whose DXF
// coordinates need no conversion, are compared).
TEST(DecodersCorpus, ValuesAgreeWithTheDxfTwin) {
  int twins = 0, compared = 0;
  for (const auto& path : corpus_dwgs()) {
    const fs::path twin = velmox_test::dxf_twin(path);
    if (twin.empty()) continue;
    ++twins;
    SCOPED_TRACE(path.filename().string());
    const auto file = read_corpus_file(path);
    const auto dxf_bytes = file_bytes(twin);
    auto doc = velmox_dxf::reader::read(dxf_bytes, velmox_core::ReadOptions{});
    ASSERT_TRUE(doc.has_value()) << doc.error().display();
    const auto twins_of = dxf_entities(*doc);
    const native::Xyz z{0, 0, 1};
    for (const auto& [handle, o] : file.objects) {
      auto it = twins_of.find(handle);
      if (it == twins_of.end()) continue;
      const auto& kind = it->second->kind;
      SCOPED_TRACE(std::string(o.type_name()) + " " + std::to_string(handle));
      if (const auto* l = o.data.get_if<native::Line>()) {
        ASSERT_TRUE(kind.holds<model::Line>());
        EXPECT_TRUE(near(l->start, kind.get<model::Line>().start));
        EXPECT_TRUE(near(l->end, kind.get<model::Line>().end));
        ++compared;
      } else if (const auto* c = o.data.get_if<native::Circle>(); c && c->extrusion == z) {
        ASSERT_TRUE(kind.holds<model::Circle>());
        EXPECT_TRUE(near(c->center, kind.get<model::Circle>().center));
        EXPECT_TRUE(near(c->radius, kind.get<model::Circle>().radius));
        ++compared;
      } else if (const auto* a = o.data.get_if<native::Arc>(); a && a->extrusion == z) {
        ASSERT_TRUE(kind.holds<model::Arc>());
        const auto& m = kind.get<model::Arc>();
        EXPECT_TRUE(near(a->radius, m.radius));
        EXPECT_NEAR(a->start_angle, m.start_angle, 1e-9);
        EXPECT_NEAR(a->end_angle, m.end_angle, 1e-9);
        ++compared;
      } else if (const auto* t = o.data.get_if<native::TextData>()) {
        ASSERT_TRUE(kind.holds<model::Text>());
        EXPECT_EQ(t->text, kind.get<model::Text>().value);
        EXPECT_TRUE(near(t->height, kind.get<model::Text>().height));
        ++compared;
      } else if (const auto* m = o.data.get_if<native::entities::MText>()) {
        ASSERT_TRUE(kind.holds<model::MText>());
        EXPECT_EQ(m->text, kind.get<model::MText>().value);
        EXPECT_TRUE(near(m->text_height, kind.get<model::MText>().height));
        ++compared;
      } else if (const auto* p = o.data.get_if<native::LwPolyline>()) {
        ASSERT_TRUE(kind.holds<model::Polyline>());
        const auto& vs = kind.get<model::Polyline>().vertices;
        ASSERT_EQ(p->points.size(), vs.size());
        for (std::size_t i = 0; i < vs.size() && p->normal == z; ++i) {
          EXPECT_TRUE(near(p->points[i][0], vs[i].position.x));
          EXPECT_TRUE(near(p->points[i][1], vs[i].position.y));
        }
        ++compared;
      }
    }
  }
  EXPECT_GE(twins, 5);
  EXPECT_GE(compared, 300);
}

}  // namespace
}  // namespace velmox_dwg::testing
