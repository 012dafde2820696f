// The walker, colours, bounding boxes and the polygon check over the
// documents that the readers make of real sample files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bbox.h"
#include "core/polygon.h"
#include "core/walker.h"
#include "front/front.h"

namespace {

using namespace velmox_core::model;
using velmox_core::error::ErrorKind;

// Sample files of each format the readers take (DXF, DWG, DGN, CityGML), as paths under
// VELMOX_TESTDATA_DIR.
const std::vector<std::string> kSamples{
    "dxf/ascii/AC1009/tika_testDXF_ascii.dxf",
    "dxf/ascii/AC1024/qcad_entities.dxf",
    "dwg/AC1015/tika_testDWG2000.dwg",
    "dwg/AC1032/tika_testDWG-AC1032.dwg",
    "dgn/v7/tika_testDGN7.dgn",
    "dgn/v8/tika_testDGN8.dgn",
    "dgn/v8/msp_Complex_Element_Sample_dataset.dgn",
    "dgn/v8/msp_exampleCells.cel",
    "citygml/buildings/tumgis_Berlin_Moabit_1Bldg_v2.gml",
    "citygml/buildings/plateau_64413325_bldg_6697_op.gml",
};

// True only when all three coordinates are finite; a NaN or infinity in any one fails it.
bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

TEST(ServicesOnSamples, WalkBboxColoursAndPolygons) {
  for (const std::string& name : kSamples) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = std::filesystem::path(VELMOX_TESTDATA_DIR) / name;
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing sample " << path;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each sample is read with default options; a read error ends this sample's checks and shows
    // the error's text.
    auto doc = velmox::read_with(bytes, velmox_core::ReadOptions{});
    ASSERT_TRUE(doc) << doc.error().display();
    for (std::size_t m = 0; m < doc->models.size(); ++m) {
      std::uint64_t visited = 0;
      // The colour is resolved for every entity only to exercise that path, and its result is
      // dropped; returning true keeps the walk going.
      const auto walk = walk_while(*doc, m, {20000000, 32, true},
                                   [&](const Entity& e, const velmox_core::ops::WalkContext& ctx) {
                                     (void)resolved_color_in(e, ctx, *doc);
                                     ++visited;
                                     return true;
                                   });
      // The walk's work never passes the 20000000 it was given.
      EXPECT_LE(walk.work, 20000000u);
      // Only a walk that ran to its end must count at least one unit of work per visited entity.
      if (!walk.truncated) {
        EXPECT_GE(walk.work, visited);
      }
      const auto box = bbox_with(*doc, m, {20000000, true});
      // A model may yield no box; any box given must be finite with min no greater than max on
      // each axis.
      if (box) {
        EXPECT_TRUE(finite(box->min) && finite(box->max));
        EXPECT_LE(box->min.x, box->max.x);
        EXPECT_LE(box->min.y, box->max.y);
        EXPECT_LE(box->min.z, box->max.z);
      }
      for (const Entity& e : doc->models[m].entities) {
        const auto* p = e.kind.get_if<Polygon>();
        if (!p) continue;
        // Each polygon gets a fresh budget, so one heavy polygon cannot use up the next one's.
        std::uint64_t budget = 20000000;
        const auto r = velmox_core::polygon::validate(p->exterior, p->interiors, 0.01, 1e-6, budget);
        // A polygon may be rejected, but only as InvalidData; any other error kind fails the test.
        if (!r) {
          EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData) << r.error().display();
        }
      }
    }
  }
}

}  // namespace
