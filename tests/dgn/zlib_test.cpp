#include "dgn/zlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

#include "tests/dgn/zlib_reference.h"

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

Bytes zlib_random_bytes(std::size_t n, std::uint64_t seed) {
  Bytes b(n);
  for (auto& c : b) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<std::uint8_t>(seed >> 56);
  }
  return b;
}


// Raw deflate data framed as a zlib stream with the check value of what
// libdeflate inflates it to, as far as it reads, where it takes it: damaged
// data then meets a matching check value. Otherwise framed with the check
// value of nothing.
Bytes framed_for_libdeflate(const Bytes& raw) {
  // One room of 1 MiB for every call, of which only the `made` bytes
  // libdeflate writes are read: a fresh block each time, zeroed and mapped
  // in, was most of the time of the tests that call this thousands of times.
  static Bytes out(std::size_t{1} << 20);
  std::size_t used = raw.size(), made = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (libdeflate_deflate_decompress_ex(d, raw.data(), raw.size(), out.data(), out.size(), &used, &made) !=
      LIBDEFLATE_SUCCESS) {
    used = raw.size();
    made = 0;
  }
  libdeflate_free_decompressor(d);
  Bytes z{0x78, 0x9C};
  z.insert(z.end(), raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(used));
  const uLong sum = adler32(adler32(0, nullptr, 0), out.data(), static_cast<uInt>(made));
  for (int k = 3; k >= 0; --k) z.push_back(static_cast<std::uint8_t>(sum >> (8 * k)));
  return z;
}

// `inflate` gives what zlib gives in steps of 64 KiB, or, where zlib
// refuses a stream that libdeflate takes whole within the limit,
// libdeflate's bytes (zlib's partial bytes being their start). Returns
// whether the stream was inflated whole.
bool expect_as_reference(const Bytes& z, std::uint64_t limit) {
  const auto got = inflate(z, limit);
  const auto want = zlib_reference::by_zlib(z, limit);
  EXPECT_EQ(got.complete, got.problem == std::nullopt);
  if (got.complete && !want.complete) {
    const auto lenient =
        zlib_reference::by_libdeflate(z, static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1u << 24)));
    EXPECT_TRUE(lenient && *lenient == got.data);
    EXPECT_TRUE(want.data.size() <= got.data.size() && std::equal(want.data.begin(), want.data.end(), got.data.begin()));
    return true;
  }
  EXPECT_EQ(got.problem, want.problem);
  EXPECT_EQ(got.complete, want.complete);
  EXPECT_TRUE(got.data == want.data) << got.data.size() << " vs " << want.data.size();
  return got.complete;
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

// Streams that inflate past the room libdeflate is given go through zlib:
// whole, cut exactly at the limit, or truncated with all they inflated.
TEST(Zlib, LongStreamsAreInflatedWholeOrCutAtTheLimit) {
  const std::size_t n = std::size_t{20} << 20;
  const auto data = content(n);
  const auto z = zlib_deflated(data);
  const Bytes truncated(z.begin(), z.end() - 1000);
  struct Row {
    const char* what;
    const Bytes* input;
    std::uint64_t limit;
    const char* problem;  ///< nullptr when none
  };
  const Row rows[] = {
      {"no limit", &z, UINT64_MAX, nullptr},
      {"limit at the size", &z, n, nullptr},
      {"limit one below", &z, n - 1, "inflated size exceeds 20971519 bytes"},
      {"limit past the first room", &z, (std::uint64_t{17} << 20) + 5, "inflated size exceeds 17825797 bytes"},
      {"truncated", &truncated, UINT64_MAX, "zlib stream is truncated"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = inflate(*row.input, row.limit);
    EXPECT_EQ(r.complete, row.problem == nullptr);
    if (row.problem) {
      EXPECT_EQ(r.problem, row.problem);
      if (row.limit != UINT64_MAX) {
        EXPECT_EQ(r.data.size(), row.limit);
      }
      EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin()));
    } else {
      EXPECT_FALSE(r.problem);
      EXPECT_TRUE(r.data == data);
    }
  }
  // A truncated stream keeps everything zlib inflated before it ran out.
  EXPECT_GT(inflate(truncated, UINT64_MAX).data.size(), std::size_t{19} << 20);
}

// Damaged data keeps the output of the 64 KiB steps before the one that
// failed; that step's output is dropped.
TEST(Zlib, AFailingStepDropsItsOutputOnly) {
  const auto data = content(200000);
  const auto z = zlib_deflated(data);
  Bytes bad_check = z;
  bad_check.back() ^= 1;
  auto r = inflate(bad_check, UINT64_MAX);
  EXPECT_EQ(r.problem, "zlib: deflate decompression error");
  EXPECT_EQ(r.data, Bytes(data.begin(), data.begin() + 3 * 65536));
  Bytes broken = z;
  for (std::size_t i = broken.size() / 2; i < broken.size() / 2 + 16; ++i) broken[i] = 0xFF;
  EXPECT_FALSE(expect_as_reference(broken, UINT64_MAX));
  EXPECT_EQ(inflate(broken, UINT64_MAX).data.size() % 65536, 0u);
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

// One inflater and one room serve stream after stream, whatever the ones
// before left (done, refused at the limit, broken, long): each outcome is
// the one a fresh inflation gives.
TEST(Zlib, OneInflaterAndRoomServeStreamAfterStream) {
  const Bytes zeros(100000, 0);
  const auto many_steps = zlib_deflated(zeros);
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
      {"long, refused", &huge_z, (std::uint64_t{20} << 20) - 1},
      {"long after a refusal", &long_z, UINT64_MAX},
      {"short, limited below its size, in a large room", &small, 999},
      {"many steps again", &many_steps, UINT64_MAX},
  };
  velmox_dgn::zlib::Inflater inflater;
  velmox_dgn::zlib::Buffer room;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto fresh = inflate(*row.input, row.limit);
    const auto got = inflater.inflate_into(*row.input, row.limit, room);
    EXPECT_EQ(got.problem, fresh.problem);
    EXPECT_EQ(got.complete, fresh.complete);
    EXPECT_EQ(got.exceeded, fresh.problem && fresh.problem->find("exceeds") != std::string::npos);
    EXPECT_TRUE(std::ranges::equal(room.bytes(), fresh.data));
    EXPECT_LE(room.size(), row.limit);
    // A reader that refuses a stream past its limit gets the same outcome,
    // and the same bytes where the stream is not refused.
    const auto refusing = inflater.inflate_or_refuse(*row.input, row.limit, room);
    EXPECT_EQ(refusing.problem, fresh.problem);
    EXPECT_EQ(refusing.exceeded, got.exceeded);
    if (!refusing.exceeded) {
      EXPECT_TRUE(std::ranges::equal(room.bytes(), fresh.data));
    }
    EXPECT_LE(room.size(), row.limit);
  }
  // The stream that reaches before its start is refused, not read from a
  // window left over.
  const auto r = inflate(far_back, UINT64_MAX);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.problem, "zlib: deflate decompression error");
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
        const auto whole = inflate(z, UINT64_MAX);
        ASSERT_TRUE(whole.complete);
        EXPECT_EQ(whole.data, *data);
        expect_as_reference(z, data->size() - data->size() / 3);
        for (int k = 1; k <= 12; ++k) {
          const std::size_t at = z.size() * k / 13 + k % 3;
          EXPECT_FALSE(expect_as_reference(Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(at)), UINT64_MAX));
        }
        const Bytes raw(z.begin() + 2, z.end() - 4);
        for (int k = 0; k < 16; ++k) {
          Bytes d = raw;
          d[next() % d.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
          if (k % 2 == 0) d[next() % std::min<std::size_t>(d.size(), 64)] ^= static_cast<std::uint8_t>(1u << (next() % 8));
          expect_as_reference(framed_for_libdeflate(d), UINT64_MAX);
        }
      }
    }
  }
}

}  // namespace
