#include "dgn/zlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <thread>
#include <vector>
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <optional>

namespace {

using Bytes = std::vector<std::uint8_t>;
using velmox_dgn::zlib::inflate;

Bytes content(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 5));
  return b;
}

Bytes zlib_deflated(const Bytes& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 6), Z_OK);
  out.resize(n);
  return out;
}

TEST(Zlib, InflatesWholeStreamsAndIgnoresTrailingBytes) {
  for (std::size_t n : {0u, 1u, 1000u, 65536u, 65537u, 300000u}) {
    SCOPED_TRACE(n);
    const auto data = content(n);
    auto z = zlib_deflated(data);
    auto r = inflate(z, UINT64_MAX);
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.problem);
    EXPECT_EQ(r.data, data);
    z.insert(z.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    r = inflate(z, UINT64_MAX);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.data, data);
  }
}

TEST(Zlib, LimitIsExactAtTheLimitAndRefusedOnePast) {
  for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
    SCOPED_TRACE(n);
    const auto data = content(n);
    const auto z = zlib_deflated(data);
    auto r = inflate(z, n);
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.problem);
    EXPECT_EQ(r.data, data);
    if (n == 0) continue;
    r = inflate(z, n - 1);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.problem, "inflated size exceeds " + std::to_string(n - 1) + " bytes");
    EXPECT_EQ(r.data, Bytes(data.begin(), data.end() - 1));
  }
  auto r = inflate(zlib_deflated({}), 0);
  EXPECT_TRUE(r.complete);
  r = inflate(zlib_deflated(content(5)), 0);
  EXPECT_EQ(r.problem, "inflated size exceeds 0 bytes");
  EXPECT_TRUE(r.data.empty());
}

TEST(Zlib, BrokenStreamsGiveTheirProblems) {
  const auto data = content(1000);
  const auto z = zlib_deflated(data);

  struct Row {
    const char* what;
    Bytes input;
    const char* problem;
  };
  Bytes bad_adler = z;
  bad_adler.back() ^= 1;
  Bytes truncated(z.begin(), z.end() - 10);
  Bytes raw(z.begin() + 2, z.end() - 4);  // deflate data without the zlib header
  // A header asking for a preset dictionary (FDICT), its dictionary id, then the data.
  Bytes dict = {0x78, 0xA0};
  dict[1] = static_cast<std::uint8_t>(dict[1] + (31 - (0x78 * 256 + 0xA0) % 31) % 31);
  dict.insert(dict.end(), {0, 0, 0, 1});
  dict.insert(dict.end(), z.begin() + 2, z.end());
  const Row rows[] = {
      {"empty", {}, "zlib stream is truncated"},
      {"truncated", truncated, "zlib stream is truncated"},
      {"bad adler-32", bad_adler, "zlib: deflate decompression error"},
      {"raw deflate", raw, "zlib: deflate decompression error"},
      {"preset dictionary", dict, "zlib: deflate decompression error: requires a dictionary"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = inflate(row.input, UINT64_MAX);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.problem, row.problem);
  }
  // The failing step's output is not kept: a short stream with a bad checksum gives nothing.
  EXPECT_TRUE(inflate(bad_adler, UINT64_MAX).data.empty());
  // A truncated stream keeps what it inflated.
  auto r = inflate(truncated, UINT64_MAX);
  EXPECT_LE(r.data.size(), data.size());
  EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin()));
}

TEST(Zlib, BombStopsAtTheLimit) {
  const Bytes zeros(64u << 20, 0);  // 64 MiB of zeros compress to about 64 KiB
  const auto z = zlib_deflated(zeros);
  auto r = inflate(z, 1u << 20);
  EXPECT_EQ(r.problem, "inflated size exceeds 1048576 bytes");
  EXPECT_EQ(r.data.size(), 1u << 20);
}

// Streams longer than the room the output grows to in place: counted first,
// then inflated into a buffer of their size, or refused without being held.
TEST(Zlib, LongStreamsAreInflatedWholeOrRefusedWithoutBeingHeld) {
  const std::size_t n = std::size_t{20} << 20;
  const auto data = content(n);
  const auto z = zlib_deflated(data);
  const Bytes truncated(z.begin(), z.end() - 1000);
  struct Row {
    const char* what;
    const Bytes* input;
    std::uint64_t limit;
    bool complete;
    const char* problem;  ///< nullptr when none
  };
  const Row rows[] = {
      {"no limit", &z, UINT64_MAX, true, nullptr},
      {"limit at the size", &z, n, true, nullptr},
      {"limit one below", &z, n - 1, false, "inflated size exceeds 20971519 bytes"},
      {"truncated", &truncated, UINT64_MAX, false, "zlib stream is truncated"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = inflate(*row.input, row.limit);
    EXPECT_EQ(r.complete, row.complete);
    EXPECT_EQ(r.exceeded, row.problem != nullptr && std::string(row.problem).find("exceeds") != std::string::npos);
    if (row.problem) {
      EXPECT_EQ(r.problem, row.problem);
      EXPECT_LE(r.data.size(), std::min<std::uint64_t>(row.limit, n));
      EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin()));
    } else {
      EXPECT_FALSE(r.problem);
      EXPECT_TRUE(r.data == data);
    }
  }
  // A truncated stream keeps everything it inflated, past the in-place room too.
  EXPECT_GT(inflate(truncated, UINT64_MAX).data.size(), std::size_t{16} << 20);
}

// One buffer inflated into again and again, its room left from longer,
// broken or refused streams before: every outcome is what a fresh
// inflation gives, and no limit is passed for room already at hand.
TEST(Zlib, InflatingIntoAReusedBufferGivesWhatAFreshInflationGives) {
  const auto long_data = content(300000);
  const auto huge_data = content(std::size_t{20} << 20);
  const auto small = zlib_deflated(content(1000));
  const auto long_z = zlib_deflated(long_data);
  const auto huge_z = zlib_deflated(huge_data);
  Bytes broken = small;
  broken.back() ^= 1;
  // Damaged halfway: what is kept of it depends on where the output room
  // ended, which must not depend on the room left from before.
  Bytes mid_data(200000);
  for (std::size_t i = 0; i < mid_data.size(); ++i) mid_data[i] = static_cast<std::uint8_t>(i % 251 + i / 50000);
  Bytes damaged = zlib_deflated(mid_data);  // a few KiB, so a fresh room starts far below 200000
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 16; ++i) damaged[i] = 0xFF;
  const Bytes truncated(long_z.begin(), long_z.end() - 100);
  struct Row {
    const char* what;
    const Bytes* input;
    std::uint64_t limit;
  };
  const Row rows[] = {
      {"long, room grows", &long_z, UINT64_MAX},
      {"short in long room", &small, UINT64_MAX},
      {"short, limit one below, in long room", &small, 999},
      {"short, limit at its size", &small, 1000},
      {"long, limit below the room left", &long_z, 200000},
      {"bad checksum", &broken, UINT64_MAX},
      {"damaged halfway, in long room", &damaged, UINT64_MAX},
      {"truncated", &truncated, UINT64_MAX},
      {"long again", &long_z, UINT64_MAX},
      {"past the in-place room", &huge_z, UINT64_MAX},
      {"past the in-place room, refused", &huge_z, (std::uint64_t{20} << 20) - 1},
      {"short after a huge one", &small, 999},
      {"limit zero", &truncated, 0},
  };
  velmox_dgn::zlib::Buffer room;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto fresh = inflate(*row.input, row.limit);
    const auto got = velmox_dgn::zlib::inflate_into(*row.input, row.limit, room);
    EXPECT_EQ(got.problem, fresh.problem);
    EXPECT_EQ(got.complete, fresh.complete);
    EXPECT_EQ(got.exceeded, fresh.exceeded);
    EXPECT_LE(room.size(), row.limit);
    EXPECT_LE(room.touched(), room.capacity());
    EXPECT_TRUE(std::ranges::equal(room.bytes(), fresh.data)) << room.size() << " vs " << fresh.data.size();
  }
}

// A fresh room is faulted in ahead of the writes, a step at a time: all
// that was written is in memory, and what was faulted in past it stays
// within a step (what is in memory, at most 64 KiB), so the peak does not
// grow with the room made.
TEST(Zlib, AFreshRoomIsFaultedInAStepAheadOfTheWrites) {
  for (std::size_t n : {0u, 1u, 5000u, 70000u, 300000u}) {
    SCOPED_TRACE(n);
    const auto data = content(n);
    velmox_dgn::zlib::Buffer room;
    const auto got = velmox_dgn::zlib::inflate_into(zlib_deflated(data), UINT64_MAX, room);
    ASSERT_TRUE(got.complete);
    EXPECT_TRUE(std::ranges::equal(room.bytes(), data));
    EXPECT_GE(room.touched(), n);
    EXPECT_LE(room.touched(), room.capacity());
    EXPECT_LE(room.touched(), std::max({std::size_t{4096}, 2 * n, n + (std::size_t{64} << 10)}) + 1024);
  }
}

// zlib framing around raw deflate data made against a preset window of
// `window` without saying so: a reader that starts from an empty window
// finds references before the start of the data.
Bytes zlib_framed_against_window(const Bytes& window, const Bytes& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  EXPECT_EQ(deflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data() + 2;
  z.avail_out = static_cast<uInt>(out.size() - 2);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(2 + z.total_out);
  deflateEnd(&z);
  out[0] = 0x78;
  out[1] = 0x9C;
  const uLong sum = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(sum >> (8 * k)));
  return out;
}

// Streams inflated one after another on one thread, each after streams
// that stopped anywhere (done, refused at the limit, broken, inflated in
// many steps so that a window was kept): each outcome is the one a thread
// that never inflated anything gives.
TEST(Zlib, EachStreamStartsAfreshWhateverTheOneBeforeLeft) {
  const Bytes zeros(100000, 0);
  const auto many_steps = zlib_deflated(zeros);  // far past its first room: inflated in steps
  const auto small = zlib_deflated(content(1000));
  const auto long_z = zlib_deflated(content(300000));
  Bytes broken = long_z;
  for (std::size_t i = broken.size() / 2; i < broken.size() / 2 + 16; ++i) broken[i] = 0xFF;
  const auto huge_z = zlib_deflated(Bytes(std::size_t{20} << 20, 7));
  // Its back references reach into a window of zeros it never wrote.
  const auto far_back = zlib_framed_against_window(Bytes(32768, 0), Bytes(5000, 0));
  struct Row {
    const char* what;
    const Bytes* input;
    std::uint64_t limit;
  };
  const Row rows[] = {
      {"many steps", &many_steps, UINT64_MAX},
      {"reference before the start, after a window of zeros", &far_back, UINT64_MAX},
      {"many steps, refused midway", &many_steps, 50000},
      {"reference before the start, after a refusal", &far_back, UINT64_MAX},
      {"short", &small, UINT64_MAX},
      {"damaged midway", &broken, UINT64_MAX},
      {"short after damage", &small, UINT64_MAX},
      {"past the in-place room, refused", &huge_z, (std::uint64_t{20} << 20) - 1},
      {"long after a refusal past the in-place room", &long_z, UINT64_MAX},
      {"many steps again", &many_steps, UINT64_MAX},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    velmox_dgn::zlib::Inflated fresh;
    std::thread([&] { fresh = inflate(*row.input, row.limit); }).join();
    const auto got = inflate(*row.input, row.limit);
    EXPECT_EQ(got.problem, fresh.problem);
    EXPECT_EQ(got.complete, fresh.complete);
    EXPECT_EQ(got.exceeded, fresh.exceeded);
    EXPECT_TRUE(got.data == fresh.data) << got.data.size() << " vs " << fresh.data.size();
  }
  // The stream that reaches before its start is refused, not read from a
  // window left over.
  const auto r = inflate(far_back, UINT64_MAX);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.problem, "zlib: deflate decompression error");
}

}  // namespace

namespace {

Bytes zlib_random_bytes(std::size_t n, std::uint64_t seed) {
  Bytes b(n);
  for (auto& c : b) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<std::uint8_t>(seed >> 56);
  }
  return b;
}

}  // namespace

// The check value after the data is verified over every length around the
// steps the sum is made in, for bytes of every value (all 0xFF gives the
// largest sums), in streams inflated in one step or in several.
TEST(Zlib, CheckValueOfEveryLengthIsVerified) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 700; ++n) lengths.push_back(n);
  for (std::size_t n : {4095, 4096, 4097, 5551, 5552, 5553, 65535, 65536, 65537, 300001}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    for (int fill = 0; fill < 3; ++fill) {
      const Bytes data = fill == 0 ? zlib_random_bytes(n, n) : Bytes(n, fill == 1 ? 0xFF : 0x00);
      const Bytes z = zlib_deflated(data);
      auto r = inflate(z, UINT64_MAX);
      ASSERT_TRUE(r.complete) << n << " fill " << fill;
      ASSERT_EQ(r.data, data) << n << " fill " << fill;
      for (std::size_t at = 1; at <= 4; ++at) {
        Bytes bad = z;
        bad[bad.size() - at] ^= 0x10;
        r = inflate(bad, UINT64_MAX);
        ASSERT_FALSE(r.complete) << n << " fill " << fill << " byte " << at;
        ASSERT_EQ(r.problem, "zlib: deflate decompression error") << n << " fill " << fill << " byte " << at;
      }
    }
  }
}

// Headers as zlib reads them, and a check value cut short: the stream is
// truncated, with all its data kept.
TEST(Zlib, HeadersAndCheckValuesCutShort) {
  const Bytes data = zlib_random_bytes(3000, 7);
  const Bytes z = zlib_deflated(data);
  const auto with_header = [&](std::uint8_t cmf, std::uint8_t flg) {
    Bytes b = z;
    b[0] = cmf;
    b[1] = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    return b;
  };
  struct Row {
    const char* what;
    Bytes input;
    const char* problem;  ///< nullptr: complete
  };
  const Row rows[] = {
      {"smallest window", with_header(0x08, 0x00), nullptr},
      {"largest window", with_header(0x78, 0x00), nullptr},
      {"compression level bits", with_header(0x78, 0xC0), nullptr},
      {"window past 32 KiB", with_header(0x88, 0x00), "zlib: deflate decompression error"},
      {"method 7", with_header(0x77, 0x00), "zlib: deflate decompression error"},
      {"header check", [&] { Bytes b = z; b[1] ^= 1; return b; }(), "zlib: deflate decompression error"},
      {"one byte", Bytes(z.begin(), z.begin() + 1), "zlib stream is truncated"},
      {"dictionary id cut short", Bytes{0x78, 0xBB, 0, 0, 0}, "zlib stream is truncated"},
      {"dictionary id", Bytes{0x78, 0xBB, 0, 0, 0, 1}, "zlib: deflate decompression error: requires a dictionary"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = inflate(row.input, UINT64_MAX);
    EXPECT_EQ(r.complete, row.problem == nullptr);
    if (row.problem) {
      EXPECT_EQ(r.problem, row.problem);
      EXPECT_TRUE(r.data.empty());
    } else {
      EXPECT_EQ(r.data, data);
    }
  }
  for (std::size_t cut = 1; cut <= 4; ++cut) {
    SCOPED_TRACE(cut);
    auto r = inflate(Bytes(z.begin(), z.end() - static_cast<std::ptrdiff_t>(cut)), UINT64_MAX);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.problem, "zlib stream is truncated");
    EXPECT_EQ(r.data, data);
  }
}

// The one-pass inflation and the step-by-step one agree, bytes and outcome,
// on whole, cut, damaged and bounded streams, into a fresh room and into
// one left from the streams before.
TEST(Zlib, OneCallAndStepByStepInflationAgree) {
  const Bytes data = zlib_random_bytes(20000, 3);
  Bytes compressible(150000);
  for (std::size_t i = 0; i < compressible.size(); ++i) compressible[i] = static_cast<std::uint8_t>(i % 97 + i / 9000);
  const Bytes z = zlib_deflated(data);
  const Bytes big = zlib_deflated(compressible);  // far past its first room: grown in several steps
  const auto cut = [](const Bytes& b, std::size_t keep) { return Bytes(b.begin(), b.begin() + keep); };
  Bytes bad_check = z;
  bad_check.back() ^= 1;
  Bytes bad_block = {0x78, 0x01, 0x07};  // a last block of the reserved type
  Bytes dict = {0x78, 0xBB, 0, 0, 0, 1};
  dict.insert(dict.end(), z.begin() + 2, z.end());
  Bytes trailing = z;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  Bytes damaged = big;
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 8; ++i) damaged[i] ^= 0x5A;
  // A dynamic-code stream of about twelve times its size, as real pages
  // inflate: past the room a fresh buffer first takes for eight times.
  Bytes twelve_data(60000);
  for (std::size_t i = 0; i < twelve_data.size(); ++i)
    twelve_data[i] = static_cast<std::uint8_t>(i % 60 < 3 ? i * 31 % 251 : i % 7);
  const Bytes twelve = zlib_deflated(twelve_data);
  EXPECT_GT(twelve_data.size(), 4096 + 8 * twelve.size());
  EXPECT_EQ((twelve[2] >> 1) & 3, 2);
  struct Row {
    const char* what;
    Bytes input;
    std::uint64_t limit;
  };
  const Row rows[] = {
      {"whole", z, UINT64_MAX},
      {"empty data", zlib_deflated({}), UINT64_MAX},
      {"larger than the first room", big, UINT64_MAX},
      {"cut after the header", cut(z, 2), UINT64_MAX},
      {"cut in the data", cut(z, z.size() / 2), UINT64_MAX},
      {"cut in the check value", cut(z, z.size() - 2), UINT64_MAX},
      {"large, cut in the data", cut(big, big.size() / 3), UINT64_MAX},
      {"bad check value", bad_check, UINT64_MAX},
      {"bad block", bad_block, UINT64_MAX},
      {"damaged midway", damaged, UINT64_MAX},
      {"dictionary", dict, UINT64_MAX},
      {"trailing bytes", trailing, UINT64_MAX},
      {"limit at the size", z, data.size()},
      {"limit one under", z, data.size() - 1},
      {"large, limit at the size", big, compressible.size()},
      {"large, limit one under", big, compressible.size() - 1},
      {"twelve times its size", twelve, UINT64_MAX},
      {"twelve times its size, limit at the size", twelve, twelve_data.size()},
      {"twelve times its size, limit one under", twelve, twelve_data.size() - 1},
      {"limit zero", z, 0},
  };
  velmox_dgn::zlib::Buffer kept, kept_by_steps;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    velmox_dgn::zlib::Buffer fresh, fresh_by_steps;
    const auto a = velmox_dgn::zlib::inflate_into(row.input, row.limit, fresh);
    const auto b = velmox_dgn::zlib::inflate_into_by_steps(row.input, row.limit, fresh_by_steps);
    const auto c = velmox_dgn::zlib::inflate_into(row.input, row.limit, kept);
    const auto d = velmox_dgn::zlib::inflate_into_by_steps(row.input, row.limit, kept_by_steps);
    for (const auto* o : {&a, &c, &d}) {
      EXPECT_EQ(o->problem, b.problem);
      EXPECT_EQ(o->complete, b.complete);
      EXPECT_EQ(o->exceeded, b.exceeded);
    }
    EXPECT_TRUE(std::ranges::equal(fresh.bytes(), fresh_by_steps.bytes()));
    EXPECT_TRUE(std::ranges::equal(kept.bytes(), fresh_by_steps.bytes()));
    EXPECT_TRUE(std::ranges::equal(kept_by_steps.bytes(), fresh_by_steps.bytes()));
  }
}

namespace {

// Deflate data written bit by bit, as a test needs it crafted.
class DeflateBits {
 public:
  void put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bit((v >> i) & 1u);
  }
  // A Huffman code, first bit highest.
  void code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) bit((c >> i) & 1u);
  }
  void fixed_symbol(unsigned s) {
    if (s < 144) code(0x30 + s, 8);
    else if (s < 256) code(0x190 + s - 144, 9);
    else if (s < 280) code(s - 256, 7);
    else code(0xC0 + s - 280, 8);
  }
  // A stored block of `n` bytes, written whole.
  void stored(bool last, std::size_t n) {
    put(last, 1);
    put(0, 2);
    if (used_ != 0) bytes_.push_back(acc_), acc_ = 0, used_ = 0;
    for (unsigned v : {unsigned(n), unsigned(~n)}) bytes_.push_back(v & 0xFF), bytes_.push_back((v >> 8) & 0xFF);
    for (std::size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(i * 7));
  }
  // The header of a dynamic block with these code lengths, the code-length
  // code giving lengths 0 to 15 four bits each (16 to 18 `pre` if set),
  // with the length and distance counts written as given.
  void dynamic(bool last, const std::vector<int>& lens, unsigned nlit, unsigned ndist,
                                     const std::vector<std::uint8_t>& pre = {}) {
    put(last, 1);
    put(2, 2);
    put(nlit - 257, 5);
    put(ndist - 1, 5);
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<std::uint8_t> pl(19, 0);
    for (int i = 0; i < 16; ++i) pl[i] = 4;
    if (!pre.empty()) pl = pre;
    put(15, 4);
    for (int i = 0; i < 19; ++i) put(pl[kOrder[i]], 3);
    const auto pc = canonical(std::vector<int>(pl.begin(), pl.end()));
    for (int l : lens) code(pc[l], pl[l]);
  }
  Bytes done() {
    Bytes b = bytes_;
    if (used_ != 0) b.push_back(acc_);
    return b;
  }
  static std::vector<std::uint32_t> canonical(const std::vector<int>& lens) {
    std::vector<int> count(16, 0);
    for (int l : lens) count[l]++;
    count[0] = 0;
    std::vector<std::uint32_t> next(16, 0), codes(lens.size(), 0);
    std::uint32_t c = 0;
    for (int b = 1; b < 16; ++b) next[b] = c = (c + count[b - 1]) << 1;
    for (std::size_t i = 0; i < lens.size(); ++i)
      if (lens[i] != 0) codes[i] = next[lens[i]]++;
    return codes;
  }

 private:
  void bit(std::uint32_t b) {
    acc_ = static_cast<std::uint8_t>(acc_ | b << used_);
    if (++used_ == 8) bytes_.push_back(acc_), acc_ = 0, used_ = 0;
  }
  Bytes bytes_;
  std::uint8_t acc_ = 0;
  int used_ = 0;
};

// What a reader that takes more than zlib makes of raw deflate data, if
// anything, and how many of its bytes it read: libdeflate, which takes
// what zlib refuses in several places, and so frames crafted data with a
// check value that fits it: a reader must then refuse the data for what
// it holds, not for its check value.
struct Taken {
  Bytes out;
  std::size_t used = 0;
};
std::optional<Taken> libdeflate_raw(const Bytes& raw) {
  // One room for every call: zeroing 1 MiB each time costs the sanitizer
  // build more than the rest of the tests that frame data here.
  static thread_local std::unique_ptr<std::uint8_t[]> room(new std::uint8_t[std::size_t{1} << 20]);
  auto* d = libdeflate_alloc_decompressor();
  Taken t;
  std::size_t got = 0;
  const auto rc = libdeflate_deflate_decompress_ex(d, raw.data(), raw.size(), room.get(), std::size_t{1} << 20, &t.used, &got);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS) return std::nullopt;
  t.out.assign(room.get(), room.get() + got);
  return t;
}

// Raw deflate data framed as a zlib stream: where libdeflate takes it, as
// far as it reads, with the check value of what it inflates it to.
Bytes zlib_framed(const Bytes& raw) {
  Bytes z = {0x78, 0x01};
  const auto taken = libdeflate_raw(raw);
  const Bytes& out = taken ? taken->out : Bytes{};
  z.insert(z.end(), raw.begin(), taken ? raw.begin() + static_cast<std::ptrdiff_t>(taken->used) : raw.end());
  const uLong sum = adler32(adler32(0, nullptr, 0), out.data(), static_cast<uInt>(out.size()));
  for (int k = 3; k >= 0; --k) z.push_back(static_cast<std::uint8_t>(sum >> (8 * k)));
  return z;
}

void expect_paths_agree(const Bytes& z, std::uint64_t limit) {
  velmox_dgn::zlib::Buffer one, steps, either;
  const auto a = velmox_dgn::zlib::inflate_into(z, limit, one);
  const auto b = velmox_dgn::zlib::inflate_into_by_steps(z, limit, steps);
  const auto c = velmox_dgn::zlib::inflate_into(z, limit, either);
  for (const auto* o : {&a, &c}) {
    EXPECT_EQ(o->problem, b.problem);
    EXPECT_EQ(o->complete, b.complete);
    EXPECT_EQ(o->exceeded, b.exceeded);
  }
  EXPECT_TRUE(std::ranges::equal(one.bytes(), steps.bytes())) << one.size() << " vs " << steps.size();
  EXPECT_TRUE(std::ranges::equal(either.bytes(), steps.bytes())) << either.size() << " vs " << steps.size();
}

// Inflates `z` step by step into `steps`, and at once into `kept`, a room
// reused from row to row: the same outcome and the same bytes. Returns the
// outcome of the steps.
auto expect_reused_room_agrees(const Bytes& z, std::uint64_t limit, velmox_dgn::zlib::Buffer& kept,
                               velmox_dgn::zlib::Buffer& steps) {
  const auto b = velmox_dgn::zlib::inflate_into_by_steps(z, limit, steps);
  const auto c = velmox_dgn::zlib::inflate_into(z, limit, kept);
  EXPECT_EQ(c.problem, b.problem);
  EXPECT_EQ(c.complete, b.complete);
  EXPECT_EQ(c.exceeded, b.exceeded);
  EXPECT_TRUE(std::ranges::equal(kept.bytes(), steps.bytes()));
  return b;
}

}  // namespace

// Deflate data that libdeflate inflates and zlib refuses, or takes in a
// form near those: each is read as zlib reads it. `lenient`
// rows are ones libdeflate takes and zlib refuses.
TEST(Zlib, DataOnlyLibdeflateTakesIsReadAsZlibReadsIt) {
  struct Row {
    const char* what;
    Bytes raw;
    bool lenient;
  };
  std::vector<Row> rows;
  // `tail` literals after the symbol: the check meets it with that much
  // data still to come, or near the end of the data.
  const auto fixed_with = [](unsigned sym, int dist_code, int tail = 0) {
    DeflateBits b;
    b.stored(false, 40000);
    b.put(1, 1);
    b.put(1, 2);
    b.fixed_symbol('A');
    b.fixed_symbol(sym);
    if (sym > 256) b.code(static_cast<std::uint32_t>(dist_code), 5), b.put(0, 13);
    for (int i = 0; i < tail; ++i) b.fixed_symbol('B');
    b.fixed_symbol(256);
    return b.done();
  };
  for (const int tail : {0, 64}) {
    const bool far = tail != 0;
    rows.push_back({far ? "fixed block, length symbol 286, then literals" : "fixed block, length symbol 286",
                    fixed_with(286, 0, tail), true});
    rows.push_back({far ? "fixed block, length symbol 287, then literals" : "fixed block, length symbol 287",
                    fixed_with(287, 0, tail), true});
    rows.push_back({far ? "fixed block, distance symbol 30, then literals" : "fixed block, distance symbol 30",
                    fixed_with(257, 30, tail), true});
    rows.push_back({far ? "fixed block, distance symbol 31, then literals" : "fixed block, distance symbol 31",
                    fixed_with(257, 31, tail), true});
    rows.push_back({far ? "fixed block, plain, then literals" : "fixed block, plain", fixed_with(257, 29, tail), false});
  }
  {
    // zlib's own dynamic blocks, flushed, then a last fixed block that
    // reads distance symbol 30: found only by reading the blocks before.
    Bytes data(70000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i % 13) * (i / 700) + (i % 5));
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes raw(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    raw.resize(z.total_out);
    deflateEnd(&z);
    for (int dist_code : {29, 30}) {
      DeflateBits b;
      b.put(1, 1);
      b.put(1, 2);
      b.fixed_symbol(257);
      b.code(static_cast<std::uint32_t>(dist_code), 5);
      b.put(0, 13);
      b.fixed_symbol(256);
      Bytes r = raw;
      const Bytes tail = b.done();
      r.insert(r.end(), tail.begin(), tail.end());
      rows.push_back({dist_code == 30 ? "zlib's blocks, then a last fixed block with distance symbol 30"
                                      : "zlib's blocks, then a last fixed block",
                      r, dist_code == 30});
    }
  }
  // A dynamic block of 'A' and the end, with nlit and ndist codes.
  const auto two_codes = [](unsigned nlit, unsigned ndist, bool last) {
    std::vector<int> lens(nlit + ndist, 0);
    lens['A'] = 1;
    lens[256] = 1;
    lens[nlit] = 1;
    lens[nlit + 1] = 1;
    DeflateBits b;
    b.dynamic(last, lens, nlit, ndist);
    b.code(0, 1);
    b.code(1, 1);
    return b;
  };
  rows.push_back({"287 length codes", two_codes(287, 2, true).done(), true});
  rows.push_back({"288 length codes", two_codes(288, 2, true).done(), true});
  rows.push_back({"31 distance codes", two_codes(257, 31, true).done(), true});
  rows.push_back({"32 distance codes", two_codes(257, 32, true).done(), true});
  rows.push_back({"286 length and 30 distance codes", two_codes(286, 30, true).done(), false});
  {
    DeflateBits b = two_codes(288, 2, false);  // then a last block after it
    b.stored(true, 10);
    rows.push_back({"288 length codes, not the last block", b.done(), true});
    DeflateBits c = two_codes(257, 2, false);
    c.stored(true, 10);
    rows.push_back({"a dynamic block, then a stored one", c.done(), false});
  }
  // One distance code of one bit: zlib takes it, but not the other bit.
  const auto one_distance = [](std::uint32_t dist_bit, bool last_first) {
    std::vector<int> lens(258 + 1, 0);
    lens['A'] = 2;
    lens[256] = 2;
    lens[257] = 1;
    lens[258] = 1;  // the one distance code
    const auto c = DeflateBits::canonical(std::vector<int>(lens.begin(), lens.begin() + 258));
    DeflateBits b;
    b.dynamic(last_first, lens, 258, 1);
    b.code(c['A'], 2);
    b.code(c[257], 1);
    b.code(dist_bit, 1);
    b.code(c[256], 2);
    if (!last_first) b.stored(true, 3);
    return b.done();
  };
  rows.push_back({"one distance code, the missing one read", one_distance(1, true), true});
  rows.push_back({"one distance code, read", one_distance(0, true), false});
  rows.push_back({"one distance code, not the last block", one_distance(0, false), false});
  {
    // Zeros repeated past the last length.
    std::vector<std::uint8_t> pre(19, 0);
    pre[0] = pre[1] = pre[2] = pre[18] = 2;
    const auto pc = DeflateBits::canonical(std::vector<int>(pre.begin(), pre.end()));
    DeflateBits b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(0, 5);
    b.put(0, 5);
    b.put(15, 4);
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; ++i) b.put(pre[kOrder[i]], 3);
    b.code(pc[18], 2), b.put(54, 7);  // 65 zeros
    b.code(pc[1], 2);                 // 'A'
    b.code(pc[18], 2), b.put(127, 7);
    b.code(pc[18], 2), b.put(41, 7);  // zeros to 255
    b.code(pc[1], 2);                 // the end
    b.code(pc[18], 2), b.put(127, 7);  // past the one distance length
    b.code(0, 1);
    b.code(1, 1);
    rows.push_back({"zeros repeated past the last length", b.done(), true});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(libdeflate_raw(row.raw).has_value());
    const Bytes z = zlib_framed(row.raw);
    velmox_dgn::zlib::Buffer steps;
    const auto zlib_says = velmox_dgn::zlib::inflate_into_by_steps(z, UINT64_MAX, steps);
    EXPECT_EQ(zlib_says.complete, !row.lenient);
    expect_paths_agree(z, UINT64_MAX);
  }
}

// Streams damaged at random, their check value made to fit what libdeflate
// inflates them to where it takes them: read as zlib reads them.
TEST(Zlib, DamagedStreamsAreReadAsZlibReadsThem) {
  Bytes mixed(60000);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>((i % 13) * (i / 700) + (i % 5));
  const Bytes z = zlib_deflated(mixed);
  const Bytes raw(z.begin() + 2, z.end() - 4);
  std::uint64_t seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  int taken = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes d = raw;
    const int flips = 1 + static_cast<int>(next() % 3);
    for (int k = 0; k < flips; ++k) d[next() % d.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    if (libdeflate_raw(d)) ++taken;
    SCOPED_TRACE(round);
    expect_paths_agree(zlib_framed(d), UINT64_MAX);
  }
  // Enough of them are taken by libdeflate to try the check on.
  EXPECT_GT(taken, 100);
}

namespace {

// `data` deflated by zlib at `level` with `strategy`, in one go or in
// pieces of `flush_every` bytes, each ended by `flush`.
Bytes zlib_deflate(const Bytes& data, int level, int strategy, std::size_t flush_every, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 + data.size() / 8);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  do {
    const std::size_t n = flush_every == 0 ? data.size() - at : std::min(flush_every, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    EXPECT_NE(deflate(&z, at == data.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
  } while (at < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `data` deflated with the fixed codes only, in one block or, with
// `flush_every`, in blocks of that many bytes, each ended by `flush`
// (Z_FULL_FLUSH puts an empty stored block after each).
Bytes zlib_fixed(const Bytes& data, std::size_t flush_every = 0, int flush = Z_BLOCK) {
  return zlib_deflate(data, 6, Z_FIXED, flush_every, flush);
}

// Fixed-code data as crafted: a last fixed block of `lits` literals, then
// the length symbol `sym` with distance symbol `dist_code` (no extra bits
// set), when `sym` is given, then the end of the block.
Bytes fixed_raw(const std::string& lits, unsigned sym = 0, std::uint32_t dist_code = 0) {
  DeflateBits b;
  b.put(1, 1);
  b.put(1, 2);
  for (const char c : lits) b.fixed_symbol(static_cast<unsigned char>(c));
  if (sym != 0) {
    b.fixed_symbol(sym);
    if (sym >= 265 && sym < 285) b.put(0, static_cast<int>((sym - 261) / 4));
    b.code(dist_code, 5);
    if (dist_code >= 4 && dist_code < 30) b.put(0, static_cast<int>((dist_code - 2) / 2));
  }
  b.fixed_symbol(256);
  return b.done();
}

}  // namespace

// Data of the fixed codes: whole, repeated at every short distance and far
// back, in many blocks, followed by blocks of other kinds, with reserved
// symbols, distances before the start, cut, damaged, or bounded at and
// just under its size. Each is read as zlib reads it, into a fresh room
// and into one left from the streams before; the one pass takes exactly
// the ones that zlib inflates whole within the limit.
TEST(Zlib, FixedCodeDataIsReadAsZlibReadsIt) {
  Bytes periods;  // runs of every period up to 9, then far repeats
  for (std::size_t period = 1; period <= 9; ++period)
    for (std::size_t i = 0; i < 700; ++i) periods.push_back(static_cast<std::uint8_t>('a' + i % period));
  const Bytes text = content(3000);
  for (int k = 0; k < 4; ++k) periods.insert(periods.end(), text.begin(), text.end());
  Bytes long_run(70000, 0x20);  // past the first room: the room grows in the middle of copies
  for (std::size_t i = 0; i < long_run.size(); i += 997) long_run[i] = static_cast<std::uint8_t>(i);
  const Bytes z = zlib_fixed(periods);
  const Bytes many = zlib_fixed(periods, 1000);
  const Bytes flushed = zlib_fixed(periods, 1000, Z_FULL_FLUSH);
  const Bytes big = zlib_fixed(long_run);
  const auto cut = [](const Bytes& b, std::size_t keep) { return Bytes(b.begin(), b.begin() + keep); };
  Bytes bad_check = z;
  bad_check.back() ^= 1;
  Bytes trailing = z;
  trailing.insert(trailing.end(), {9, 9, 9});
  // A fixed block, then one of another kind.
  const auto then = [](const std::string& kind) {
    DeflateBits b;
    b.put(0, 1);
    b.put(1, 2);
    for (const char c : std::string("abcabcabc")) b.fixed_symbol(static_cast<unsigned char>(c));
    b.fixed_symbol(256);
    if (kind == "stored") {
      b.stored(true, 300);
    } else if (kind == "reserved") {
      b.put(1, 1);
      b.put(3, 2);
    } else {
      std::vector<int> lens(257 + 2, 0);
      lens['A'] = 1;
      lens[256] = 1;
      lens[257] = lens[258] = 1;
      b.dynamic(true, lens, 257, 2);
      b.code(0, 1);
      b.code(1, 1);
    }
    return zlib_framed(b.done());
  };
  struct Row {
    const char* what;
    Bytes input;
    std::uint64_t limit;
    bool one_pass;  // the one pass takes it: zlib inflates it whole within the limit
  };
  const Row rows[] = {
      {"whole", z, UINT64_MAX, true},
      {"in many blocks", many, UINT64_MAX, true},
      {"in many blocks, empty stored blocks between", flushed, UINT64_MAX, true},
      {"past the first room", big, UINT64_MAX, true},
      {"trailing bytes", trailing, UINT64_MAX, true},
      {"bad check value", bad_check, UINT64_MAX, false},
      {"cut after the first data byte", cut(z, 3), UINT64_MAX, false},
      {"cut in the data", cut(z, z.size() / 2), UINT64_MAX, false},
      {"cut at the check value", cut(z, z.size() - 4), UINT64_MAX, false},
      {"cut in the check value", cut(z, z.size() - 1), UINT64_MAX, false},
      {"many blocks, cut between them", cut(many, many.size() / 3), UINT64_MAX, false},
      {"limit at the size", z, periods.size(), true},
      {"limit one under", z, periods.size() - 1, false},
      {"past the first room, limit at the size", big, long_run.size(), true},
      {"past the first room, limit one under", big, long_run.size() - 1, false},
      {"past the first room, limit within a copy", big, long_run.size() - 100, false},
      {"limit zero", z, 0, false},
      {"then a stored block", then("stored"), UINT64_MAX, true},
      {"then a dynamic block", then("dynamic"), UINT64_MAX, true},
      {"then a block of the reserved kind", then("reserved"), UINT64_MAX, false},
      {"length symbol 285", zlib_framed(fixed_raw("ab", 285, 1)), UINT64_MAX, true},
      {"length symbol 286", zlib_framed(fixed_raw("ab", 286, 1)), UINT64_MAX, false},
      {"length symbol 287", zlib_framed(fixed_raw("ab", 287, 1)), UINT64_MAX, false},
      {"distance symbol 30", zlib_framed(fixed_raw("ab", 257, 30)), UINT64_MAX, false},
      {"distance symbol 31", zlib_framed(fixed_raw("ab", 257, 31)), UINT64_MAX, false},
      {"distance one past the start", zlib_framed(fixed_raw("ab", 257, 2)), UINT64_MAX, false},
      {"distance at the start", zlib_framed(fixed_raw("ab", 257, 1)), UINT64_MAX, true},
      {"a copy before any literal", zlib_framed(fixed_raw("", 257, 0)), UINT64_MAX, false},
      {"no symbols", zlib_framed(fixed_raw("")), UINT64_MAX, true},
  };
  velmox_dgn::zlib::Buffer kept;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    expect_paths_agree(row.input, row.limit);
    velmox_dgn::zlib::Buffer steps;
    expect_reused_room_agrees(row.input, row.limit, kept, steps);
    velmox_dgn::zlib::Buffer one_pass;
    EXPECT_EQ(velmox_dgn::zlib::inflate_into_one_pass(row.input, row.limit, one_pass), row.one_pass);
    if (row.one_pass) {
      EXPECT_TRUE(std::ranges::equal(one_pass.bytes(), steps.bytes()));
    }
  }
  // The streams the rows are made from are whole and inflate to their data.
  for (const auto& [input, data] : {std::pair{z, periods}, std::pair{many, periods}, std::pair{big, long_run}}) {
    velmox_dgn::zlib::Buffer out;
    EXPECT_TRUE(velmox_dgn::zlib::inflate_into(input, UINT64_MAX, out).complete);
    EXPECT_TRUE(std::ranges::equal(out.bytes(), data));
  }
}

// Fixed-code streams damaged at random, their check value made to fit what
// libdeflate inflates them to where it takes them: read as zlib reads them.
TEST(Zlib, DamagedFixedCodeStreamsAreReadAsZlibReadsThem) {
  Bytes mixed(20000);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>((i % 7) * (i / 900) + (i % 3));
  const Bytes z = zlib_fixed(mixed, 5000);  // blocks of 5000 bytes
  const Bytes raw(z.begin() + 2, z.end() - 4);
  std::uint64_t seed = 777;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  int complete = 0;
  for (int round = 0; round < 2000; ++round) {
    Bytes d = raw;
    const int flips = 1 + static_cast<int>(next() % 3);
    for (int k = 0; k < flips; ++k) d[next() % d.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    SCOPED_TRACE(round);
    const Bytes framed = zlib_framed(d);
    velmox_dgn::zlib::Buffer steps;
    if (velmox_dgn::zlib::inflate_into_by_steps(framed, UINT64_MAX, steps).complete) ++complete;
    expect_paths_agree(framed, UINT64_MAX);
  }
  // Enough of them inflate whole to compare the bytes of.
  EXPECT_GT(complete, 100);
}

namespace {

// `data` deflated at `level` with its own codes (dynamic blocks where they
// pay), in one go or in pieces of `flush_every` bytes, each ended by
// `flush` (Z_SYNC_FLUSH puts an empty stored block after each).
Bytes zlib_level(const Bytes& data, int level, std::size_t flush_every = 0, int flush = Z_BLOCK) {
  return zlib_deflate(data, level, Z_DEFAULT_STRATEGY, flush_every, flush);
}

// A last dynamic block of the literals 'A' and 'B' and the end (codes of
// one, two and two bits), two distance codes of one bit, then `symbols`:
// the literal or length symbols given, a length followed by distance
// symbol 0 or 1 (no extra bits).
Bytes dynamic_raw(const std::vector<unsigned>& symbols, unsigned dist_code = 0) {
  std::vector<int> lens(258 + 2, 0);
  lens['A'] = 2;
  lens['B'] = 2;
  lens[256] = 2;
  lens[257] = 2;  // a copy of 3
  lens[258] = lens[259] = 1;
  const auto c = DeflateBits::canonical(std::vector<int>(lens.begin(), lens.begin() + 258));
  DeflateBits b;
  b.dynamic(true, lens, 258, 2);
  for (const unsigned s : symbols) {
    b.code(c[s], 2);
    if (s == 257) b.code(dist_code, 1);
  }
  b.code(c[256], 2);
  return b.done();
}

}  // namespace

// Data of zlib's own dynamic codes: at several levels, in many blocks, with codes
// of up to 15 bits, mixed with fixed-code blocks, followed by stored blocks,
// with codes zlib refuses or reads as incomplete, distances before the
// start, cut, or bounded at and just under its size. Each is read as zlib
// reads it, into a fresh room and into one left from the streams before,
// and the ones zlib inflates whole are inflated whole.
TEST(Zlib, DynamicCodeDataIsReadAsZlibReadsIt) {
  Bytes mixed(90000);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>((i % 13) * (i / 700) + (i % 5));
  // Bytes of very uneven counts: most of one value, a few of every other,
  // which gives literal codes of up to 15 bits.
  Bytes skewed(120000);
  std::uint64_t seed = 99;
  for (auto& b : skewed) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const unsigned r = static_cast<unsigned>(seed >> 40);
    b = static_cast<std::uint8_t>(std::countr_zero(r | 0x8000u) < 12 ? std::countr_zero(r | 0x8000u) : r >> 16);
  }
  const Bytes z6 = zlib_level(mixed, 6);
  const Bytes z1 = zlib_level(mixed, 1);
  const Bytes z9 = zlib_level(skewed, 9);
  const Bytes blocks = zlib_level(mixed, 6, 7000);
  const Bytes synced = zlib_level(mixed, 6, 7000, Z_SYNC_FLUSH);
  // Dynamic blocks, then fixed ones, then dynamic ones again.
  Bytes kinds;
  {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    kinds.resize(deflateBound(&z, static_cast<uLong>(mixed.size())) + 256);
    z.next_out = kinds.data();
    z.avail_out = static_cast<uInt>(kinds.size());
    for (int part = 0; part < 3; ++part) {
      if (part != 0) {
        EXPECT_EQ(deflateParams(&z, 6, part == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY), Z_OK);
      }
      z.next_in = mixed.data() + part * 30000;
      z.avail_in = 30000;
      EXPECT_NE(deflate(&z, part == 2 ? Z_FINISH : Z_BLOCK), Z_STREAM_ERROR);
    }
    kinds.resize(z.total_out);
    deflateEnd(&z);
  }
  const auto cut = [](const Bytes& b, std::size_t keep) { return Bytes(b.begin(), b.begin() + keep); };
  Bytes bad_check = z6;
  bad_check.back() ^= 1;
  Bytes trailing = z6;
  trailing.insert(trailing.end(), {7, 7, 7, 7});
  // The header of a dynamic block whose codes zlib refuses or reads as
  // incomplete, with 'A' and the end after it where there are codes.
  const auto codes = [](const std::string& how) {
    std::vector<int> lens(257 + 3, 0);  // three distance codes
    lens['A'] = 1;
    lens[256] = 1;
    lens[257] = lens[258] = 1;
    if (how == "no end code") lens[256] = 0, lens['B'] = 1;
    if (how == "incomplete literal code") lens[256] = 2;
    if (how == "over-subscribed literal code") lens['B'] = 1;
    if (how == "one distance code") lens[258] = 0;
    if (how == "no distance code") lens[257] = lens[258] = 0;
    if (how == "over-subscribed distance code") lens[259] = 1;
    DeflateBits b;
    b.dynamic(true, lens, 257, 3);
    b.code(0, 1);
    b.code(1, lens[256] == 2 ? 2 : 1);
    return zlib_framed(b.done());
  };
  struct Row {
    const char* what;
    Bytes input;
    std::uint64_t limit;
    bool whole;  // zlib inflates it whole within the limit
  };
  const Row rows[] = {
      {"level 6", z6, UINT64_MAX, true},
      {"level 1, mostly literals", z1, UINT64_MAX, true},
      {"level 9, codes up to 15 bits", z9, UINT64_MAX, true},
      {"in many blocks", blocks, UINT64_MAX, true},
      {"in many blocks, empty stored blocks between", synced, UINT64_MAX, true},
      {"dynamic, fixed, then dynamic blocks", kinds, UINT64_MAX, true},
      {"trailing bytes", trailing, UINT64_MAX, true},
      {"bad check value", bad_check, UINT64_MAX, false},
      {"cut in the block header", cut(z6, 8), UINT64_MAX, false},
      {"cut in the data", cut(z6, z6.size() / 2), UINT64_MAX, false},
      {"cut at the check value", cut(z6, z6.size() - 4), UINT64_MAX, false},
      {"cut in the check value", cut(z6, z6.size() - 2), UINT64_MAX, false},
      {"many blocks, cut between them", cut(blocks, blocks.size() / 3), UINT64_MAX, false},
      {"limit at the size", z6, mixed.size(), true},
      {"limit one under", z6, mixed.size() - 1, false},
      {"limit within the first room", z9, 5000, false},
      {"limit zero", z6, 0, false},
      {"crafted, plain", zlib_framed(dynamic_raw({'A', 'B', 257, 'A'})), UINT64_MAX, true},
      {"crafted, copy from the start", zlib_framed(dynamic_raw({'A', 'B', 257}, 1)), UINT64_MAX, true},
      {"crafted, copy from one before the start", zlib_framed(dynamic_raw({'A', 257}, 1)), UINT64_MAX, false},
      {"crafted, a copy before any literal", zlib_framed(dynamic_raw({257})), UINT64_MAX, false},
      {"crafted, no symbols", zlib_framed(dynamic_raw({})), UINT64_MAX, true},
      {"no end code", codes("no end code"), UINT64_MAX, false},
      {"incomplete literal code", codes("incomplete literal code"), UINT64_MAX, false},
      {"over-subscribed literal code", codes("over-subscribed literal code"), UINT64_MAX, false},
      {"one distance code", codes("one distance code"), UINT64_MAX, true},
      {"no distance code", codes("no distance code"), UINT64_MAX, true},
      {"over-subscribed distance code", codes("over-subscribed distance code"), UINT64_MAX, false},
  };
  velmox_dgn::zlib::Buffer kept;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    expect_paths_agree(row.input, row.limit);
    velmox_dgn::zlib::Buffer steps;
    const auto b = expect_reused_room_agrees(row.input, row.limit, kept, steps);
    EXPECT_EQ(b.complete, row.whole);
  }
  // The streams the rows are made from are whole, start with a dynamic
  // block and inflate to their data.
  for (const auto& [input, data] : {std::pair{z6, mixed}, std::pair{z1, mixed}, std::pair{z9, skewed},
                                    std::pair{blocks, mixed}, std::pair{synced, mixed}, std::pair{kinds, mixed}}) {
    EXPECT_EQ((input[2] >> 1) & 3, 2);
    velmox_dgn::zlib::Buffer out;
    EXPECT_TRUE(velmox_dgn::zlib::inflate_into(input, UINT64_MAX, out).complete);
    EXPECT_TRUE(std::ranges::equal(out.bytes(), data));
  }
}

namespace {

// What zlib itself makes of a zlib stream: its bytes where it inflates it
// to the end with the check value matching, nothing otherwise.
std::optional<Bytes> zlib_whole(const Bytes& z) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return std::nullopt;
  Bytes out(std::max<std::size_t>(4096, 4 * z.size()));
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  int rc = Z_OK;
  for (;;) {
    s.next_out = out.data() + s.total_out;
    s.avail_out = static_cast<uInt>(out.size() - s.total_out);
    rc = ::inflate(&s, Z_FINISH);
    if (rc != Z_BUF_ERROR || s.avail_out != 0) break;
    out.resize(2 * out.size());
  }
  out.resize(s.total_out);
  inflateEnd(&s);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The one pass takes exactly the streams that zlib inflates whole, giving
// zlib's bytes, and every way in gives what zlib alone gives step by step.
// Returns whether zlib inflates it whole.
bool expect_one_pass_as_zlib(const Bytes& z) {
  const auto oracle = zlib_whole(z);
  velmox_dgn::zlib::Buffer one;
  const bool took = velmox_dgn::zlib::inflate_into_one_pass(z, UINT64_MAX, one);
  EXPECT_EQ(took, oracle.has_value());
  if (took && oracle) {
    EXPECT_TRUE(std::ranges::equal(one.bytes(), *oracle));
  }
  expect_paths_agree(z, UINT64_MAX);
  return oracle.has_value();
}

// A literal (`length` 0, `value` the byte) or a copy of `length` bytes
// from `value` back.
struct Token {
  unsigned length;
  unsigned value;
};

// The symbols of `tokens` in the codes of `lens` (`nlit` literal/length
// lengths, then the distance ones), with their extra bits; then the end
// of the block where `end`.
void put_tokens(DeflateBits& b, const std::vector<int>& lens, unsigned nlit, const std::vector<Token>& tokens,
                bool end = true) {
  static constexpr unsigned kLen[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr unsigned kDist[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,    49,    65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  const auto lit = DeflateBits::canonical(std::vector<int>(lens.begin(), lens.begin() + nlit));
  const auto dist = DeflateBits::canonical(std::vector<int>(lens.begin() + nlit, lens.end()));
  const auto bits_of = [](const unsigned* base, unsigned n, unsigned sym) {
    return static_cast<int>(sym + 1 < n ? std::bit_width(base[sym + 1] - base[sym]) - 1 : 0);
  };
  for (const Token t : tokens) {
    if (t.length == 0) {
      b.code(lit[t.value], lens[t.value]);
      continue;
    }
    unsigned l = 28;
    if (t.length < 258) l = static_cast<unsigned>(std::upper_bound(kLen, kLen + 28, t.length) - kLen - 1);
    b.code(lit[257 + l], lens[257 + l]);
    b.put(t.length - kLen[l], l == 28 ? 0 : l == 27 ? 5 : bits_of(kLen, 28, l));
    const unsigned d = static_cast<unsigned>(std::upper_bound(kDist, kDist + 30, t.value) - kDist - 1);
    b.code(dist[d], lens[nlit + d]);
    b.put(t.value - kDist[d], d == 29 ? 13 : bits_of(kDist, 30, d));
  }
  if (end) b.code(lit[256], lens[256]);
}

// The bytes `tokens` stand for (every copy within what is written).
Bytes expanded(const std::vector<Token>& tokens) {
  Bytes out;
  for (const Token t : tokens) {
    if (t.length == 0) out.push_back(static_cast<std::uint8_t>(t.value));
    for (unsigned k = 0; k < t.length; ++k) out.push_back(out[out.size() - t.value]);
  }
  return out;
}

// Raw deflate data framed as a zlib stream with the check value of `out`,
// the bytes it is crafted to stand for: a reader that takes data zlib
// refuses then meets a matching check value.
Bytes framed_as(const Bytes& raw, const Bytes& out) {
  Bytes z = {0x78, 0x01};
  z.insert(z.end(), raw.begin(), raw.end());
  const uLong sum = adler32(adler32(0, nullptr, 0), out.data(), static_cast<uInt>(out.size()));
  for (int k = 3; k >= 0; --k) z.push_back(static_cast<std::uint8_t>(sum >> (8 * k)));
  return z;
}

// Code lengths from 1 to 15 bits, two of 15: a complete code whose longest
// codes take the second-level tables.
std::vector<int> chain_lengths(std::size_t n, const std::vector<unsigned>& symbols) {
  std::vector<int> lens(n, 0);
  for (std::size_t i = 0; i < symbols.size(); ++i) lens[symbols[i]] = std::min<int>(static_cast<int>(i) + 1, 15);
  return lens;
}

// The header of a dynamic block whose code lengths are written through the
// code-length code `pre` as the (symbol, extra bits) pairs given.
DeflateBits dynamic_header(unsigned nlit, unsigned ndist, const std::vector<std::uint8_t>& pre,
                           const std::vector<std::pair<unsigned, unsigned>>& written, unsigned ncode = 19) {
  static constexpr unsigned kExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const auto pc = DeflateBits::canonical(std::vector<int>(pre.begin(), pre.end()));
  DeflateBits b;
  b.put(1, 1);
  b.put(2, 2);
  b.put(nlit - 257, 5);
  b.put(ndist - 1, 5);
  b.put(ncode - 4, 4);
  for (unsigned i = 0; i < ncode; ++i) b.put(pre[kOrder[i]], 3);
  for (const auto& [sym, extra] : written) {
    b.code(pc[sym], pre[sym]);
    b.put(extra, static_cast<int>(kExtra[sym]));
  }
  return b;
}

}  // namespace

// Crafted streams for each rule zlib reads a block's own codes by, each one
// read by the one pass and by zlib itself: codes of every length up to 15
// bits, lengths and distances of every extra bit count, the longest copies
// and the farthest; over-subscribed and incomplete codes (refused except
// the ones zlib takes); too many length or distance codes; code lengths
// repeated first or past the end; no end-of-block code; reserved symbols;
// distances past the start; stored blocks whose lengths disagree or are
// cut; the reserved block kind; the check value; data that stops before
// its last block.
TEST(Zlib, OneBlockRulesAreZlibsRules) {
  // Literals 'a' to 'g' and length symbols down a chain to 15 bits, and
  // distances the same way.
  const std::vector<unsigned> lit_chain = {'a', 'b', 257, 'c', 265, 'd', 269, 'e', 273, 'f', 277, 256, 281, 'g', 284, 285};
  const std::vector<unsigned> dist_chain = {0, 1, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 29};
  std::vector<int> deep = chain_lengths(286, lit_chain);
  const std::vector<int> deep_dist = chain_lengths(30, dist_chain);
  deep.insert(deep.end(), deep_dist.begin(), deep_dist.end());
  // Tokens that use every code above: literals, copies of each length
  // symbol's smallest and largest length, at each distance symbol's
  // smallest and largest distance once 32 KiB are written.
  std::vector<Token> tokens;
  for (const char c : std::string("abcdefg")) tokens.push_back({0, static_cast<unsigned char>(c)});
  static constexpr unsigned kNear[4] = {1, 2, 5, 6};  // distance symbols 0, 1 and 4
  while (tokens.size() < 7 + 130) tokens.push_back({258, kNear[tokens.size() % 4]});
  for (const unsigned sym : {257u, 265u, 269u, 273u, 277u, 281u, 284u, 285u}) {
    static constexpr unsigned kLen[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    const unsigned l = sym - 257;
    for (const unsigned d : {0u, 1u, 4u, 6u, 8u, 10u, 12u, 14u, 16u, 18u, 20u, 22u, 24u, 26u, 28u, 29u}) {
      static constexpr unsigned kDist[31] = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,  33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,  1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769};
      tokens.push_back({kLen[l], kDist[d]});
      tokens.push_back({l == 28 ? 258u : kLen[l + 1] - 1, kDist[d + 1] - 1});
      tokens.push_back({0, 'a' + d % 7});
    }
  }
  const auto deep_block = [&](std::vector<int> lens, const std::vector<Token>& t, unsigned nlit = 286,
                              unsigned ndist = 30) {
    DeflateBits b;
    b.dynamic(true, lens, nlit, ndist);
    put_tokens(b, lens, nlit, t);
    return b.done();
  };
  // A small block: 'A', 'B', the end and one copy symbol, with `dists`
  // distance lengths (none where empty); `tokens` in it.
  const auto small_block = [](std::vector<int> lit, const std::vector<int>& dists, const std::vector<Token>& t) {
    lit.insert(lit.end(), dists.begin(), dists.end());
    if (dists.empty()) lit.push_back(0);
    DeflateBits b;
    b.dynamic(true, lit, 258, dists.empty() ? 1 : static_cast<unsigned>(dists.size()));
    put_tokens(b, lit, 258, t);
    return b.done();
  };
  std::vector<int> small(258, 0);
  small['A'] = 2, small['B'] = 2, small[256] = 2, small[257] = 2;
  const std::vector<Token> ab = {{0, 'A'}, {0, 'B'}, {3, 2}, {0, 'A'}};
  // The same with one distance code of one bit, and `dist_bit` read for it.
  const auto one_distance = [&small](std::uint32_t dist_bit) {
    std::vector<int> l = small;
    l.push_back(1);
    const auto c = DeflateBits::canonical(small);
    DeflateBits b;
    b.dynamic(true, l, 258, 1);
    b.code(c['A'], 2);
    b.code(c['B'], 2);
    b.code(c[257], 2);
    b.code(dist_bit, 1);
    b.code(c[256], 2);
    return b.done();
  };
  // The code-length code of lengths 0 to 15 and 16 to 18, and code lengths
  // written through it: 'A' and the end of one bit each, two distance
  // codes of one bit.
  std::vector<std::uint8_t> pre(19, 0);
  pre[0] = pre[1] = pre[16] = pre[17] = pre[18] = 3;
  pre[2] = pre[3] = 3;
  pre[4] = 4, pre[5] = 4;  // complete: 7 of three bits, 2 of four
  const auto with_lengths = [&](unsigned nlit, unsigned ndist, const std::vector<std::pair<unsigned, unsigned>>& w,
                                const std::vector<std::uint8_t>& p, std::uint32_t end_code = 1, int end_bits = 1) {
    DeflateBits b = dynamic_header(nlit, ndist, p, w);
    b.code(0, 1);  // 'A'
    b.code(end_code, end_bits);
    return b.done();
  };
  // 'A' (65) and the end (256) of one bit, the rest of the nlit lengths
  // zero, then the distance lengths given.
  const auto lengths_a_end = [](unsigned nlit, std::vector<std::pair<unsigned, unsigned>> dist) {
    std::vector<std::pair<unsigned, unsigned>> w = {{18, 65 - 11}, {1, 0}, {18, 127}, {18, 190 - 138 - 11}, {1, 0}};
    if (nlit > 257) w.push_back({18, nlit - 257 - 11});
    w.insert(w.end(), dist.begin(), dist.end());
    return w;
  };
  std::vector<std::uint8_t> over = pre, incomplete = pre, zeros(19, 0);
  over[6] = 3;
  incomplete[5] = 0;
  const auto fixed_block = [](const std::vector<unsigned>& symbols) {
    DeflateBits b;
    b.put(1, 1);
    b.put(1, 2);
    for (const unsigned s : symbols) b.fixed_symbol(s);
    return b.done();
  };
  // `zeros` stored bytes, then one fixed-code copy of 258 bytes from 32768 back.
  const auto far_copy = [](unsigned zeros) {
    DeflateBits b;
    b.stored(false, zeros);
    b.put(1, 1);
    b.put(1, 2);
    b.fixed_symbol(285);
    b.code(29, 5);
    b.put(8191, 13);
    b.fixed_symbol(256);
    return b.done();
  };
  const Bytes far_zeros = far_copy(32768);  // the copy reaches the first byte
  const Bytes too_far = far_copy(32767);    // one byte fewer before the same copy
  const auto stored_raw = [](unsigned len, unsigned nlen, std::size_t have) {
    Bytes r = {0x01, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
               static_cast<std::uint8_t>(nlen), static_cast<std::uint8_t>(nlen >> 8)};
    for (std::size_t i = 0; i < have; ++i) r.push_back(static_cast<std::uint8_t>(i));
    return r;
  };
  std::vector<int> incomplete_lit = deep;
  incomplete_lit[285] = 0;
  std::vector<int> over_lit = deep;
  over_lit['z'] = 15;
  std::vector<int> over_dist = deep;
  over_dist[286 + 2] = 15;
  std::vector<int> one_bit_end(258, 0);
  one_bit_end[256] = 1;
  const Bytes a = {'A'};
  const Bytes stored5 = {0, 1, 2, 3, 4};
  std::vector<Token> far_tokens;  // the stored bytes, then the copy
  for (std::size_t i = 0; i < 32768; ++i) far_tokens.push_back({0, static_cast<std::uint8_t>(i * 7)});
  far_tokens.push_back({258, 32768});
  struct Row {
    const char* what;
    Bytes raw;
    bool whole;                ///< zlib inflates it whole
    std::optional<Bytes> out = std::nullopt;  ///< the bytes it is crafted to stand for, where it has them
  };
  const Row rows[] = {
      {"codes of 1 to 15 bits, every extra bit count", deep_block(deep, tokens), true, expanded(tokens)},
      {"literal/length code over-subscribed", deep_block(over_lit, tokens), false, expanded(tokens)},
      {"literal/length code incomplete", deep_block(incomplete_lit, {{0, 'a'}}), false, Bytes{'a'}},
      {"distance code over-subscribed", deep_block(over_dist, tokens), false, expanded(tokens)},
      {"literal/length code of the end alone", small_block(one_bit_end, {1, 1}, {}), true, Bytes{}},
      {"literal/length code of the end alone, its missing code read",
       [&] {
         DeflateBits b;
         std::vector<int> l = one_bit_end;
         l.insert(l.end(), {1, 1});
         b.dynamic(true, l, 258, 2);
         b.code(1, 1);
         return b.done();
       }(),
       false},
      {"literal/length code incomplete past one bit",
       small_block([] { std::vector<int> l(258, 0); l['A'] = 2, l[256] = 1; return l; }(), {1, 1}, {{0, 'A'}}), false, a},
      {"one distance code of one bit, read", one_distance(0), true, Bytes{'A', 'B', 'B', 'B', 'B'}},
      {"one distance code of one bit, its missing code read", one_distance(1), false},
      {"no distance codes, no copies", small_block(small, {}, {{0, 'A'}, {0, 'B'}}), true, Bytes{'A', 'B'}},
      {"no distance codes, a copy", small_block(small, {}, {{0, 'A'}, {3, 1}}), false},
      {"distance code incomplete past one bit", small_block(small, {1, 2}, ab), false, expanded(ab)},
      {"code lengths as written", with_lengths(257, 2, lengths_a_end(257, {{1, 0}, {1, 0}}), pre), true, a},
      {"code lengths, 286 length codes", with_lengths(286, 2, lengths_a_end(286, {{1, 0}, {1, 0}}), pre), true, a},
      {"code lengths, 287 length codes", with_lengths(287, 2, lengths_a_end(287, {{1, 0}, {1, 0}}), pre), false, a},
      {"code lengths, 288 length codes", with_lengths(288, 2, lengths_a_end(288, {{1, 0}, {1, 0}}), pre), false, a},
      {"code lengths, 30 distance codes", with_lengths(257, 30, lengths_a_end(257, {{1, 0}, {1, 0}, {18, 17}}), pre), true, a},
      {"code lengths, 31 distance codes", with_lengths(257, 31, lengths_a_end(257, {{1, 0}, {1, 0}, {18, 18}}), pre), false, a},
      {"code lengths, 32 distance codes", with_lengths(257, 32, lengths_a_end(257, {{1, 0}, {1, 0}, {18, 19}}), pre), false, a},
      {"code lengths, a repeat across into the distance lengths",
       with_lengths(258, 4, {{18, 65 - 11}, {1, 0}, {18, 127}, {18, 190 - 138 - 11}, {2, 0}, {16, 0}, {2, 0}, {2, 0}}, pre, 2, 2),
       true, a},
      {"code lengths, a repeat first", with_lengths(257, 2, {{16, 0}, {18, 62 - 11}, {1, 0}, {18, 127}, {18, 190 - 138 - 11}, {1, 0}, {1, 0}, {1, 0}}, pre), false, a},
      {"code lengths, zeros repeated past the end", with_lengths(257, 2, lengths_a_end(257, {{1, 0}, {17, 0}}), pre), false, a},
      {"code lengths, twos repeated to the end", with_lengths(257, 4, lengths_a_end(257, {{2, 0}, {16, 0}}), pre), true, a},
      {"code lengths, ones repeated past the end", with_lengths(257, 2, lengths_a_end(257, {{1, 0}, {16, 0}}), pre), false, a},
      {"code lengths, no end-of-block code",
       with_lengths(257, 2, {{18, 65 - 11}, {1, 0}, {1, 0}, {18, 127}, {18, 190 - 138 - 12}, {0, 0}, {1, 0}, {1, 0}}, pre), false, a},
      {"code-length code over-subscribed", with_lengths(257, 2, lengths_a_end(257, {{1, 0}, {1, 0}}), over), false, a},
      {"code-length code incomplete", with_lengths(257, 2, lengths_a_end(257, {{1, 0}, {1, 0}}), incomplete), false, a},
      {"code-length code of no codes", with_lengths(257, 2, {}, zeros), false, a},
      {"fixed codes, length symbol 286", fixed_block({'a', 286, 256}), false, Bytes{'a'}},
      {"fixed codes, length symbol 287", fixed_block({'a', 287, 256}), false, Bytes{'a'}},
      {"fixed codes, distance symbol 30",
       [] { DeflateBits b; b.put(1, 1); b.put(1, 2); b.fixed_symbol('a'); b.fixed_symbol(257); b.code(30, 5); b.put(0, 13); b.fixed_symbol(256); return b.done(); }(),
       false},
      {"fixed codes, distance symbol 31",
       [] { DeflateBits b; b.put(1, 1); b.put(1, 2); b.fixed_symbol('a'); b.fixed_symbol(257); b.code(31, 5); b.put(0, 13); b.fixed_symbol(256); return b.done(); }(),
       false},
      {"distance 32768 back, 32768 bytes written", far_zeros, true, expanded(far_tokens)},
      {"distance 32768 back, 32767 bytes written", too_far, false},
      {"dynamic codes, distance at the start", small_block(small, {1, 1}, {{0, 'A'}, {0, 'B'}, {3, 2}}), true, Bytes{'A', 'B', 'A', 'B', 'A'}},
      {"dynamic codes, distance one past the start", small_block(small, {1, 1}, {{0, 'A'}, {3, 2}}), false},
      {"stored block", stored_raw(5, 0xFFFA, 5), true, stored5},
      {"stored block of nothing", stored_raw(0, 0xFFFF, 0), true, Bytes{}},
      {"stored block, lengths disagree", stored_raw(5, 0xFFFB, 5), false, stored5},
      {"stored block, cut", stored_raw(5, 0xFFFA, 4), false},
      {"stored block, its lengths cut", Bytes{0x01, 5, 0, 0xFA}, false},
      {"the reserved block kind", Bytes{0x07, 0, 0, 0}, false},
      {"no last block", Bytes{0x00, 5, 0, 0xFA, 0xFF, 1, 2, 3, 4, 5}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes z = row.out ? framed_as(row.raw, *row.out) : zlib_framed(row.raw);
    EXPECT_EQ(expect_one_pass_as_zlib(z), row.whole);
    // Every stream zlib takes is refused once its check value is off or
    // its last byte is cut.
    if (!row.whole) continue;
    Bytes bad = z;
    bad[bad.size() - 1 - row.raw.size() % 4] ^= 0x20;
    EXPECT_FALSE(expect_one_pass_as_zlib(bad));
    EXPECT_FALSE(expect_one_pass_as_zlib(Bytes(z.begin(), z.end() - 1)));
  }
}

// zlib's own streams of data of several kinds at every level and strategy:
// whole, cut at many points, and with bits flipped (framed with a check
// value that fits what libdeflate makes of them), each read by the one
// pass and by zlib itself.
TEST(Zlib, ZlibsStreamsOfEveryLevelAndStrategyAreReadAsZlibReadsThem) {
  Bytes text;  // words of a small vocabulary: long matches, few literals
  static const char* const kWords[] = {"line ", "arc ", "cell ", "level ", "12.5 ", "-3 ", "\n", "text "};
  std::uint64_t seed = 4242;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  while (text.size() < 40000) {
    const char* w = kWords[next() % 8];
    text.insert(text.end(), w, w + std::char_traits<char>::length(w));
  }
  Bytes noise(30000);  // random bytes: stored blocks at most levels
  for (auto& b : noise) b = static_cast<std::uint8_t>(next());
  Bytes records(50000);  // words of small numbers: mostly literals, short copies
  for (std::size_t i = 0; i < records.size(); ++i)
    records[i] = static_cast<std::uint8_t>(i % 8 < 4 ? next() % 7 : (i / 8) >> ((i % 8 - 4) * 8));
  const std::pair<const char*, const Bytes*> kinds[] = {{"text", &text}, {"noise", &noise}, {"records", &records}};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const auto& [name, data] : kinds) {
    for (int level = 0; level <= 9; ++level) {
      for (const int strategy : strategies) {
        SCOPED_TRACE(std::string(name) + " level " + std::to_string(level) + " strategy " + std::to_string(strategy));
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, level, Z_DEFLATED, MAX_WBITS, 8, strategy), Z_OK);
        Bytes z(deflateBound(&s, static_cast<uLong>(data->size())));
        s.next_in = const_cast<Bytef*>(data->data());
        s.avail_in = static_cast<uInt>(data->size());
        s.next_out = z.data();
        s.avail_out = static_cast<uInt>(z.size());
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        z.resize(s.total_out);
        deflateEnd(&s);
        ASSERT_TRUE(expect_one_pass_as_zlib(z));
        velmox_dgn::zlib::Buffer whole;
        ASSERT_TRUE(velmox_dgn::zlib::inflate_into_one_pass(z, UINT64_MAX, whole));
        EXPECT_TRUE(std::ranges::equal(whole.bytes(), *data));
        for (int k = 1; k <= 12; ++k) {
          const std::size_t at = z.size() * k / 13 + k % 3;
          EXPECT_FALSE(expect_one_pass_as_zlib(Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(at))));
        }
        const Bytes raw(z.begin() + 2, z.end() - 4);
        for (int k = 0; k < 16; ++k) {
          Bytes d = raw;
          d[next() % d.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
          if (k % 2 == 0) d[next() % std::min<std::size_t>(d.size(), 64)] ^= static_cast<std::uint8_t>(1u << (next() % 8));
          expect_one_pass_as_zlib(zlib_framed(d));
        }
      }
    }
  }
}

namespace {

// The code lengths of the fixed codes: 288 literal/length, 32 distance.
std::vector<int> fixed_lengths() {
  std::vector<int> lens(288 + 32, 5);
  for (unsigned s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lens;
}

// A code set a block is crafted in: its lengths (`nlit` literal/length
// ones, then the distance ones) and its block kind.
struct CodeSet {
  const char* name;
  std::vector<int> lens;
  unsigned nlit;
  bool fixed;
};

std::vector<CodeSet> code_sets() {
  // Distances: two codes of 4 bits, 28 of 5.
  std::vector<int> dist(30, 5);
  dist[0] = dist[1] = 4;
  // Length codes of 5 and 6 bits: each with all its extra bits within the
  // first table level.
  std::vector<int> short_lengths(286, 9);
  short_lengths[256] = short_lengths[257] = 5;
  for (unsigned s = 258; s < 286; ++s) short_lengths[s] = 6;
  short_lengths.insert(short_lengths.end(), dist.begin(), dist.end());
  // Length codes of 12 bits: past the first table level.
  std::vector<int> long_lengths(286, 8);
  for (unsigned s = 254; s < 286; ++s) long_lengths[s] = 12;
  long_lengths.insert(long_lengths.end(), dist.begin(), dist.end());
  return {{"fixed", fixed_lengths(), 288, true},
          {"short length codes", short_lengths, 286, false},
          {"long length codes", long_lengths, 286, false}};
}

// One last block of `set` standing for `tokens`, framed as a zlib stream.
Bytes crafted_stream(const CodeSet& set, const std::vector<Token>& tokens) {
  DeflateBits b;
  if (set.fixed) {
    b.put(1, 1);
    b.put(1, 2);
  } else {
    b.dynamic(true, set.lens, set.nlit, static_cast<unsigned>(set.lens.size() - set.nlit));
  }
  put_tokens(b, set.lens, set.nlit, tokens);
  return framed_as(b.done(), expanded(tokens));
}

}  // namespace

// Copies of every length class at distances of 1 to 40 and some beyond
// (overlapping their own output at every short distance, the longest
// length of 258 among them), after literals and before more, in codes that
// read lengths in one lookup, through a second-level table and by the fixed
// codes: each inflates to its bytes as zlib does, and with the limit at its
// size exactly (the output room ends with the last copy) or one byte short.
TEST(Zlib, CopiesOfEveryShortDistanceAndLengthAreReadAsZlibReadsThem) {
  std::vector<unsigned> distances;
  for (unsigned d = 1; d <= 40; ++d) distances.push_back(d);
  for (unsigned d : {47u, 63u, 64u, 65u, 100u, 255u, 256u, 257u, 300u}) distances.push_back(d);
  std::vector<unsigned> lengths;
  for (unsigned l = 3; l <= 40; ++l) lengths.push_back(l);
  for (unsigned l : {63u, 64u, 65u, 66u, 127u, 130u, 131u, 200u, 226u, 227u, 255u, 256u, 257u, 258u}) lengths.push_back(l);
  for (const CodeSet& set : code_sets()) {
    for (const unsigned d : distances) {
      std::vector<Token> seed;
      for (unsigned i = 0; i < d; ++i) seed.push_back({0, (i * 37 + d) & 0xFF});
      for (const unsigned l : lengths) {
        for (const unsigned after : {0u, 1u, 5u}) {
          SCOPED_TRACE(std::string(set.name) + " distance " + std::to_string(d) + " length " + std::to_string(l) +
                       " literals after " + std::to_string(after));
          std::vector<Token> tokens = seed;
          tokens.push_back({l, d});
          for (unsigned i = 0; i < after; ++i) tokens.push_back({0, 200 + i});
          const Bytes want = expanded(tokens);
          const Bytes z = crafted_stream(set, tokens);
          velmox_dgn::zlib::Buffer one;
          ASSERT_TRUE(velmox_dgn::zlib::inflate_into_one_pass(z, UINT64_MAX, one));
          ASSERT_TRUE(std::ranges::equal(one.bytes(), want));
          ASSERT_TRUE(expect_one_pass_as_zlib(z));
          expect_paths_agree(z, want.size());
          expect_paths_agree(z, want.size() - 1);
          const auto exact = velmox_dgn::zlib::inflate(z, want.size());
          EXPECT_TRUE(exact.complete);
          EXPECT_EQ(exact.data, want);
          EXPECT_TRUE(velmox_dgn::zlib::inflate(z, want.size() - 1).exceeded);
        }
      }
    }
  }
}

// Streams whose data ends at every place around where the bits are taken
// eight bytes at a time and where the fast loop hands over to the careful
// one: blocks of 0 to 80 literals and a copy, with 0 to 20 bytes after the
// check value, whole and cut at every byte; and streams with a refused code
// (a reserved length symbol, a reserved distance symbol, a distance one
// past the start) placed 0 to 24 literals before the end of the block.
// Each is read as zlib reads it.
TEST(Zlib, StreamsEndingOrBrokenNearTheEndOfTheDataAreReadAsZlibReadsThem) {
  const CodeSet fixed = code_sets()[0];
  for (unsigned n = 0; n <= 80; ++n) {
    std::vector<Token> tokens;
    for (unsigned i = 0; i < n; ++i) tokens.push_back({0, (i * 11) & 0xFF});
    if (n >= 4) tokens.push_back({n % 7 + 3, n % 4 + 1});
    const Bytes want = expanded(tokens);
    const Bytes z = crafted_stream(fixed, tokens);
    for (unsigned trailing = 0; trailing <= 20; ++trailing) {
      SCOPED_TRACE("literals " + std::to_string(n) + " bytes after " + std::to_string(trailing));
      Bytes t = z;
      t.insert(t.end(), trailing, std::uint8_t{0x5A});
      velmox_dgn::zlib::Buffer one;
      ASSERT_TRUE(velmox_dgn::zlib::inflate_into_one_pass(t, UINT64_MAX, one));
      ASSERT_TRUE(std::ranges::equal(one.bytes(), want));
      expect_paths_agree(t, UINT64_MAX);
    }
    for (std::size_t cut = 0; cut < z.size(); ++cut) {
      SCOPED_TRACE("literals " + std::to_string(n) + " cut to " + std::to_string(cut));
      EXPECT_FALSE(expect_one_pass_as_zlib(Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut))));
    }
  }
  enum class Fault { LengthSymbol286, LengthSymbol287, DistanceSymbol30, DistanceSymbol31, DistancePastStart };
  for (const Fault fault : {Fault::LengthSymbol286, Fault::LengthSymbol287, Fault::DistanceSymbol30,
                            Fault::DistanceSymbol31, Fault::DistancePastStart}) {
    for (unsigned before = 0; before <= 40; before += 8) {
      for (unsigned after = 0; after <= 24; ++after) {
        SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " literals before " + std::to_string(before) +
                     " after " + std::to_string(after));
        std::vector<Token> head, tail;
        for (unsigned i = 0; i < before; ++i) head.push_back({0, (i * 5) & 0xFF});
        for (unsigned i = 0; i < after; ++i) tail.push_back({0, (i * 3 + 1) & 0xFF});
        DeflateBits b;
        b.put(1, 1);
        b.put(1, 2);
        put_tokens(b, fixed.lens, fixed.nlit, head, false);
        switch (fault) {
          case Fault::LengthSymbol286: b.fixed_symbol(286); break;
          case Fault::LengthSymbol287: b.fixed_symbol(287); break;
          case Fault::DistanceSymbol30:
          case Fault::DistanceSymbol31:
            b.fixed_symbol(257);
            b.code(fault == Fault::DistanceSymbol30 ? 30 : 31, 5);
            break;
          case Fault::DistancePastStart:
            put_tokens(b, fixed.lens, fixed.nlit, {{3, before + 1}}, false);
            break;
        }
        put_tokens(b, fixed.lens, fixed.nlit, tail);
        std::vector<Token> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        const Bytes z = framed_as(b.done(), expanded(all));
        EXPECT_FALSE(expect_one_pass_as_zlib(z));
        expect_paths_agree(z, before + after + 3);
      }
    }
  }
}

// The check value sum over every length around the 16-, 32- and 64-byte
// blocks it is made in and the runs of blocks between its reductions,
// from the start and continued from other sums, for bytes of every value
// and all 0xFF (the largest sums): the sum zlib gives.
TEST(Zlib, Adler32IsZlibsSumAtEveryBlockAndRunBoundary) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (const std::size_t run : {std::size_t{5552}, std::size_t{8192}, std::size_t{16384}, std::size_t{32768}})
    for (std::size_t n = run - 33; n <= run + 65; n += 8) lengths.push_back(n);
  for (const std::size_t n : {std::size_t{65536}, std::size_t{65537}, std::size_t{98303}, std::size_t{200000}})
    lengths.push_back(n);
  const Bytes noise = zlib_random_bytes(200000, 7);
  const Bytes ones(200000, 0xFF);
  for (const Bytes* data : {&noise, &ones}) {
    for (const std::uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u % 65521u}) {
      for (const std::size_t n : lengths) {
        const std::uint32_t want = static_cast<std::uint32_t>(adler32(start, data->data(), static_cast<uInt>(n)));
        ASSERT_EQ(velmox_dgn::zlib::adler32(start, std::span(data->data(), n)), want)
            << n << " from " << start << (data == &ones ? " all 0xFF" : " noise");
      }
    }
  }
}
