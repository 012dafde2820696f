// The compact vertex list against a plain std::vector<Vertex>: every read
// must give back what was written bit for bit (a bulge of -0.0 or NaN
// included), whether the list holds the bulge and widths or not, and the
// extras must be there only once something other than zero was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <ranges>
#include <string>
#include <vector>

#include "core/vertex_list.h"

namespace {

using velmox_core::model::Point3;
using velmox_core::model::Vertex;
using velmox_core::model::VertexList;

static_assert(std::random_access_iterator<VertexList::const_iterator>);
static_assert(std::ranges::random_access_range<const VertexList>);

bool vl_same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool vl_same_vertex(const Vertex& a, const Vertex& b) {
  return vl_same_bits(a.position.x, b.position.x) && vl_same_bits(a.position.y, b.position.y) &&
         vl_same_bits(a.position.z, b.position.z) && vl_same_bits(a.bulge, b.bulge) &&
         vl_same_bits(a.start_width, b.start_width) && vl_same_bits(a.end_width, b.end_width);
}

// Every way of reading the list gives the vertices of `want`.
void vl_expect_reads(const VertexList& list, const std::vector<Vertex>& want, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list.empty(), want.empty());
  ASSERT_EQ(list.positions().size(), want.size());
  std::size_t i = 0;
  for (const Vertex v : list) {
    ASSERT_LT(i, want.size());
    EXPECT_TRUE(vl_same_vertex(v, want[i])) << "iterated vertex " << i;
    EXPECT_TRUE(vl_same_vertex(list[i], want[i])) << "indexed vertex " << i;
    EXPECT_TRUE(list.position(i) == want[i].position && list.positions()[i] == want[i].position) << i;
    EXPECT_TRUE(vl_same_bits(list.bulge(i), want[i].bulge) && vl_same_bits(list.start_width(i), want[i].start_width) &&
                vl_same_bits(list.end_width(i), want[i].end_width))
        << "extras of vertex " << i;
    ++i;
  }
  EXPECT_EQ(i, want.size());
  if (!want.empty()) {
    EXPECT_TRUE(vl_same_vertex(list.front(), want.front()));
    EXPECT_TRUE(vl_same_vertex(list.back(), want.back()));
  }
  const bool any_extra = std::ranges::any_of(want, [](const Vertex& v) {
    return !vl_same_bits(v.bulge, 0.0) || !vl_same_bits(v.start_width, 0.0) || !vl_same_bits(v.end_width, 0.0);
  });
  if (any_extra) {
    EXPECT_TRUE(list.has_extras());
  }
  const std::uint64_t per_vertex = list.has_extras() ? 48 : 24;
  EXPECT_EQ(list.held_bytes(), want.size() * per_vertex +
                                   (list.has_extras() ? sizeof(std::vector<VertexList::Extra>) : 0));
}

struct VertexListPushCase {
  const char* name;
  std::vector<Vertex> vertices;
  bool extras;  // whether the list must hold the bulge and widths
};

TEST(VertexList, PushBackKeepsEveryVertexAndMakesExtrasOnlyWhenNeeded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<VertexListPushCase> cases = {
      {"empty", {}, false},
      {"bare positions", {{{1, 2, 3}}, {{4, 5, 6}}, {{-7, 0, 1e300}}}, false},
      {"a bulge on the first", {{{0, 0, 0}, 0.5}, {{1, 0, 0}}}, true},
      {"a bulge on the last only", {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}, -1.0}}, true},
      {"widths only", {{{0, 0, 0}, 0, 2, 3}, {{1, 1, 0}}}, true},
      {"an end width only", {{{0, 0, 0}}, {{1, 1, 0}, 0, 0, 0.25}}, true},
      {"a bulge of minus zero is kept", {{{0, 0, 0}, -0.0}, {{1, 0, 0}}}, true},
      {"a NaN width is kept", {{{0, 0, 0}}, {{1, 0, 0}, 0, nan, 0}}, true},
      {"explicit zeros stay bare", {{{0, 0, 0}, 0.0, 0.0, 0.0}, {{1, 0, 0}, 0.0, 0.0, 0.0}}, false},
  };
  for (const VertexListPushCase& c : cases) {
    VertexList list;
    for (const Vertex& v : c.vertices) list.push_back(v);
    EXPECT_EQ(list.has_extras(), c.extras) << c.name;
    vl_expect_reads(list, c.vertices, c.name);
    // The same made from a span at once.
    const VertexList made(c.vertices);
    vl_expect_reads(made, c.vertices, std::string(c.name) + " (from span)");
    // Equal as the vertices are: a NaN is unequal to itself.
    const bool has_nan = std::ranges::any_of(c.vertices, [](const Vertex& v) { return std::isnan(v.start_width); });
    EXPECT_EQ(made == list, !has_nan) << c.name;
  }
}

TEST(VertexList, EqualityIgnoresWhetherZeroExtrasAreHeld) {
  VertexList bare;
  bare.emplace_back(Point3{0, 0, 0});
  bare.emplace_back(Point3{1, 0, 0});
  bare.emplace_back(Point3{1, 1, 0});

  VertexList zeroed = bare;
  zeroed.set_bulge(1, 0.75);
  ASSERT_TRUE(zeroed.has_extras());
  EXPECT_FALSE(zeroed == bare);
  EXPECT_FALSE(bare == zeroed);
  zeroed.set_bulge(1, 0.0);
  ASSERT_TRUE(zeroed.has_extras());  // held, but all zero
  EXPECT_TRUE(zeroed == bare);
  EXPECT_TRUE(bare == zeroed);
  // Minus zero equals zero, as the doubles do, though it is held as written.
  zeroed.set_widths(2, -0.0, 0.0);
  EXPECT_TRUE(zeroed == bare);
  EXPECT_TRUE(std::signbit(zeroed.start_width(2)));

  const std::vector<Vertex> as_vector = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}};
  EXPECT_TRUE(bare == as_vector);
  EXPECT_TRUE(zeroed == as_vector);

  struct Change {
    const char* name;
    void (*apply)(VertexList&);
  };
  const Change changes[] = {
      {"moved position", [](VertexList& l) { l.set_position(2, {1, 1, 1e-12}); }},
      {"bulge", [](VertexList& l) { l.set_bulge(0, 1e-300); }},
      {"start width", [](VertexList& l) { l.set_widths(0, 1, 0); }},
      {"end width", [](VertexList& l) { l.set_widths(2, 0, 1); }},
      {"whole vertex", [](VertexList& l) { l.set(1, Vertex{{1, 0, 0}, 0, 0, 2}); }},
      {"one more", [](VertexList& l) { l.emplace_back(Point3{}); }},
      {"one less", [](VertexList& l) { l.resize(2); }},
  };
  for (const Change& c : changes) {
    for (const VertexList* start : {&bare, &zeroed}) {
      VertexList changed = *start;
      c.apply(changed);
      EXPECT_FALSE(changed == bare) << c.name;
      EXPECT_FALSE(bare == changed) << c.name;
      EXPECT_FALSE(changed == zeroed) << c.name;
      EXPECT_FALSE(changed == as_vector) << c.name;
    }
  }
}

TEST(VertexList, SettersOnAListWithoutExtras) {
  VertexList list;
  for (int i = 0; i < 5; ++i) list.emplace_back(Point3{double(i), 0, 0});
  std::vector<Vertex> want(list.begin(), list.end());

  // Zeros never make the extras.
  list.set_bulge(1, 0.0);
  list.set_widths(2, 0.0, 0.0);
  list.set(3, Vertex{{3, 3, 3}});
  want[3].position = {3, 3, 3};
  EXPECT_FALSE(list.has_extras());
  vl_expect_reads(list, want, "after zero writes");

  // The first non-zero one does, and the other vertices read as zero.
  list.set_bulge(4, -2.5);
  want[4].bulge = -2.5;
  EXPECT_TRUE(list.has_extras());
  vl_expect_reads(list, want, "after set_bulge");
  list.set_widths(0, 1.5, 0.5);
  want[0].start_width = 1.5;
  want[0].end_width = 0.5;
  list.set(2, Vertex{{9, 9, 9}, 0.125, 0, 4});
  want[2] = Vertex{{9, 9, 9}, 0.125, 0, 4};
  vl_expect_reads(list, want, "after more writes");

  // Later pushes without extras are zero in the held extras.
  list.emplace_back(Point3{7, 7, 7});
  list.push_back(Vertex{{8, 8, 8}});
  want.push_back(Vertex{{7, 7, 7}});
  want.push_back(Vertex{{8, 8, 8}});
  vl_expect_reads(list, want, "after pushes");

  list.clear();
  EXPECT_FALSE(list.has_extras());
  vl_expect_reads(list, {}, "after clear");
  list.set_bulge(0, 0.0);  // nothing to write: an empty list stays as it is
  EXPECT_TRUE(list.empty());
}

TEST(VertexList, CopiesAreDeepAndMovesEmptyTheSource) {
  VertexList list;
  list.push_back({{1, 2, 3}, 0.5, 1, 2});
  list.push_back({{4, 5, 6}});
  const std::vector<Vertex> want(list.begin(), list.end());

  VertexList copy = list;
  copy.set_bulge(0, 0.0);
  copy.set_position(1, {0, 0, 0});
  vl_expect_reads(list, want, "original after the copy changed");

  VertexList assigned;
  assigned.emplace_back(Point3{});
  assigned = list;
  vl_expect_reads(assigned, want, "copy-assigned");
  VertexList& self = assigned;
  assigned = self;
  vl_expect_reads(assigned, want, "self-assigned");

  VertexList moved = std::move(list);
  vl_expect_reads(moved, want, "moved to");
  EXPECT_TRUE(list.empty());  // NOLINT: a moved-from list is empty
  EXPECT_FALSE(list.has_extras());
  list = std::move(moved);
  vl_expect_reads(list, want, "moved back");
}

// Long lists under random edits, with the extras appearing at any point:
// the list must always read as the vector that had the same edits.
TEST(VertexList, FollowsAVectorThroughLargeRandomEdits) {
  std::mt19937_64 rng(20240611);
  auto some = [&rng](int in) { return static_cast<double>(static_cast<std::int64_t>(rng() % 2001) - 1000) / in; };
  for (int round = 0; round < 12; ++round) {
    VertexList list;
    std::vector<Vertex> want;
    if (round % 3 == 0) list.reserve(50000);
    const int steps = round < 4 ? 60000 : 3000;
    for (int step = 0; step < steps; ++step) {
      const std::uint64_t op = rng() % 1000;
      const Point3 p{some(7), some(3), some(11)};
      if (op < 700) {
        list.emplace_back(p);
        want.push_back(Vertex{p});
      } else if (op < 850) {
        // Most pushed vertices are bare; some early rounds get no extras at all.
        const bool extra = round % 4 != 1 && rng() % 50 == 0;
        const Vertex v{p, extra ? some(5) : 0.0, extra ? some(3) : 0.0, 0.0};
        list.push_back(v);
        want.push_back(v);
      } else if (op < 990 || want.empty()) {
        if (want.empty()) continue;
        const std::size_t at = rng() % want.size();
        if (round % 4 == 1) {
          list.set_position(at, p);
          want[at].position = p;
        } else if (op < 900) {
          const double b = rng() % 3 == 0 ? 0.0 : some(9);
          list.set_bulge(at, b);
          want[at].bulge = b;
        } else if (op < 950) {
          const double s = some(2), e = rng() % 2 == 0 ? 0.0 : some(4);
          list.set_widths(at, s, e);
          want[at].start_width = s;
          want[at].end_width = e;
        } else {
          const Vertex v{p, some(13), 0.0, some(17)};
          list.set(at, v);
          want[at] = v;
        }
      } else if (op < 995) {
        const std::size_t n = rng() % (want.size() + 10);
        list.resize(n);
        want.resize(n);
      } else {
        const VertexList copy = list;
        list = copy;
      }
    }
    vl_expect_reads(list, want, "round " + std::to_string(round));
    EXPECT_TRUE(list == want) << round;
    if (round % 4 == 1) {
      EXPECT_FALSE(list.has_extras()) << round;
    }
    // Held bytes follow the size, twice over with extras.
    const VertexList copy = list;
    EXPECT_TRUE(copy == list);
    EXPECT_EQ(copy.held_bytes(), list.held_bytes());
  }
}

}  // namespace
