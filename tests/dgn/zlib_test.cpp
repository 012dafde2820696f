#include "dgn/zlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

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
    EXPECT_TRUE(std::ranges::equal(room.bytes(), fresh.data)) << room.size() << " vs " << fresh.data.size();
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
