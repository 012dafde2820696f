// The two LZ77 decoders and the Reed-Solomon de-interleaving.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/error.h"
#include "dwg/container/lz77_output.h"
#include "dwg/container/lz77_r2004.h"
#include "dwg/container/lz77_r2007.h"
#include "dwg/container/reed_solomon.h"

namespace {

using velmox_core::Error;
using Bytes = std::vector<std::uint8_t>;
namespace lz04 = velmox_dwg::container::lz77_r2004;
namespace lz07 = velmox_dwg::container::lz77_r2007;
namespace rs = velmox_dwg::container::reed_solomon;

constexpr std::uint64_t kBase = 1000;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes seq(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Decodes `in` with a decoder's `decompress_into` into a window of exactly
// `declared` bytes and the slack, inside a larger buffer whose bytes past
// the window must stay as they were; the output as `decompress` returns it.
template <class Into>
velmox_core::Result<Bytes> through_window(Into into, const Bytes& in, std::uint64_t declared) {
  constexpr std::uint8_t kGuard = 0xA5;
  const std::size_t window = static_cast<std::size_t>(declared) + velmox_dwg::container::lz77::kSlack;
  Bytes buf(window + 64, kGuard);
  auto n = into(in, declared, kBase, std::span<std::uint8_t>(buf).first(window));
  for (std::size_t i = window; i < buf.size(); ++i) {
    if (buf[i] != kGuard) {
      ADD_FAILURE() << "byte " << i - window << " past the window written";
      break;
    }
  }
  if (!n) return std::unexpected(std::move(n).error());
  return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
}

// Decoding `in` gives `out` both from `decompress`, with room to spare, and
// in place, with no room beyond the output but the slack.
template <class Decompress, class Into>
void expect_decoded(Decompress decompress, Into into, const Bytes& in, const Bytes& out) {
  auto whole = decompress(in, 1 << 20, kBase);
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_EQ(*whole, out);
  auto placed = through_window(into, in, out.size());
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  EXPECT_EQ(*placed, out);
}

// A decoder's vectors: input and the output it decodes to.
struct VectorRow {
  const char* what;
  Bytes in;
  Bytes out;
};

// A decoder's refusals: input, declared size and the error both ways.
struct ErrorRow {
  const char* what;
  Bytes in;
  std::uint64_t declared;
  Error expected;
};

template <class Decompress, class Into>
void expect_refused(Decompress decompress, Into into, std::span<const ErrorRow> rows) {
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.what);
    auto out = decompress(row.in, row.declared, kBase);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), row.expected);
    auto placed = through_window(into, row.in, row.declared);
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error(), row.expected);
  }
}

// ---- R2004 ----

TEST(DwgLz77R2004, Vectors) {
  const VectorRow rows[] = {
      {"end only", {0x11}, {}},
      {"first literal run", {0x13, 'a', 'b', 0x11}, str("ab")},
      {"literal length 1 + 3", cat({{0x01}, str("wxyz"), {0x11}}), str("wxyz")},
      {"short match after literals", cat({{0x02}, str("12345"), {0x44, 0x00, 0x11}}), str("12345454")},
      // 'x' then a match of 10 at distance 1: opcode 0x20 | 8 (count 10),
      // b1 = 0 (distance 1, no trailing literals), b2 = 0.
      {"overlapping match repeats", cat({{0x12, 'x'}, {0x28, 0x00, 0x00, 0x11}}), Bytes(11, 'x')},
      // Literal length 0 with extension 0x01: 19 bytes.
      {"extended literal length", cat({{0x00, 0x01}, seq(19), {0x11}}), seq(19)},
      // 0x00 0x00 0x01: 18 + 255 + 1 = 274 bytes.
      {"two-byte extended literal length", cat({{0x00, 0x00, 0x01}, seq(274), {0x11}}), seq(274)},
      // A match with trailing literals: 0x44 with op & 3 = 2 after 4 bytes.
      {"trailing literals", cat({{0x01}, str("abcd"), {0x46, 0x00}, str("XY"), {0x11}}), str("abcdcdcXY")},
  };
  for (const VectorRow& row : rows) {
    SCOPED_TRACE(row.what);
    expect_decoded(lz04::decompress, lz04::decompress_into, row.in, row.out);
  }
}

TEST(DwgLz77R2004, LongMatchesAcrossCopyWidths) {
  // 40 literal bytes, then matches at distances 1, 5, 8, 13, 16, 33 of
  // count 200 each: every copy width of the decoder against a byte loop.
  Bytes in = cat({{0x00, 22}, seq(40, 1)});  // literal length 18 + 22 = 40
  Bytes expect = seq(40, 1);
  for (unsigned dist : {1u, 5u, 8u, 13u, 16u, 33u}) {
    // Opcode 0x20 with count 200: 33 + extended count 167.
    const unsigned d = dist - 1;
    in.insert(in.end(), {0x20, 167, static_cast<std::uint8_t>((d & 0x3F) << 2), static_cast<std::uint8_t>(d >> 6)});
    for (int i = 0; i < 200; ++i) expect.push_back(expect[expect.size() - dist]);
  }
  in.push_back(0x11);
  expect_decoded(lz04::decompress, lz04::decompress_into, in, expect);
}

TEST(DwgLz77R2004, Errors) {
  const ErrorRow rows[] = {
      {"empty input", {}, 100, Error::eof(kBase, 1)},
      {"unused opcode after a literal run", cat({{0x01}, str("abcd"), {0x0C}}), 100,
       Error::invalid(kBase + 6, "LZ77 opcode 0x0c is not used")},
      {"back-reference before the output", {0x10, 0x01, 0x00, 0x00}, 100,
       Error::invalid(kBase + 1, "LZ77 back-reference 16384 before start of output")},
      {"no end opcode", {0x13, 'a', 'b'}, 100, Error::eof(kBase + 3, 1)},
      {"no end opcode even when full", {0x13, 'a', 'b'}, 2, Error::eof(kBase + 3, 1)},
      {"literal run past the input", {0x16, 'a', 'b'}, 100, Error::eof(kBase + 1, 3)},
      {"literal run past the declared size", {0x16, 'a', 'b', 'c', 'd', 'e', 0x11}, 4,
       Error::invalid(kBase + 1, "LZ77 output exceeds the declared size")},
      {"match past the declared size", cat({{0x12, 'x'}, {0x28, 0x00, 0x00, 0x11}}), 5,
       Error::invalid(kBase + 3, "LZ77 output exceeds the declared size")},
      {"distance byte missing", {0x12, 'x', 0x28, 0x00}, 100, Error::eof(kBase + 4, 1)},
      {"extended count never ends", {0x12, 'x', 0x20, 0x00, 0x00}, 100, Error::eof(kBase + 5, 1)},
  };
  expect_refused(lz04::decompress, lz04::decompress_into, rows);
}

// ---- R2007 ----

TEST(DwgLz77R2007, Vectors) {
  Bytes nine = seq(9, 0x30);
  Bytes nine_out = {0x38, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
  // 40-byte literal run: a chunk of 32 (8-byte groups reversed), then 8.
  Bytes forty_in = cat({{0x20, 0x00, 0x00, 0x00}, seq(40, 100)});
  Bytes forty_out;
  for (int g = 3; g >= 0; --g) {
    for (int i = 0; i < 8; ++i) forty_out.push_back(static_cast<std::uint8_t>(100 + g * 8 + i));
  }
  for (int i = 32; i < 40; ++i) forty_out.push_back(static_cast<std::uint8_t>(100 + i));
  const VectorRow rows[] = {
      {"empty", {}, {}},
      {"single byte", {0x05}, {}},
      {"header only", {0x21, 0, 0, 0}, {}},
      {"chunk of 8 keeps its order", cat({{0x00}, seq(8)}), seq(8)},
      {"chunk of 9 is permuted", cat({{0x01}, nine}), nine_out},
      {"chunk of 32 then 8", forty_in, forty_out},
      {"extended literal 23", cat({{0x0F, 0x00}, seq(23)}), [] {
         Bytes o;
         const std::uint8_t perm[23] = {22, 21, 20, 16, 17, 18, 19, 8, 9, 10, 11, 12,
                                        13, 14, 15, 0,  1,  2,  3,  4, 5, 6,  7};
         for (std::uint8_t p : perm) o.push_back(p);
         return o;
       }()},
  };
  for (const VectorRow& row : rows) {
    SCOPED_TRACE(row.what);
    expect_decoded(lz07::decompress, lz07::decompress_into, row.in, row.out);
  }
}

TEST(DwgLz77R2007, ExtendedLiteralWithWords) {
  // 0x0F 0xFF then the word 0x0001: 0x17 + 0xFF + 1 = 279 literal bytes.
  Bytes in = cat({{0x0F, 0xFF, 0x01, 0x00}, seq(279)});
  auto out = lz07::decompress(in, 1 << 20, kBase);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), 279u);
  // Eight full chunks: the first output byte is input byte 24 of chunk 0.
  EXPECT_EQ((*out)[0], 24);
  // The last chunk holds 279 - 256 = 23 bytes, permuted by its own row.
  EXPECT_EQ((*out)[256], static_cast<std::uint8_t>(256 + 22));
}

TEST(DwgLz77R2007, InstructionAfterTwentyBytes) {
  // 20 literal bytes (first byte 0x0C: 12 + 8), then 0x31 0x08: 3 bytes at
  // distance ((0x08 & 0xF8) << 1) + 1 + 1 = 18; 0x08 becomes the opcode and
  // its low bits 0 let the next byte (0x00) open an 8-byte literal run.
  Bytes lit20 = seq(20, 1);
  Bytes in = cat({{0x0C}, lit20, {0x31, 0x08}, {0x00}, seq(8, 200)});
  auto out = lz07::decompress(in, 1 << 20, kBase);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // The permuted 20-byte run.
  const std::uint8_t perm20[20] = {16, 17, 18, 19, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7};
  Bytes expect;
  for (std::uint8_t p : perm20) expect.push_back(lit20[p]);
  for (int i = 0; i < 3; ++i) expect.push_back(expect[expect.size() - 18]);
  const Bytes tail = seq(8, 200);
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(*out, expect);

  const Bytes operand{0x08};
  auto copy_state = lz07::State(operand, 100, kBase);
  std::uint8_t op = 0x31;
  auto copy = copy_state.instruction(op);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->length, 3u);
  EXPECT_EQ(copy->distance, 18u);
  EXPECT_EQ(op, 0x08);
}

TEST(DwgLz77R2007, DistanceZero) {
  // 0x20 with b1 = b2 = 0 is distance 0; with b3 = 0 and op & 7 = 0 the
  // length is 0 too, a harmless empty copy.
  const Bytes empty_copy = cat({{0x00}, seq(8), {0x20, 0x00, 0x00, 0x00}});
  auto out = lz07::decompress(empty_copy, 100, kBase);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out, seq(8));
  // Length 1 at distance 0 would read the byte being written.
  const Bytes one = cat({{0x00}, seq(8), {0x21, 0x00, 0x00, 0x00}});
  auto bad = lz07::decompress(one, 100, kBase);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), Error::invalid(kBase + 13, "R2007 LZ77: back-reference before start of output"));
}

TEST(DwgLz77R2007, Errors) {
  const ErrorRow rows[] = {
      {"truncated header", {0x24, 0x00}, 100, Error::invalid(kBase + 4, "R2007 LZ77: truncated header")},
      {"extension word missing", {0x0F, 0xFF, 0x01}, 100, Error::eof(kBase + 3, 1)},
      {"literal run past input", cat({{0x02}, seq(5)}), 100,
       Error::invalid(kBase + 1, "R2007 LZ77: literal run past input")},
      {"literal run past output", cat({{0x00}, seq(8)}), 7,
       Error::invalid(kBase + 1, "R2007 LZ77: literal run past output")},
      {"back-reference before output", cat({{0x00}, seq(8), {0x31, 0x80}}), 100,
       Error::invalid(kBase + 11, "R2007 LZ77: back-reference before start of output")},
      {"match past output", cat({{0x00}, seq(8), {0x31, 0x00}}), 10,
       Error::invalid(kBase + 11, "R2007 LZ77: match past output")},
      {"instruction operand missing", cat({{0x00}, seq(8), {0x10, 0x00}}), 100, Error::eof(kBase + 11, 1)},
  };
  expect_refused(lz07::decompress, lz07::decompress_into, rows);
}

// A window must hold the declared size and the slack: a smaller one is
// refused before anything is written.
TEST(DwgLz77, WindowSmallerThanDeclaredIsRefused) {
  const Bytes in04 = {0x13, 'a', 'b', 0x11};
  const Bytes in07 = cat({{0x00}, seq(8)});
  const std::size_t slack = velmox_dwg::container::lz77::kSlack;
  for (std::size_t window : {std::size_t{0}, slack - 1, slack + 9}) {
    SCOPED_TRACE(window);
    Bytes buf(window, 0xA5);
    auto r04 = lz04::decompress_into(in04, 10, kBase, buf);
    ASSERT_FALSE(r04.has_value());
    EXPECT_EQ(r04.error(), Error::invalid(kBase, "LZ77 output window smaller than the declared size"));
    auto r07 = lz07::decompress_into(in07, 10, kBase, buf);
    ASSERT_FALSE(r07.has_value());
    EXPECT_EQ(r07.error(), Error::invalid(kBase, "R2007 LZ77: output window smaller than the declared size"));
    EXPECT_EQ(buf, Bytes(window, 0xA5));
  }
}

// ---- Reed-Solomon ----

TEST(DwgReedSolomon, Deinterleaving) {
  EXPECT_EQ(rs::deinterleave(str("abcdef"), 2, 3, 6), str("acebdf"));
  EXPECT_EQ(rs::deinterleave(str("abcdef"), 2, 3, 4), str("aceb"));
  EXPECT_EQ(rs::deinterleave(str("abc"), 2, 3, 6), (Bytes{'a', 'c', 0, 'b', 0, 0}));
  EXPECT_EQ(rs::deinterleave(str("abcdef"), 2, 3, 100).size(), 6u);
  // Parity bytes (d < 255 of each codeword) are not part of the output.
  Bytes two_blocks(510);
  for (std::size_t i = 0; i < two_blocks.size(); ++i) two_blocks[i] = static_cast<std::uint8_t>(i % 2 ? 'B' : 'A');
  const Bytes out = rs::deinterleave(two_blocks, 2, 239, 478);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 239), Bytes(239, 'A'));
  EXPECT_EQ(Bytes(out.begin() + 239, out.end()), Bytes(239, 'B'));
}

// One buffer serves page after page: bytes left from a longer page never
// show through a shorter one, and positions past the input read as zero
// whatever the buffer held there.
TEST(DwgReedSolomon, DeinterleavingIntoAReusedBufferGivesTheFreshResult) {
  struct Row {
    const char* in;
    std::uint64_t k, d, wanted;
  };
  const Row rows[] = {
      {"abcdefghijkl", 3, 4, 12},  // longest first: the buffer starts large
      {"abcdef", 2, 3, 6},
      {"abc", 2, 3, 6},            // short input: zeros, not old bytes
      {"abcdef", 2, 3, 4},
      {"", 2, 3, 6},
      {"abcdefghijkl", 4, 3, 100},
  };
  Bytes reused(64, 0xEE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    rs::deinterleave_into(str(row.in), row.k, row.d, row.wanted, reused);
    EXPECT_EQ(reused, rs::deinterleave(str(row.in), row.k, row.d, row.wanted));
  }
}

}  // namespace
