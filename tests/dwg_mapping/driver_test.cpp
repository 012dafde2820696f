// The mapping driver: gathering, ownership, duplicates, limits, warnings.
#include <gtest/gtest.h>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

using velmox_core::error::ErrorKind;

// Spaces lists 0x52 before 0x51, and the model keeps that list order rather than handle order. The
// default Drawing is mapped as a DWG of version AC1018 and yields the model and paper spaces.
TEST(DwgDriver, OwnedListPlacesEntitiesInListOrder) {
  Drawing d;
  d.spaces({0x52, 0x51});
  d.line(0x51, kModelSpace);
  d.line(0x52, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->source.format, model::Format::Dwg);
  EXPECT_EQ(doc->source.version, "AC1018");
  ASSERT_EQ(doc->models.size(), 2u);
  EXPECT_EQ(doc->models[0].name, "Model");
  EXPECT_EQ(doc->models[0].kind, model::ModelKind::Model);
  // The expected order 0x52, 0x51 is the order given to spaces, not the order in which the lines
  // were created.
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x52, 0x51}));
  EXPECT_TRUE(doc->warnings.empty());
}

// Listing 0x51 twice in model space yields the entity once. The repeat is reported in a single
// warning that counts it and names the block record, with no byte offset.
TEST(DwgDriver, HandleListedTwiceGivesOneEntityAndADuplicateWarning) {
  Drawing d;
  d.spaces({0x51, 0x51});
  d.line(0x51, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x51}));
  const auto w = warnings(*doc, "dwg.duplicate_entity");
  ASSERT_EQ(w.size(), 1u);
  // The count in the message is the number of repeated references, here one.
  EXPECT_EQ(w[0].message, "block *Model_Space: 1 repeated entity references ignored");
  EXPECT_EQ(w[0].object, kModelSpace);
  EXPECT_EQ(w[0].offset, std::nullopt);
}

// DOOR lists 0x51, which is owned by model space, and 0x52, which DOOR owns. Only 0x52 lands in
// the block, 0x51 stays in model space alone, and the mismatch is warned on DOOR's handle.
TEST(DwgDriver, EntityListedByAForeignRecordIsAnOwnerMismatchThere) {
  Drawing d;
  d.spaces({0x51});
  d.record(0x30, "DOOR", {0x51, 0x52});
  // The block control has to name 0x30, or DOOR would not be gathered as a block at all.
  d.block_control({kModelSpace, kPaperSpace, 0x30});
  d.line(0x51, kModelSpace);
  d.line(0x52, 0x30);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x51}));
  ASSERT_EQ(doc->blocks.size(), 1u);
  EXPECT_EQ(ids(doc->blocks[0]), (std::vector<std::uint64_t>{0x52}));
  const auto w = warnings(*doc, "dwg.owner_mismatch");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "block DOOR: 1 listed entities are owned elsewhere; ignored");
  EXPECT_EQ(w[0].object, 0x30u);
}

// 0x2F names no object and draws a warning. 0x40 exists but is a dictionary, so it is passed over
// without one, which leaves exactly one warning.
TEST(DwgDriver, MissingListedHandleIsWarnedAndNonEntitiesAreSkippedSilently) {
  Drawing d;
  d.spaces({0x2F, 0x40, 0x51});
  d.object(0x40, 42, "DICTIONARY", native::Dictionary{});
  d.line(0x51, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x51}));
  ASSERT_EQ(doc->warnings.size(), 1u);
  EXPECT_EQ(doc->warnings[0].code, "dwg.missing_object");
  EXPECT_EQ(doc->warnings[0].message, "entity 2F is not in the object map");
  EXPECT_EQ(doc->warnings[0].object, 0x2Fu);
}

// A list of one-byte references to nothing: fifty are named, the rest
// counted in one warning, spread over two blocks.
TEST(DwgDriver, MissingListedHandlesAreWarnedOfFiftyTimesThenCounted) {
  Drawing d;
  std::vector<std::uint64_t> missing(40, 0x2F);
  missing.push_back(0x51);
  d.spaces(missing);
  d.record(0x30, "DOOR", std::vector<std::uint64_t>(25, 0x2E));
  d.block_control({kModelSpace, kPaperSpace, 0x30});
  d.line(0x51, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x51}));
  const auto w = warnings(*doc, "dwg.missing_object");
  // The 65 missing references give 50 named warnings plus one summary: 40 for 2F, then 10 for 2E
  // (so w[49] is 2E), and the remaining 15 counted in w[50].
  ASSERT_EQ(w.size(), 51u);
  EXPECT_EQ(w[0].message, "entity 2F is not in the object map");
  EXPECT_EQ(w[49].message, "entity 2E is not in the object map");
  EXPECT_EQ(w[50].message, "15 more dwg.missing_object warnings suppressed");
  EXPECT_EQ(w[50].object, std::nullopt);
}

TEST(DwgDriver, ModelSpaceEntitiesOfAnR2000FileAreGatheredThroughTheirSpaceMode) {
  Drawing d(kAC1015);
  d.spaces();
  // 0x53 is created before 0x51, yet the expected model order is 0x51, 0x52, 0x53.
  for (std::uint64_t h : {0x53, 0x51}) {
    auto& o = d.line(h, 0);
    o.common.owner.reset();
    o.common.entity->entity_mode = 2;
  }
  auto& paper = d.line(0x60, 0);
  paper.common.owner.reset();
  paper.common.entity->entity_mode = 1;
  d.line(0x52, kModelSpace);  // owned by handle: joins in handle order
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x51, 0x52, 0x53}));
  EXPECT_EQ(ids(doc->models[1]), (std::vector<std::uint64_t>{0x60}));
  EXPECT_TRUE(doc->warnings.empty());
}

// A second record named *MODEL_SPACE joins the block control. The mode-2 line appears only in
// models[0], and the second record's claim on it is counted as one repeated reference.
TEST(DwgDriver, SecondMainModelSpaceCountsSpaceEntitiesAsDuplicates) {
  Drawing d(kAC1015);
  d.spaces();
  d.record(0x30, "*MODEL_SPACE");
  d.block_control({kModelSpace, kPaperSpace, 0x30});
  auto& o = d.line(0x51, 0);
  o.common.owner.reset();
  o.common.entity->entity_mode = 2;
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  // Three models come out: the two spaces plus the extra record. models[1] ends up with no
  // entities.
  ASSERT_EQ(doc->models.size(), 3u);
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x51}));
  EXPECT_TRUE(doc->models[1].entities.empty());
  const auto w = warnings(*doc, "dwg.duplicate_entity");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "block *MODEL_SPACE: 1 repeated entity references ignored");
}

// The entity chain of an R2000 block record reorders its entities only
// when it reaches the last entity through every candidate.
TEST(DwgDriver, R2000EntityChainOrdersEntitiesOnlyWhenComplete) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> links;  // entity -> next entity
    std::vector<std::uint64_t> expected;
  };
  // Complete: 0x53 to 0x51 to 0x52 reaches last_entity, so the chain order is used. Cyclic: the
  // walk returns to 0x53 before reaching 0x52. Broken: 0x99 is no object. The last two keep handle
  // order.
  const Case cases[] = {
      {"complete chain", {{0x53, 0x51}, {0x51, 0x52}}, {0x53, 0x51, 0x52}},
      {"cyclic chain", {{0x53, 0x51}, {0x51, 0x53}}, {0x51, 0x52, 0x53}},
      {"broken chain", {{0x53, 0x99}}, {0x51, 0x52, 0x53}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawing d(kAC1015);
    d.spaces();
    auto& rec = d.record(0x30, "CHAIN");
    rec.first_entity = 0x53;
    rec.last_entity = 0x52;
    d.block_control({kModelSpace, kPaperSpace, 0x30});
    for (std::uint64_t h : {0x51, 0x52, 0x53}) d.line(h, 0x30);
    // next_entity is set after line() has built the objects, overriding whatever link the fixture
    // gave them.
    for (const auto& [from, to] : c.links) d.file().objects[from].common.entity->next_entity = to;
    auto doc = map(d.file());
    ASSERT_TRUE(doc);
    EXPECT_EQ(ids(doc->blocks.at(0)), c.expected);
  }
}

// The walk of one block record's chain leaves no mark behind for the next
// record: block A's chain runs into, or cycles through, block B's entities
// and breaks; B's own chain then still orders B.
TEST(DwgDriver, R2000EntityChainOfOneBlockLeavesTheNextBlocksChainAlone) {
  struct ChainCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> links;  // entity -> next entity
    std::vector<std::uint64_t> a_expected, b_expected;
  };
  // A owns 0x51, 0x52 (first 0x52, last 0x51); B owns 0x61, 0x62 (first
  // 0x62, last 0x61).
  const ChainCase cases[] = {
      {"A runs through B and breaks", {{0x52, 0x61}, {0x61, 0x99}, {0x62, 0x61}},
       {0x51, 0x52}, {0x62, 0x61}},
      {"A cycles through B", {{0x52, 0x61}, {0x61, 0x52}, {0x62, 0x61}},
       {0x51, 0x52}, {0x62, 0x61}},
      {"B's chain passes A's entity", {{0x52, 0x99}, {0x62, 0x51}, {0x51, 0x61}},
       {0x51, 0x52}, {0x62, 0x61}},
      {"both complete", {{0x52, 0x51}, {0x62, 0x61}}, {0x52, 0x51}, {0x62, 0x61}},
  };
  // In each broken or cyclic case, A falls back to handle order 0x51, 0x52. B's own chain 0x62 to
  // 0x61 still completes, even where A's walk has touched 0x61.
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Drawing d(kAC1015);
    d.spaces();
    auto& a = d.record(0x30, "A");
    a.first_entity = 0x52;
    a.last_entity = 0x51;
    auto& b = d.record(0x40, "B");
    b.first_entity = 0x62;
    b.last_entity = 0x61;
    d.block_control({kModelSpace, kPaperSpace, 0x30, 0x40});
    for (std::uint64_t h : {0x51, 0x52}) d.line(h, 0x30);
    for (std::uint64_t h : {0x61, 0x62}) d.line(h, 0x40);
    for (const auto& [from, to] : c.links) d.file().objects[from].common.entity->next_entity = to;
    auto doc = map(d.file());
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->blocks.size(), 2u);
    EXPECT_EQ(ids(doc->blocks[0]), c.a_expected);
    EXPECT_EQ(ids(doc->blocks[1]), c.b_expected);
  }
}

// With nolinks set, the walk from first_entity 0x51 to last_entity 0x53 advances by consecutive
// handles: 0x51, 0x52, 0x53.
TEST(DwgDriver, NoLinksChainStepsThroughConsecutiveHandles) {
  Drawing d(kAC1015);
  d.spaces();
  auto& rec = d.record(0x30, "STEP");
  rec.first_entity = 0x51;
  rec.last_entity = 0x53;
  d.block_control({kModelSpace, kPaperSpace, 0x30});
  for (std::uint64_t h : {0x51, 0x52, 0x53}) d.line(h, 0x30).common.entity->nolinks = true;
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  EXPECT_EQ(ids(doc->blocks.at(0)), (std::vector<std::uint64_t>{0x51, 0x52, 0x53}));
}

// Chains are walked in loops: 100000 linked entities and a polyline of
// 100000 linked vertices map in list order.
TEST(DwgDriver, LongEntityAndVertexChainsAreWalkedIteratively) {
  // The block holds 100000 lines, with handles from 0x1000 up to 0x1000 + 99999.
  constexpr std::uint64_t kCount = 100000, kFirst = 0x1000;
  Drawing d(kAC1015);
  d.spaces();
  auto& rec = d.record(0x30, "CHAIN");
  rec.first_entity = kFirst + kCount - 1;  // the chain runs backwards
  rec.last_entity = kFirst;
  d.block_control({kModelSpace, kPaperSpace, 0x30});
  for (std::uint64_t i = 0; i < kCount; ++i) {
    auto& o = d.line(kFirst + i, 0x30);
    // Each line links to the handle below it, so the chain runs from 0x1000 + 99999 down to
    // 0x1000.
    if (i > 0) o.common.entity->next_entity = kFirst + i - 1;
  }
  const std::uint64_t vertices = 0x100000;
  native::Polyline pl;
  pl.handle_range = true;
  // With handle_range set, the two handles bound a run of 100000 vertex handles starting at
  // 0x100000. The vertices are nolinks, so the run is stepped one handle at a time.
  pl.vertex_handles = {vertices, vertices + kCount - 1};
  d.entity(0x31, 15, "POLYLINE_2D", pl, 0x30);
  for (std::uint64_t i = 0; i < kCount; ++i) {
    native::entities::PolylineVertex v;
    v.position = {double(i), 0, 0};
    d.entity(vertices + i, 10, "VERTEX_2D", v, 0x31).common.entity->nolinks = true;
  }
  // Moving last_entity to the polyline, and linking 0x1000 to it in the next line, makes the
  // polyline the chain's final entity.
  d.file().objects[0x30].data.get_if<mapping::kBlockHeader>()->last_entity = 0x31;
  d.file().objects[kFirst].common.entity->next_entity = 0x31;
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  const auto& block = doc->blocks.at(0);
  // 100000 lines plus the polyline make 100001 entities. The vertices are owned by 0x31 and are
  // not counted among the block's entities.
  ASSERT_EQ(block.entities.size(), kCount + 1);
  EXPECT_EQ(block.entities.front().id, kFirst + kCount - 1);
  EXPECT_EQ(block.entities[kCount - 1].id, kFirst);
  const auto& poly = block.entities.back().kind.get<model::Polyline>();
  ASSERT_EQ(poly.vertices.size(), kCount);
  EXPECT_EQ(poly.vertices.back().position.x, double(kCount - 1));
}

// max_objects counts mapped entities: two lines pass at a limit of 2. A limit of 1, and even 0,
// ends the mapping with the limit error.
TEST(DwgDriver, MaxObjectsAtTheLimitSucceedsAndOnePastFails) {
  Drawing d;
  d.spaces({0x51, 0x52});
  d.line(0x51, kModelSpace);
  d.line(0x52, kModelSpace);
  velmox_core::ReadOptions options;
  options.limits.max_objects = 2;
  EXPECT_TRUE(map(d.file(), options));
  options.limits.max_objects = 1;
  auto doc = map(d.file(), options);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "limit exceeded: more than 1 entities");
  options.limits.max_objects = 0;
  EXPECT_EQ(map(d.file(), options).error().display(), "limit exceeded: more than 0 entities");
}

// The line counts 1 and the three-point LWPOLYLINE counts 3, for a total of 4. A limit of 4 passes
// and a limit of 3 fails.
TEST(DwgDriver, TotalVerticesLimitCountsKindVerticesAndAttributes) {
  Drawing d;
  d.spaces({0x51, 0x52});
  d.line(0x51, kModelSpace);  // a line counts 1
  native::LwPolyline pl;
  pl.points = {{0, 0}, {1, 0}, {1, 1}};
  d.entity(0x52, 77, "LWPOLYLINE", pl, kModelSpace);
  velmox_core::ReadOptions options;
  options.limits.max_total_vertices = 4;
  EXPECT_TRUE(map(d.file(), options));
  options.limits.max_total_vertices = 3;
  auto doc = map(d.file(), options);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_EQ(doc.error().display(), "limit exceeded: more than 3 vertices in the document");
}

// A drawing without block records maps successfully to a document with no models and the single
// dwg.no_model_space warning.
TEST(DwgDriver, FileWithoutBlockRecordsWarnsNoModelSpace) {
  Drawing d;
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->models.empty());
  ASSERT_EQ(doc->warnings.size(), 1u);
  EXPECT_EQ(doc->warnings[0].code, "dwg.no_model_space");
  EXPECT_EQ(doc->warnings[0].message, "no model space block found");
}

// The decoder warning already in the file comes first. One dwg.unsupported_entity warning per type
// name follows, counting entities of that name: the two proxies together, then RAY, then XLINE.
TEST(DwgDriver, UnsupportedCountsAreReportedByNameAfterTheDecoderWarnings) {
  Drawing d;
  d.spaces({0x51, 0x52, 0x53, 0x54});
  d.entity(0x51, 500, "ACAD_PROXY_ENTITY", native::Undecoded{}, kModelSpace);
  d.entity(0x52, 500, "ACAD_PROXY_ENTITY", native::Undecoded{}, kModelSpace);
  d.entity(0x53, 40, "RAY", native::Ray{}, kModelSpace);
  d.entity(0x54, 41, "XLINE", native::Ray{}, kModelSpace);
  d.file().warnings.push_back({"dwg.decoder", "first", std::nullopt, std::nullopt});
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->warnings.size(), 4u);
  EXPECT_EQ(doc->warnings[0].message, "first");
  EXPECT_EQ(doc->warnings[1].message, "2 ACAD_PROXY_ENTITY entities mapped to Unknown");
  EXPECT_EQ(doc->warnings[2].message, "1 RAY entities mapped to Unknown");
  EXPECT_EQ(doc->warnings[3].message, "1 XLINE entities mapped to Unknown");
  EXPECT_EQ(doc->warnings[1].code, "dwg.unsupported_entity");
}

// Integer codes 6, 4 and 21 give metres, millimetres and US survey feet with their factors. Codes
// 0 and 22 give Unitless with no factor. Boolean true gives Inch, while real 6.0 gives Unitless.
TEST(DwgDriver, UnitsComeFromInsunits) {
  struct Case {
    model::Value value;
    model::LengthUnit unit;
    std::optional<double> factor;
  };
  const Case cases[] = {
      {model::Value::integer(6), model::LengthUnit::Meter, 1.0},
      {model::Value::integer(4), model::LengthUnit::Millimeter, 0.001},
      {model::Value::integer(21), model::LengthUnit::UsSurveyFoot, 1200.0 / 3937.0},
      {model::Value::integer(0), model::LengthUnit::Unitless, std::nullopt},
      {model::Value::integer(22), model::LengthUnit::Unitless, std::nullopt},
      {model::Value::boolean(true), model::LengthUnit::Inch, 0.0254},
      {model::Value::real(6.0), model::LengthUnit::Unitless, std::nullopt},
  };
  for (const Case& c : cases) {
    native::HeaderVars h;
    h.values.push_back({"INSUNITS", c.value});
    h.values.push_back({"INSUNITS", model::Value::integer(1)});  // only the first counts
    const auto u = mapping::units_of(h);
    EXPECT_EQ(u.unit, c.unit);
    EXPECT_EQ(u.meters_per_unit, c.factor);
  }
}

// With keep_raw set, the entity carries its object bytes together with the type code 19 the
// fixture line has. Without keep_raw it carries none.
TEST(DwgDriver, KeepRawAttachesTheObjectBytes) {
  Drawing d;
  d.spaces({0x51});
  d.line(0x51, kModelSpace).raw = {1, 2, 3};
  velmox_core::ReadOptions options;
  options.keep_raw = true;
  auto doc = map(d.file(), options);
  ASSERT_TRUE(doc);
  const auto& e = doc->models[0].entities.at(0);
  ASSERT_TRUE(e.raw);
  EXPECT_EQ(e.raw->type_code, 19u);
  EXPECT_EQ(e.raw->bytes, (model::Bytes{1, 2, 3}));
  EXPECT_FALSE(map(d.file())->models[0].entities.at(0).raw);
}

}  // namespace
}  // namespace dwg_test
