#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfb_builder.h"
#include "dgn/cfb.h"
#include "tests/temp_file.h"

namespace {

using velmox_core::error::ErrorKind;
using velmox_dgn::cfb::CompoundFile;
using velmox_dgn::cfb::EntryKind;

cfb_test::Bytes pattern(std::size_t n, std::uint8_t seed) {
  cfb_test::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

// A file with a short and a long stream in a storage and one at the top.
cfb_test::Built sample(unsigned shift) {
  cfb_test::Builder b(shift);
  b.stream_at("Dgn~H", pattern(68, 1));
  b.stream_at("Dgn-Md/#000000/Dgn^G/$1", pattern(5000, 2));
  b.stream_at("Dgn-Md/#000000/Dgn~Mh", pattern(300, 3));
  b.stream_at("Empty", {});
  return b.build();
}

std::string describe(const velmox_core::Error& e) { return e.display(); }

TEST(CfbReader, ReadsStoragesAndStreamsWith512And4096ByteSectors) {
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    const auto built = sample(shift);
    auto cf = CompoundFile::parse(built.bytes, true);
    ASSERT_TRUE(cf) << describe(cf.error());
    EXPECT_EQ(cf->sector_size, std::size_t{1} << shift);
    EXPECT_EQ(cf->version, shift == 12 ? 4 : 3);
    std::vector<std::string> paths;
    for (const auto& p : cf->paths) paths.push_back(cf->path(p));
    EXPECT_EQ(paths, (std::vector<std::string>{"Dgn~H", "Empty", "Dgn-Md", "Dgn-Md/#000000", "Dgn-Md/#000000/Dgn^G",
                                               "Dgn-Md/#000000/Dgn^G/$1", "Dgn-Md/#000000/Dgn~Mh"}));
    for (const char* path : {"Dgn~H", "Dgn-Md/#000000/Dgn^G/$1", "Dgn-Md/#000000/Dgn~Mh", "Empty"}) {
      SCOPED_TRACE(path);
      const auto* p = cf->find(path);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->kind, EntryKind::Stream);
      auto data = cf->read_stream(p->index);
      ASSERT_TRUE(data) << describe(data.error());
      EXPECT_EQ(*data, built.entries[p->index].data);
    }
    EXPECT_TRUE(velmox_dgn::cfb::root_contains(built.bytes, "Dgn~H"));
  }
}

struct HeaderCase {
  const char* what;
  std::size_t offset;
  std::uint16_t value;
  std::string message;
};

TEST(CfbReader, RefusesBrokenHeaders) {
  const auto good = sample(9).bytes;

  cfb_test::Bytes short_input(good.begin(), good.begin() + 511);
  auto r = CompoundFile::parse(short_input, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "unexpected end of data at offset 0: needed 1 more bytes");

  auto wrong = good;
  wrong[7] = 0;
  r = CompoundFile::parse(wrong, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::UnknownFormat);

  const HeaderCase cases[] = {
      {"sector shift 10", 30, 10, "invalid data at offset 30: unsupported CFB sector shift 10"},
      {"sector shift 0", 30, 0, "invalid data at offset 30: unsupported CFB sector shift 0"},
      {"mini sector shift 7", 32, 7, "invalid data at offset 32: unsupported CFB mini sector shift 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    cfb_test::put_u16(bytes, c.offset, c.value);
    r = CompoundFile::parse(bytes, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), c.message);
  }

  // Exactly 512 bytes with sector shift 10: the shift is refused first.
  cfb_test::Bytes header(good.begin(), good.begin() + 512);
  cfb_test::put_u16(header, 30, 10);
  r = CompoundFile::parse(header, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "invalid data at offset 30: unsupported CFB sector shift 10");
}

TEST(CfbReader, DifatChainLoopingOnItselfStopsAtItsBound) {
  auto built = sample(9);
  auto& bytes = built.bytes;
  // One more sector: a DIFAT sector whose next link names itself.
  const auto s = static_cast<std::uint32_t>(bytes.size() / 512 - 1);
  cfb_test::Bytes difat(512, 0xFF);
  cfb_test::put_u32(difat, 508, s);
  bytes.insert(bytes.end(), difat.begin(), difat.end());
  cfb_test::put_u32(bytes, 68, s);
  cfb_test::put_u32(bytes, 72, 1000000);  // declared count far beyond the file
  auto cf = CompoundFile::parse(bytes, true);
  ASSERT_TRUE(cf) << describe(cf.error());
  EXPECT_EQ(cf->paths.size(), 7u);

  // The same sector placed outside the file.
  cfb_test::put_u32(bytes, 68, s + 10);
  auto r = CompoundFile::parse(bytes, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()),
            "invalid data at offset " + std::to_string((s + 11) * 512) + ": DIFAT sector outside the file");
}

TEST(CfbReader, MoreDeclaredFatSectorsThanTheDifatHoldsUsesTheList) {
  auto built = sample(9);
  cfb_test::put_u32(built.bytes, 44, 5000);
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf) << describe(cf.error());
  EXPECT_EQ(cf->paths.size(), 7u);
}

TEST(CfbReader, DirectoryWithoutRootEntryIsRefused) {
  for (unsigned shift : {9u, 12u}) {
    auto built = sample(shift);
    built.bytes[built.dir_entry_offset(0) + 66] = 1;  // a storage, not the root
    auto r = CompoundFile::parse(built.bytes, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), "invalid data at offset " + std::to_string(built.sector_offset(built.dir_start)) +
                                       ": CFB directory has no root entry");
    EXPECT_FALSE(velmox_dgn::cfb::root_contains(built.bytes, "Dgn~H"));
  }
}

TEST(CfbReader, SectorChainsThatLoopOrEndEarlyFail) {
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    auto built = sample(shift);
    const std::size_t ss = built.sector_size;
    const std::size_t i = built.index_of("$1");
    const std::uint32_t first = built.entries[i].start;
    // 5000 bytes need 10 sectors of 512 or 2 of 4096: let the second point back to the first.
    auto looping = built;
    cfb_test::put_u32(looping.bytes, looping.fat_entry_offset(first + 1), first);
    if (ss == 4096) {  // a 2-sector chain: make it a cycle of the whole FAT's worth
      cfb_test::put_u32(looping.bytes, looping.fat_entry_offset(first), first + 1);
    }
    // A size that the loop would satisfy is no loop; ask for more than the file holds instead.
    auto cf = CompoundFile::parse(looping.bytes, true);
    ASSERT_TRUE(cf);
    auto r = cf->read_chain(first, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(describe(r.error()).find("CFB sector chain loops"), std::string::npos) << describe(r.error());

    auto early = built;
    cfb_test::put_u32(early.bytes, early.fat_entry_offset(first), cfb_test::kEnd);
    cf = CompoundFile::parse(early.bytes, true);
    ASSERT_TRUE(cf);
    r = cf->read_stream(i);
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()),
              "unexpected end of data at offset 0: needed " + std::to_string(5000 - ss) + " more bytes");
  }
}

TEST(CfbReader, ChainCycleNamesTheSectorAfterTheBound) {
  // Sector 5 -> 6 -> 5 ...: the walk stops once the file's sector count is reached.
  auto built = sample(9);
  const std::uint32_t n = static_cast<std::uint32_t>(built.bytes.size() / 512);
  cfb_test::put_u32(built.bytes, built.fat_entry_offset(5), 6);
  cfb_test::put_u32(built.bytes, built.fat_entry_offset(6), 5);
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf);
  auto r = cf->read_chain(5, std::nullopt);
  ASSERT_FALSE(r);
  const std::uint32_t next = (n % 2 == 1) ? 6 : 5;  // after n - 1 steps from 5
  EXPECT_EQ(describe(r.error()),
            "invalid data at offset " + std::to_string((next + 1) * 512) + ": CFB sector chain loops");
}

TEST(CfbReader, MiniStreamChainsAreBounded) {
  auto built = sample(9);
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf);
  const std::size_t i = built.index_of("Dgn~Mh");
  ASSERT_EQ(built.entries[i].size, 300u);
  // The mini FAT is the sector after the mini stream; make the stream's second mini sector loop to its first.
  const std::uint32_t m = built.entries[i].start;
  auto bytes = built.bytes;
  const std::size_t mini_fat_off = built.sector_offset(built.mini_stream_start + 1);
  cfb_test::put_u32(bytes, mini_fat_off + 4 * (m + 1), m);
  // Grow the stream size beyond what the mini stream holds so the loop must run out.
  cfb_test::put_u32(bytes, built.dir_entry_offset(i) + 120, 4000);
  cf = CompoundFile::parse(bytes, true);
  ASSERT_TRUE(cf);
  auto r = cf->read_stream(i);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "invalid data at offset 0: CFB mini sector chain loops");

  // A mini sector beyond the mini stream.
  bytes = built.bytes;
  cfb_test::put_u32(bytes, built.dir_entry_offset(i) + 116, 1000);
  cf = CompoundFile::parse(bytes, true);
  r = cf->read_stream(i);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "invalid data at offset 0: CFB mini sector outside the mini stream");
}

TEST(CfbReader, StreamReadErrorsAndEmptyStreams) {
  auto built = sample(9);
  const std::size_t empty = built.index_of("Empty");
  cfb_test::put_u32(built.bytes, built.dir_entry_offset(empty) + 116, 0x12345678);  // garbage start
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf);
  auto r = cf->read_stream(empty);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());

  r = cf->read_stream(999);
  EXPECT_EQ(describe(r.error()), "invalid data at offset 0: no CFB directory entry 999");
  r = cf->read_stream(built.index_of("Dgn-Md"));
  EXPECT_EQ(describe(r.error()), "invalid data at offset 0: CFB entry Dgn-Md is not a stream");

  auto big = built;
  cfb_test::put_u32(big.bytes, big.dir_entry_offset(empty) + 120, 0x7FFFFFFF);
  cf = CompoundFile::parse(big.bytes, true);
  r = cf->read_stream(empty);
  EXPECT_EQ(describe(r.error()), "invalid data at offset 0: CFB stream Empty is larger than the file");
}

TEST(CfbReader, LastSectorCutByTheEndOfTheFileServesWhenTheWantedBytesFit) {
  // A 600-byte regular stream as the file's last sector, the file cut right after its bytes.
  cfb_test::Builder b(9);
  b.mini_cutoff = 0;  // every stream is a regular chain
  b.stream_at("Dgn~H", pattern(600, 9));
  auto built = b.build();
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf);
  const std::uint32_t start = built.entries[1].start;
  // Read its chain with a size so that the second sector's wanted 88 bytes lie inside a cut file.
  auto cut = built.bytes;
  cut.resize(built.sector_offset(start + 1) + 88);
  // FAT and directory sit after the stream, so read through a parsed whole file but bound by the cut data.
  CompoundFile view = *cf;
  view.data = cut;
  auto r = view.read_chain(start, 600);
  ASSERT_TRUE(r) << describe(r.error());
  EXPECT_EQ(*r, built.entries[1].data);
  cut.resize(cut.size() - 1);
  view.data = cut;
  r = view.read_chain(start, 600);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "invalid data at offset " + std::to_string(built.sector_offset(start + 1)) +
                                     ": CFB sector outside the file");
}

// Streams whose sectors follow one another are read in place; the others
// are left to `read_stream`.
TEST(CfbReader, ContiguousStreamsAreReadInPlace) {
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    const auto built = sample(shift);
    auto cf = CompoundFile::parse(built.bytes, true);
    ASSERT_TRUE(cf);
    const std::size_t long_one = built.index_of("$1");
    const auto view = cf->contiguous_stream(long_one);
    ASSERT_EQ(view.size(), 5000u);
    EXPECT_EQ(view.data(), built.bytes.data() + built.sector_offset(built.entries[long_one].start));
    EXPECT_TRUE(std::ranges::equal(view, *cf->read_stream(long_one)));
    for (const char* other : {"Empty", "Dgn-Md"}) {
      SCOPED_TRACE(other);
      EXPECT_TRUE(cf->contiguous_stream(built.index_of(other)).empty());
    }
    EXPECT_TRUE(cf->contiguous_stream(999).empty());

    // Short streams are read in place in the mini stream while their mini
    // sectors follow one another there, whole.
    for (const char* short_one : {"Dgn~H", "Dgn~Mh"}) {
      SCOPED_TRACE(short_one);
      const std::size_t i = built.index_of(short_one);
      const auto view_of_short = cf->contiguous_stream(i);
      ASSERT_EQ(view_of_short.size(), built.entries[i].size);
      EXPECT_EQ(view_of_short.data(),
                built.bytes.data() + built.sector_offset(built.mini_stream_start) +
                    cf->mini_sector_size * built.entries[i].start);
      EXPECT_TRUE(std::ranges::equal(view_of_short, *cf->read_stream(i)));
    }
    const std::size_t mh = built.index_of("Dgn~Mh");  // five mini sectors
    const std::uint32_t m = built.entries[mh].start;
    CompoundFile jumping_mini = *cf;
    jumping_mini.mini_fat[m + 1] = m + 3;  // the third sector read is another one
    EXPECT_TRUE(jumping_mini.contiguous_stream(mh).empty());
    CompoundFile short_mini = *cf;
    short_mini.mini_stream_size = cf->mini_sector_size * (m + 5) - 1;  // ends inside the last sector
    EXPECT_TRUE(short_mini.contiguous_stream(mh).empty());
    EXPECT_FALSE(short_mini.read_stream(mh));
    short_mini.mini_stream_size = cf->mini_sector_size * (m + 5);
    EXPECT_EQ(short_mini.contiguous_stream(mh).size(), 300u);

    // A chain that jumps back: no longer in place.
    auto jumping = built;
    const std::uint32_t first = built.entries[long_one].start;
    cfb_test::put_u32(jumping.bytes, jumping.fat_entry_offset(first), first);
    auto cj = CompoundFile::parse(jumping.bytes, true);
    ASSERT_TRUE(cj);
    EXPECT_TRUE(cj->contiguous_stream(long_one).empty());

    // A file cut inside the stream's last bytes, and one cut right after them.
    CompoundFile cut = *cf;
    const std::size_t end = built.sector_offset(first) + 5000;
    cut.data = std::span(built.bytes).first(end - 1);
    EXPECT_TRUE(cut.contiguous_stream(long_one).empty());
    cut.data = std::span(built.bytes).first(end);
    EXPECT_EQ(cut.contiguous_stream(long_one).size(), 5000u);
  }
}

// The mini stream is read where it lies in the file, through its chain: a
// short stream is read in place while the sectors under it follow one
// another, copied where the chain jumps, and never from a sector the chain
// does not name.
TEST(CfbReader, ShortStreamsAreReadThroughTheMiniStreamChain) {
  cfb_test::Builder b(9);
  b.stream_at("A", pattern(200, 4));    // mini sectors 0-3: first sector of the mini stream
  b.stream_at("B", pattern(300, 5));    // mini sectors 4-8: across the first jump
  b.stream_at("C", pattern(1000, 6));   // mini sectors 9-24: second to fourth sectors
  b.stream_at("D", pattern(64, 7));     // mini sector 25: in the fourth sector
  auto built = b.build();
  // The mini stream's second sector moves to the end of the file; its old
  // place is overwritten.
  const std::uint32_t first = built.mini_stream_start;
  const auto moved = static_cast<std::uint32_t>(built.bytes.size() / 512 - 1);
  auto bytes = built.bytes;
  bytes.insert(bytes.end(), bytes.begin() + built.sector_offset(first + 1),
               bytes.begin() + built.sector_offset(first + 2));
  std::fill(bytes.begin() + built.sector_offset(first + 1), bytes.begin() + built.sector_offset(first + 2),
            std::uint8_t{0xEE});
  cfb_test::put_u32(bytes, built.fat_entry_offset(first), moved);
  cfb_test::put_u32(bytes, built.fat_entry_offset(moved), first + 2);
  auto cf = CompoundFile::parse(bytes, true);
  ASSERT_TRUE(cf) << describe(cf.error());
  EXPECT_EQ(cf->mini_sectors.front(), first);
  EXPECT_EQ(cf->mini_sectors[1], moved);
  struct Case {
    const char* name;
    bool in_place;
  };
  for (const Case& c : {Case{"A", true}, Case{"B", false}, Case{"C", false}, Case{"D", true}}) {
    SCOPED_TRACE(c.name);
    const std::size_t i = built.index_of(c.name);
    const auto copy = cf->read_stream(i);
    ASSERT_TRUE(copy) << describe(copy.error());
    EXPECT_EQ(*copy, built.entries[i].data);
    const auto view = cf->contiguous_stream(i);
    EXPECT_EQ(!view.empty(), c.in_place);
    if (!view.empty()) {
      EXPECT_TRUE(std::ranges::equal(view, built.entries[i].data));
    }
    const auto head = cf->stream_head(i, 100);
    ASSERT_EQ(head.size(), 64u);
    EXPECT_TRUE(std::ranges::equal(head, std::span(built.entries[i].data).first(64)));
  }
  // A mini stream chain that runs past the file is refused as a chain is.
  cfb_test::put_u32(bytes, built.fat_entry_offset(moved), 0x00FFFFFF);
  cf = CompoundFile::parse(bytes, true);
  ASSERT_FALSE(cf);
  EXPECT_EQ(describe(cf.error()), "invalid data at offset " + std::to_string((std::uint64_t{0x00FFFFFF} + 1) * 512) +
                                      ": CFB sector outside the file");
}

TEST(CfbReader, SiblingLoopsListEachEntryOnce) {
  cfb_test::Builder b(9);
  b.manual_links = true;
  b.stream(0, "A", pattern(10, 1));
  b.stream(0, "B", pattern(10, 2));
  auto& es = b.entries();
  es[0].child = 1;
  es[1].right = 2;
  es[2].left = 1;  // names its sibling back
  es[2].right = 1;
  auto built = b.build();
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf);
  ASSERT_EQ(cf->paths.size(), 2u);
  EXPECT_EQ(cf->path(cf->paths[0]), "A");
  EXPECT_EQ(cf->path(cf->paths[1]), "B");
}

TEST(CfbReader, HostileDirectoryDepthIsBounded) {
  // 100000 storages each holding the next, and a left-sibling chain of 100000 streams.
  constexpr int kDepth = 100000;
  cfb_test::Builder b(12);
  b.manual_links = true;
  auto& es = b.entries();
  for (int i = 0; i < kDepth; ++i) b.storage(static_cast<int>(es.size()) - 1, "s");
  for (std::size_t i = 0; i + 1 < es.size(); ++i) es[i].child = static_cast<std::uint32_t>(i + 1);
  const auto chain_start = static_cast<std::uint32_t>(es.size());
  for (int i = 0; i < kDepth; ++i) b.stream(0, "t", {});
  es[1].right = chain_start;  // the chain hangs to the right of the first storage
  for (std::size_t i = chain_start; i + 1 < es.size(); ++i) es[i].left = static_cast<std::uint32_t>(i + 1);
  auto built = b.build();
  auto cf = CompoundFile::parse(built.bytes, false);
  ASSERT_TRUE(cf) << describe(cf.error());
  std::size_t storages = 0, streams = 0, deepest = 0;
  for (const auto& p : cf->paths) {
    (p.kind == EntryKind::Storage ? storages : streams)++;
    const std::string path = cf->path(p);
    deepest = std::max<std::size_t>(deepest, std::count(path.begin(), path.end(), '/'));
  }
  EXPECT_EQ(storages, 65u);  // depth 0 to 64
  EXPECT_EQ(deepest, 64u);
  EXPECT_EQ(streams, static_cast<std::size_t>(kDepth));
}

TEST(CfbReader, NamesAndRootLookup) {
  cfb_test::Builder b(9);
  b.stream_at("dgn~h", pattern(5, 1));
  b.stream_at("DGN~H", pattern(5, 2));
  auto built = b.build();
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf);
  ASSERT_EQ(cf->paths.size(), 2u);  // two names differing in case stay two paths
  EXPECT_NE(cf->path(cf->paths[0]), cf->path(cf->paths[1]));
  EXPECT_TRUE(velmox_dgn::cfb::root_contains(built.bytes, "Dgn~H"));

  cfb_test::Builder nested(9);
  nested.stream_at("Inner/Dgn~H", pattern(5, 1));
  EXPECT_FALSE(velmox_dgn::cfb::root_contains(nested.build().bytes, "Dgn~H"));
  EXPECT_FALSE(velmox_dgn::cfb::root_contains(cfb_test::Bytes(600, 0), "Dgn~H"));

  // Stored name lengths 0, 1 and 200.
  struct Row {
    std::uint16_t length;
    std::size_t units;
  };
  for (const Row row : {Row{0, 0}, Row{1, 0}, Row{4, 1}, Row{5, 1}, Row{200, 31}}) {
    SCOPED_TRACE(row.length);
    cfb_test::Bytes entry(128, 0);
    for (std::size_t k = 0; k < 32; ++k) cfb_test::put_u16(entry, 2 * k, 'a');
    cfb_test::put_u16(entry, 64, row.length);
    entry[66] = 2;
    EXPECT_EQ(velmox_dgn::cfb::parse_dir_entry(entry).name, std::string(row.units, 'a'));
  }
  // An unpaired surrogate becomes U+FFFD.
  cfb_test::Bytes entry(128, 0);
  cfb_test::put_u16(entry, 0, 0xD800);
  cfb_test::put_u16(entry, 2, 'x');
  cfb_test::put_u16(entry, 64, 6);
  EXPECT_EQ(velmox_dgn::cfb::parse_dir_entry(entry).name, "\xEF\xBF\xBDx");
  entry[66] = 7;
  EXPECT_EQ(velmox_dgn::cfb::parse_dir_entry(entry).kind, EntryKind::Other);
  EXPECT_EQ(velmox_dgn::cfb::parse_dir_entry(entry).type_byte, 7);
}

// Names of ASCII units and names with any other unit among them decode
// alike: a unit of 0, one past 0x7F or one with a high byte is not taken
// for the ASCII byte it looks like.
TEST(CfbReader, EntryNamesOfEveryKindOfUnit) {
  struct Row {
    const char* what;
    std::vector<std::uint16_t> units;
    std::string name;
  };
  const Row rows[] = {
      {"ascii", {'D', 'g', 'n', '~', 'H'}, "Dgn~H"},
      {"control and 0x7F", {0x05, 'S', 0x7F}, "\x05S\x7F"},
      {"unit 0 inside", {'a', 0, 'b'}, std::string("a\0b", 3)},
      {"latin-1", {'n', 0xE9}, "n\xC3\xA9"},
      {"0x80", {0x80}, "\xC2\x80"},
      {"low byte ascii, high byte set", {0x0141, 'x'}, "\xC5\x81x"},
      {"high byte only", {0x4100}, "\xE4\x84\x80"},
      {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone low surrogate", {'a', 0xDC00}, "a\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cfb_test::Bytes entry(128, 0);
    for (std::size_t k = 0; k < row.units.size(); ++k) cfb_test::put_u16(entry, 2 * k, row.units[k]);
    cfb_test::put_u16(entry, 64, static_cast<std::uint16_t>(2 * row.units.size() + 2));
    entry[66] = 2;
    EXPECT_EQ(velmox_dgn::cfb::parse_dir_entry(entry).name, row.name);
  }
}

TEST(CfbReader, TreeLookupsByPositionAndName) {
  cfb_test::Builder b(9);
  b.stream_at("Dgn~H", pattern(5, 1));
  b.stream_at("A/B/one", pattern(3, 2));
  b.stream_at("A/B/two", pattern(3, 3));
  b.stream_at("A/c", pattern(3, 4));
  b.stream_at("a", pattern(3, 5));  // a stream beside the storage "A"
  auto cf = CompoundFile::parse(b.build().bytes, true);
  ASSERT_TRUE(cf);
  struct Row {
    const char* path;
    bool found;
  };
  for (const Row row : {Row{"A/B/one", true}, Row{"A/B/two", true}, Row{"A/c", true}, Row{"a", true}, Row{"A", true},
                        Row{"A/B", true}, Row{"a/B/one", false}, Row{"A/B/three", false}, Row{"A/B/one/x", false},
                        Row{"", false}}) {
    SCOPED_TRACE(row.path);
    const auto* p = cf->find(row.path);
    ASSERT_EQ(p != nullptr, row.found);
    if (p) {
      EXPECT_EQ(cf->path(*p), row.path);
    }
  }
  // Children by position: the storage's descendants follow it up to `end`.
  const auto* a = cf->find("A");
  std::vector<std::string> kids;
  cf->for_each_child(cf->position(*a), [&](std::uint32_t i) { kids.push_back(cf->path(cf->paths[i])); });
  std::sort(kids.begin(), kids.end());
  EXPECT_EQ(kids, (std::vector<std::string>{"A/B", "A/c"}));
  EXPECT_EQ(cf->child(velmox_dgn::cfb::kNoParent, "dgn~h", true), cf->find("Dgn~H"));
  EXPECT_EQ(cf->child(velmox_dgn::cfb::kNoParent, "dgn~h", false), nullptr);
}

TEST(CfbReader, RecognitionReadsOnlyTheRootsChildren) {
  // Entries below a storage that point outside the directory, or whose
  // sibling links loop, do not matter for recognition: they are never read.
  cfb_test::Builder b(9);
  b.stream_at("Dgn~H", pattern(5, 1));
  b.stream_at("S/T/U", pattern(5, 2));
  auto built = b.build();
  auto bytes = built.bytes;
  const std::size_t u = built.index_of("U");
  cfb_test::put_u32(bytes, built.dir_entry_offset(u) + 68, static_cast<std::uint32_t>(u));  // left loops onto itself
  cfb_test::put_u32(bytes, built.dir_entry_offset(built.index_of("T")) + 76, 0x7FFFFFF0u);  // child far outside
  EXPECT_TRUE(velmox_dgn::cfb::root_contains(bytes, "dgn~H"));
  EXPECT_FALSE(velmox_dgn::cfb::root_contains(bytes, "U"));
  EXPECT_FALSE(velmox_dgn::cfb::root_contains(bytes, "T"));
}

TEST(CfbReader, DirectoryEntriesAreChargedToTheBudget) {
  cfb_test::Builder b(9);
  for (int i = 0; i < 2000; ++i) b.stream_at("s" + std::to_string(i), {});
  const auto bytes = b.build().bytes;
  velmox_core::ModelBudget roomy(bytes.size(), 8);
  ASSERT_TRUE(CompoundFile::parse(bytes, true, &roomy));
  EXPECT_GE(roomy.spent(), 2000 * sizeof(velmox_dgn::cfb::DirEntry));
  // A budget spent to the last byte refuses the directory.
  velmox_core::ModelBudget spent(bytes.size(), 8);
  ASSERT_TRUE(spent.charge(spent.limit()));
  auto refused = CompoundFile::parse(bytes, true, &spent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::LimitExceeded);
}

TEST(CfbReader, EntriesKeepClassIdsStateBitsAndTimes) {
  cfb_test::Builder b(9);
  const int s = b.stream_at("Dgn~H", pattern(10, 1));
  auto& e = b.entries()[s];
  e.clsid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  e.state_bits = 0xA5A5;
  e.created = 0x01D9000000000001ull;
  e.modified = 0x01D9000000000002ull;
  auto built = b.build();
  auto cf = CompoundFile::parse(built.bytes, true);
  ASSERT_TRUE(cf);
  const auto* p = cf->find("Dgn~H");
  ASSERT_NE(p, nullptr);
  const auto& d = cf->entries[p->index];
  EXPECT_EQ(d.clsid, e.clsid);
  EXPECT_EQ(d.state_bits, 0xA5A5u);
  EXPECT_EQ(d.created, 0x01D9000000000001ull);
  EXPECT_EQ(d.modified, 0x01D9000000000002ull);
  EXPECT_EQ(d.color, 1);
  EXPECT_EQ(cf->find("dgn~h"), nullptr);  // paths compare exactly
}

// python3-olefile, an independent reader, lists and reads what the builder writes.
TEST(CfbBuilder, OlefileReadsWhatTheBuilderWrites) {
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    const auto built = sample(shift);
    const velmox_test::TempFile file(".bin");
    file.write(built.bytes);
    const std::string script =
        "import olefile,sys\n"
        "o=olefile.OleFileIO(sys.argv[1])\n"
        "for e in sorted(o.listdir(streams=True,storages=False)):\n"
        "  d=o.openstream(e).read()\n"
        "  print('/'.join(e),len(d),d.hex())\n";
    const std::string cmd = "/usr/bin/python3 -I -c \"" + script + "\" " + velmox_test::shell_quoted(file.path());
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    EXPECT_EQ(pclose(pipe), 0) << out;
    std::string want;
    for (const char* name : {"Dgn-Md/#000000/Dgn^G/$1", "Dgn-Md/#000000/Dgn~Mh", "Dgn~H", "Empty"}) {
      const auto& data = built.entries[built.index_of(std::string(name).substr(std::string(name).rfind('/') + 1))].data;
      want += std::string(name) + " " + std::to_string(data.size()) + " ";
      for (auto byte : data) want += "0123456789abcdef"[byte >> 4], want += "0123456789abcdef"[byte & 15];
      want += "\n";
    }
    EXPECT_EQ(out, want);
  }
}

}  // namespace
