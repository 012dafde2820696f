// Linkage areas, tag definition lists and tag values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dgn/linkage.h"
#include "dgn/text.h"

namespace {

namespace lk = velmox_dgn::linkage;
namespace el = velmox_dgn::element;
using Bytes = std::vector<std::uint8_t>;

const auto& enc() { return velmox_dgn::text::encoding_for("windows-1252"); }

void put16(Bytes& b, std::size_t p, std::uint16_t v) {
  if (b.size() < p + 2) b.resize(p + 2);
  b[p] = std::uint8_t(v);
  b[p + 1] = std::uint8_t(v >> 8);
}
void put32(Bytes& b, std::size_t p, std::uint32_t v) {
  put16(b, p, std::uint16_t(v));
  put16(b, p + 2, std::uint16_t(v >> 16));
}

// A sized linkage: c words, flags, id; size 2c + 2.
Bytes sized(std::uint8_t c, std::uint8_t flags, std::uint16_t id) {
  Bytes b(2u * c + 2u, 0);
  b[0] = c;
  b[1] = flags;
  put16(b, 2, id);
  return b;
}

std::size_t kind(const lk::Linkage& l) { return l.data.index(); }
[[maybe_unused]] constexpr std::size_t kText = 0, kDependency = 1, kWord65 = 2, kWord32 = 3, kDatabase = 4, kCodePage = 5, kRaw = 6;

TEST(DgnLinkage, ZeroAreasAndRawRests) {
  EXPECT_TRUE(lk::parse({}, 0, lk::Mode::V8, enc()).empty());
  EXPECT_TRUE(lk::parse(Bytes(16, 0), 0, lk::Mode::V8, enc()).empty());
  auto v7 = lk::parse(Bytes(16, 0), 100, lk::Mode::V7, enc());
  ASSERT_EQ(v7.size(), 2u);
  for (const auto& l : v7) {
    ASSERT_EQ(kind(l), kDatabase);
    EXPECT_EQ(std::get<lk::Database>(l.data).entity, 0u);
    EXPECT_EQ(std::get<lk::Database>(l.data).occurrence, 0u);
  }
  EXPECT_EQ(v7[1].offset, 108u);
  // V7: fewer than 8 zero bytes left end the area quietly.
  EXPECT_TRUE(lk::parse(Bytes(7, 0), 0, lk::Mode::V7, enc()).empty());

  Bytes area(12, 0);
  area[5] = 9;
  auto raw = lk::parse(area, 4, lk::Mode::V8, enc());
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(kind(raw[0]), kRaw);
  EXPECT_EQ(raw[0].bytes.size(), 12u);
  EXPECT_EQ(raw[0].id, 0);
  EXPECT_EQ(raw[0].offset, 4u);

  auto tail = lk::parse(Bytes{1, 2, 3}, 0, lk::Mode::V8, enc());
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(kind(tail[0]), kRaw);
  EXPECT_EQ(tail[0].flags, 0);

  // A size beyond the area: the rest is one raw linkage with its flags.
  auto over = lk::parse(Bytes{20, 0x33, 1, 0, 0, 0}, 0, lk::Mode::V8, enc());
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(kind(over[0]), kRaw);
  EXPECT_EQ(over[0].flags, 0x33);
}

// A long area of small linkages: one pass, each linkage at its place, and
// the zeros after the last one ending the list (V8) or read as database
// linkages of 8 bytes until fewer than 8 are left (V7).
TEST(DgnLinkage, LongAreasOfSmallLinkages) {
  struct Row {
    const char* what;
    Bytes linkage;
    lk::Mode mode;
    std::size_t zeros;       ///< after the linkages
    std::size_t zero_links;  ///< database linkages the zeros give
    std::size_t want;        ///< the kind of each linkage
  };
  const Row rows[] = {
      {"V7 raw, 4 bytes", {1, 0x10, 9, 0}, lk::Mode::V7, 7, 0, kRaw},
      {"V7 database, 8 bytes", {0, 0, 1, 0, 2, 0, 0, 0}, lk::Mode::V7, 20, 2, kDatabase},
      {"V8 raw, 4 bytes", {1, 0x10, 9, 0}, lk::Mode::V8, 20, 0, kRaw},
  };
  constexpr std::size_t kCount = 30000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes area;
    for (std::size_t i = 0; i < kCount; ++i) area.insert(area.end(), row.linkage.begin(), row.linkage.end());
    area.resize(area.size() + row.zeros, 0);
    const auto ls = lk::parse(area, 52, row.mode, enc());
    ASSERT_EQ(ls.size(), kCount + row.zero_links);
    for (std::size_t i = 0; i < kCount; i += 997) {
      EXPECT_EQ(ls[i].offset, 52 + i * row.linkage.size());
      EXPECT_EQ(ls[i].bytes, row.linkage);
      EXPECT_EQ(kind(ls[i]), row.want);
    }
    EXPECT_EQ(ls.capacity(), ls.size());
  }
}

TEST(DgnLinkage, V8Payloads) {
  Bytes cp0 = sized(7, 0, 32980);
  Bytes cp_big = sized(7, 0, 32980);
  put32(cp_big, 12, 70000);
  Bytes cp = sized(7, 0, 32980);
  put32(cp, 12, 1252);
  Bytes short_text = sized(4, 0, 22226);
  Bytes w65 = sized(5, 0, 65);
  put32(w65, 8, 77);
  Bytes w32 = sized(3, 0, 32047);
  put32(w32, 4, 0x12345);
  Bytes area;
  for (const Bytes* b : {&cp0, &cp_big, &cp, &short_text, &w65, &w32}) area.insert(area.end(), b->begin(), b->end());
  auto ls = lk::parse(area, 0, lk::Mode::V8, enc());
  ASSERT_EQ(ls.size(), 6u);
  EXPECT_EQ(kind(ls[0]), kRaw);
  EXPECT_EQ(kind(ls[1]), kRaw);
  ASSERT_EQ(kind(ls[2]), kCodePage);
  EXPECT_EQ(std::get<lk::CodePage>(ls[2].data).code_page, 1252u);
  EXPECT_EQ(kind(ls[3]), kRaw);  // string linkage too short; parsing goes on after its 10 bytes
  EXPECT_EQ(ls[3].bytes.size(), 10u);
  ASSERT_EQ(kind(ls[4]), kWord65);
  EXPECT_EQ(std::get<lk::Word65>(ls[4].data).value, 77u);
  ASSERT_EQ(kind(ls[5]), kWord32);
  EXPECT_EQ(std::get<lk::Word32>(ls[5].data).value, 0x12345u);
  EXPECT_EQ(ls[5].offset, 16u + 16 + 16 + 10 + 12);
}

TEST(DgnLinkage, V8TextAndDependency) {
  Bytes t = sized(8, 0, 22226);
  put32(t, 4, 2);
  put32(t, 8, 100);  // longer than the linkage: cut at 2c - 10 bytes
  const char s[] = "Door";
  std::memcpy(t.data() + 12, s, 4);
  Bytes t1 = sized(6, 0, 22226);
  put32(t1, 4, 1);
  put32(t1, 8, 1);
  t1[12] = 'X';
  Bytes empty2 = sized(6, 0, 22226);
  put32(empty2, 4, 2);
  Bytes dep = sized(10, 0, 22224);  // 22 bytes: room for two 8-byte values from 12 ... only one ends inside
  put16(dep, 4, 10000);
  dep[9] = 3;
  put16(dep, 10, 5);
  put32(dep, 12, 42);
  Bytes area;
  for (const Bytes* b : {&t1, &t, &empty2, &dep}) area.insert(area.end(), b->begin(), b->end());
  auto ls = lk::parse(area, 0, lk::Mode::V8, enc());
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(std::get<lk::TextData>(ls[1].data).text, "Door");
  EXPECT_EQ(lk::string(ls, 2), "Door");
  EXPECT_EQ(lk::string(ls, 1), "X");
  EXPECT_FALSE(lk::string(ls, 3));
  ASSERT_EQ(kind(ls[3]), kDependency);
  const auto& d = std::get<lk::Dependency>(ls[3].data);
  EXPECT_EQ(d.key, 10000);
  ASSERT_EQ(d.values.size(), 1u);
  EXPECT_EQ(d.values[0], 42u);

  // Kind 3 with count 5 whose size holds two values gives two.
  Bytes dep2 = sized(14, 0, 22224);
  dep2[9] = 3;
  put16(dep2, 10, 5);
  put32(dep2, 12, 7);
  put32(dep2, 20, 8);
  auto two = lk::parse(dep2, 0, lk::Mode::V8, enc());
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(std::get<lk::Dependency>(two[0].data).values, (std::vector<std::uint64_t>{7, 8}));
}

TEST(DgnLinkage, V7Payloads) {
  Bytes db = sized(7, 0x10, 1234);
  put16(db, 6, 17);
  put32(db, 8, 99);
  Bytes raw = sized(8, 0x10, 1234);
  Bytes w65 = sized(4, 0x10, 65);
  w65[8] = 0x53;
  Bytes unlen{0, 0x00, 0x22, 0x00, 0x01, 0x02, 0x03, 0xFF};
  Bytes area;
  for (const Bytes* b : {&db, &raw, &w65, &unlen}) area.insert(area.end(), b->begin(), b->end());
  auto ls = lk::parse(area, 0, lk::Mode::V7, enc());
  ASSERT_EQ(ls.size(), 4u);
  ASSERT_EQ(kind(ls[0]), kDatabase);
  EXPECT_EQ(std::get<lk::Database>(ls[0].data).entity, 17u);
  EXPECT_EQ(std::get<lk::Database>(ls[0].data).occurrence, 99u);
  EXPECT_EQ(kind(ls[1]), kRaw);
  ASSERT_EQ(kind(ls[2]), kWord65);
  EXPECT_EQ(std::get<lk::Word65>(ls[2].data).value, 0x53u);
  ASSERT_EQ(kind(ls[3]), kDatabase);
  EXPECT_EQ(std::get<lk::Database>(ls[3].data).entity, 0x22u);
  EXPECT_EQ(std::get<lk::Database>(ls[3].data).occurrence, 0x030201u);
  EXPECT_EQ(ls[3].id, 0);
  // Without the user-data bit the rest is raw.
  auto nobit = lk::parse(sized(7, 0x00, 1234), 0, lk::Mode::V7, enc());
  ASSERT_EQ(nobit.size(), 1u);
  EXPECT_EQ(kind(nobit[0]), kRaw);
}

Bytes def(const char* name, std::uint16_t id, const char* prompt, std::uint16_t type, const Bytes& value) {
  Bytes b(name, name + std::strlen(name) + 1);
  put16(b, b.size(), id);
  b.insert(b.end(), prompt, prompt + std::strlen(prompt) + 1);
  const std::size_t p = b.size();
  put16(b, p, type);
  put32(b, p + 2, 0xA1B2C3D4);
  b.push_back(0x5E);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

TEST(DgnLinkage, TagDefinitions) {
  Bytes area = def("NAME", 1, "Name?", 1, Bytes{'x', 0});
  const Bytes i = def("COUNT", 2, "", 3, Bytes{0xFE, 0xFF, 0xFF, 0xFF});
  area.insert(area.end(), i.begin(), i.end());
  auto defs = lk::parse_tag_defs(area, enc());
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].name, "NAME");
  EXPECT_EQ(defs[0].prompt, "Name?");
  EXPECT_EQ(std::get<el::TagValue::Text>(defs[0].default_value.value).text, "x");
  EXPECT_EQ(defs[0].header_word, 0xA1B2C3D4u);
  EXPECT_EQ(defs[0].header_byte, 0x5E);
  EXPECT_EQ(std::get<el::TagValue::Integer>(defs[1].default_value.value).value, -2);

  // An empty name with id 0 ends the list; a default cut short stops it.
  Bytes ended = def("A", 5, "", 3, Bytes{1, 0, 0, 0});
  const Bytes end = def("", 0, "", 3, Bytes{0, 0, 0, 0});
  const Bytes after = def("B", 6, "", 3, Bytes{1, 0, 0, 0});
  ended.insert(ended.end(), end.begin(), end.end());
  ended.insert(ended.end(), after.begin(), after.end());
  EXPECT_EQ(lk::parse_tag_defs(ended, enc()).size(), 1u);
  Bytes cut = def("A", 5, "", 4, Bytes{1, 2, 3});
  EXPECT_TRUE(lk::parse_tag_defs(cut, enc()).empty());
}

TEST(DgnLinkage, TagValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Bytes nan_bytes(8);
  std::memcpy(nan_bytes.data(), &nan, 8);
  auto v = lk::tag_value(4, nan_bytes, enc());
  ASSERT_TRUE(std::holds_alternative<el::TagValue::Bytes>(v.value));
  EXPECT_EQ(std::get<el::TagValue::Bytes>(v.value).bytes, nan_bytes);
  EXPECT_TRUE(std::holds_alternative<el::TagValue::Bytes>(lk::tag_value(3, Bytes{1, 2, 3}, enc()).value));
  EXPECT_EQ(std::get<el::TagValue::Integer>(lk::tag_value(3, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 9}, enc()).value).value, -1);
  const double one = 1.5;
  Bytes d(8);
  std::memcpy(d.data(), &one, 8);
  EXPECT_EQ(std::get<el::TagValue::Double>(lk::tag_value(4, d, enc()).value).value, 1.5);
  EXPECT_EQ(std::get<el::TagValue::Text>(lk::tag_value(1, Bytes{'h', 'i', 0, 'x'}, enc()).value).text, "hi");
  EXPECT_TRUE(std::holds_alternative<el::TagValue::Bytes>(lk::tag_value(9, Bytes{1}, enc()).value));
}

}  // namespace

namespace {

// The bytes of a linkage, held in place up to 24 and in a block above:
// copies and moves across that edge keep them, and a linkage list charges
// each as a byte list of its own.
TEST(LinkageBytes, CopiesAndMovesKeepTheBytesEitherSideOfTheInPlaceRoom) {
  const auto pattern = [](std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(7 * i + n);
    return b;
  };
  for (const std::size_t n : {0u, 1u, 23u, 24u, 25u, 300u}) {
    SCOPED_TRACE(n);
    const Bytes want = pattern(n);
    lk::LinkageBytes a(want);
    EXPECT_EQ(a.size(), n);
    EXPECT_TRUE(a == want);
    EXPECT_EQ(a.list_bytes(), n);
    lk::LinkageBytes copy(a);
    EXPECT_TRUE(copy == want);
    EXPECT_TRUE(n == 0 || copy.data() != a.data());
    lk::LinkageBytes moved(std::move(copy));
    EXPECT_TRUE(moved == want);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved list is left empty
    for (const std::size_t other : {5u, 24u, 40u}) {
      lk::LinkageBytes over(pattern(other));
      over = a;
      EXPECT_TRUE(over == want);
      lk::LinkageBytes taken(pattern(other));
      taken = lk::LinkageBytes(a);
      EXPECT_TRUE(taken == want);
      lk::LinkageBytes reassigned(pattern(other));
      reassigned.assign(want);
      EXPECT_TRUE(reassigned == want);
    }
    const lk::LinkageBytes& same = a;
    a = same;
    EXPECT_TRUE(a == want);
  }
  // A list of a 16-, a 24- and a 48-byte linkage: each counted as a byte
  // list of its own of at least 16 bytes, beside the list's room.
  Bytes area = sized(7, 0x10, 1);
  for (const std::uint8_t c : {11, 23}) {
    const Bytes more = sized(c, 0x10, 2);
    area.insert(area.end(), more.begin(), more.end());
  }
  const auto ls = lk::parse(area, 0, lk::Mode::V8, enc());
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(lk::held_bytes(ls), ls.capacity() * sizeof(lk::Linkage) + 16 + 24 + 48);
}

}  // namespace
