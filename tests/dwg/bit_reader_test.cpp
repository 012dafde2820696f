// The DWG bit codes: every prefix of the variable-length codes, the exact
// end-of-data and invalid-data errors, and the text codes with their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <optional>

#include "dwg/bit_reader.h"
#include "dwg/text.h"
#include "tests/dwg/bit_writer.h"

namespace {

using velmox_core::Error;
using velmox_core::error::ErrorKind;
using velmox_dwg::bits::BitReader;
using velmox_dwg::bits::BitRun;
using velmox_dwg::testing::BitWriter;

// The readers borrow their bytes; the test keeps every buffer alive.
BitReader reader_of(std::vector<std::uint8_t> bytes, std::uint64_t base = 0) {
  static std::deque<std::vector<std::uint8_t>> keep;
  keep.push_back(std::move(bytes));
  return BitReader::over(keep.back(), base);
}

TEST(BitReader, BitShortPrefixes) {
  // 11 -> 256, nothing more read; 10 -> 0; 01 + one byte; 00 + RS (low byte first).
  {
    auto r = reader_of(BitWriter().bits(3, 2).bytes());
    EXPECT_EQ(*r.bs(), 256);
    EXPECT_EQ(r.pos, 2U);
  }
  {
    auto r = reader_of(BitWriter().bits(2, 2).bytes());
    EXPECT_EQ(*r.bs(), 0);
    EXPECT_EQ(r.pos, 2U);
  }
  {
    auto r = reader_of(BitWriter().bits(1, 2).rc(0xFF).bytes());
    EXPECT_EQ(*r.bs(), 255);
    EXPECT_EQ(r.pos, 10U);
  }
  {
    auto r = reader_of(BitWriter().bits(0, 2).rc(0x34).rc(0x12).bytes());
    EXPECT_EQ(*r.bs(), 0x1234);
    EXPECT_EQ(r.pos, 18U);
  }
}

TEST(BitReader, BitLongAndBitDoublePrefixes) {
  auto bl = reader_of(BitWriter().bits(1, 2).rc(0xFF).bytes());
  EXPECT_EQ(*bl.bl(), 255U);  // 01 FF is 255, not -1
  auto bl0 = reader_of(BitWriter().bits(0, 2).rl(0xFFFFFFFE).bytes());
  EXPECT_EQ(*bl0.bl(), 0xFFFFFFFEU);
  auto bl3 = reader_of(BitWriter().bits(3, 2).rc(0).bytes(), 100);
  auto e = bl3.bl();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::invalid(100, "BL with unused code 11"));

  auto bd1 = reader_of(BitWriter().bits(1, 2).bytes());
  EXPECT_EQ(*bd1.bd(), 1.0);
  auto bd2 = reader_of(BitWriter().bits(2, 2).bytes());
  EXPECT_EQ(*bd2.bd(), 0.0);
  auto bd0 = reader_of(BitWriter().bits(0, 2).rd(-2.5).bytes());
  EXPECT_EQ(*bd0.bd(), -2.5);
  // 11 fails at the byte of the position after the prefix: bit 10 -> byte 1.
  auto bd3 = reader_of(BitWriter().rc(0).bits(3, 2).rc(0).bytes(), 40);
  bd3.pos = 8;
  auto bad = bd3.bd();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid data at offset 41: BD with unused code 11");
}

TEST(BitReader, DefaultDoubleReplacesBytesOfTheDefault) {
  // 10: six bytes; the first two replace bytes 4 and 5, the next four bytes 0..3.
  auto r = reader_of(BitWriter().bits(2, 2).raw({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}).bytes());
  const double d = *r.dd(1.0);
  std::uint8_t out[8];
  std::memcpy(out, &d, 8);
  const std::uint8_t want[8] = {0x33, 0x44, 0x55, 0x66, 0x11, 0x22, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(out, want, 8), 0);
  EXPECT_EQ(r.pos, 50U);

  auto keep = reader_of(BitWriter().bits(0, 2).bytes());
  EXPECT_EQ(*keep.dd(7.25), 7.25);
  auto four = reader_of(BitWriter().bits(1, 2).raw({0, 0, 0, 0}).bytes());
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*four.dd(1.0)), 0x3FF0000000000000ULL);
  auto full = reader_of(BitWriter().bits(3, 2).rd(3.5).bytes());
  EXPECT_EQ(*full.dd(1.0), 3.5);
}

TEST(BitReader, ModularShort) {
  auto r = reader_of({0x01, 0x80, 0x01, 0x00});
  EXPECT_EQ(*r.ms(), 32769U);
  EXPECT_EQ(r.pos, 32U);
  auto five = reader_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, 7);
  auto e = five.ms();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::invalid(17, "modular short longer than 64 bits"));
  auto w = BitWriter().ms(123456789).bytes();
  EXPECT_EQ(*reader_of(w).ms(), 123456789U);
}

TEST(BitReader, ObjectTypeByVersion) {
  EXPECT_EQ(*reader_of(BitWriter().bits(1, 2).rc(0x02).bytes()).ot(true), 498);
  EXPECT_EQ(*reader_of(BitWriter().bits(0, 2).rc(0x13).bytes()).ot(true), 0x13);
  EXPECT_EQ(*reader_of(BitWriter().bits(2, 2).rs(0x1234).bytes()).ot(true), 0x1234);
  EXPECT_EQ(*reader_of(BitWriter().bits(3, 2).rs(0x0222).bytes()).ot(true), 0x0222);
  // Before R2010 it is a BS: 01 0x02 is 2.
  EXPECT_EQ(*reader_of(BitWriter().bits(1, 2).rc(0x02).bytes()).ot(false), 2);
}

TEST(BitReader, ExtrusionAndThicknessByVersion) {
  auto r2000 = reader_of(BitWriter().bit(true).bytes());
  EXPECT_EQ(*r2000.be(true), (velmox_dwg::bits::Xyz{0, 0, 1}));
  EXPECT_EQ(r2000.pos, 1U);
  // R13/R14: always three BDs, the leading bit is part of the first BD.
  auto r14 = reader_of(BitWriter().bd3(0.0, 1.0, 0.0).bytes());
  EXPECT_EQ(*r14.be(false), (velmox_dwg::bits::Xyz{0, 1, 0}));
  EXPECT_EQ(r14.pos, 6U);
  auto bt = reader_of(BitWriter().bit(true).bytes());
  EXPECT_EQ(*bt.bt(true), 0.0);
  auto bt0 = reader_of(BitWriter().bit(false).bd(2.0).bytes());
  EXPECT_EQ(*bt0.bt(true), 2.0);
}

TEST(BitReader, Handles) {
  auto bad = reader_of({0x0A}, 3);
  auto e = bad.handle();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::invalid(4, "handle with 10 value bytes"));
  auto ok = reader_of({0x52, 0x01, 0x02});
  auto h = ok.handle();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code, 5);
  EXPECT_EQ(h->value, 0x0102U);
  auto zero = reader_of({0x40});
  EXPECT_EQ(zero.handle()->value, 0U);
}

TEST(BitReader, Unicode) {
  // Count 3 with 0x0041, 0, 0 -> "A"; count 0 reads only the BS.
  auto a = reader_of(BitWriter().bs(3).rs(0x41).rs(0).rs(0).bytes());
  EXPECT_EQ(*a.tu(100), "A");
  auto empty = reader_of(BitWriter().bs(0).bytes());
  EXPECT_EQ(*empty.tu(100), "");
  EXPECT_EQ(empty.pos, 2U);
  // Zeros inside stay; an unpaired surrogate becomes U+FFFD; a pair joins.
  auto inner = reader_of(BitWriter().bs(3).rs(0x41).rs(0).rs(0x42).bytes());
  EXPECT_EQ(*inner.tu(100), std::string("A\0B", 3));
  auto sur = reader_of(BitWriter().bs(3).rs(0xD800).rs(0xD83D).rs(0xDE00).bytes());
  EXPECT_EQ(*sur.tu(100), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(BitReader, StringLimits) {
  auto neg = reader_of(BitWriter().bits(0, 2).rs(0x8000).bytes(), 10);
  auto e = neg.tu(100);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::invalid(12, "negative string length"));
  auto big = reader_of(BitWriter().bs(6).bytes());
  EXPECT_EQ(big.tu(10).error(), Error::limit("string of 6 characters"));
  auto five = reader_of(BitWriter().bs(5).rs(0x41).rs(0x41).rs(0x41).rs(0x41).rs(0x41).bytes());
  EXPECT_EQ(*five.tu(10), "AAAAA");  // 2 x 5 = 10 is within the limit
  auto tv = reader_of(BitWriter().bs(11).bytes());
  EXPECT_EQ(tv.t_bytes(10).error(), Error::limit("string of 11 bytes"));
  auto tvneg = reader_of(BitWriter().bits(0, 2).rs(0xFFFF).bytes());
  EXPECT_EQ(tvneg.t_bytes(10).error().text(), "negative string length");
  auto tvok = reader_of(BitWriter().tv("AB").bytes());
  EXPECT_EQ(*tvok.t_bytes(10), (std::vector<std::uint8_t>{'A', 'B'}));
}

TEST(BitReader, RawBytesAtTheEdges) {
  std::vector<std::uint8_t> three = {1, 2, 3};
  auto past = reader_of(three);
  past.pos = 32;  // byte index 4 > len 3
  past.end = 64;
  EXPECT_EQ(past.bytes(0).error(), Error::invalid(4, "byte range outside data"));
  auto at_len = reader_of(three);
  at_len.pos = 24;
  EXPECT_EQ(at_len.bytes(0)->size(), 0U);
  auto unaligned = reader_of(three);
  unaligned.pos = 20;
  unaligned.end = 64;
  EXPECT_EQ(*unaligned.bytes(2), (std::vector<std::uint8_t>{0x30, 0x00}));
}

TEST(BitReader, EndOfDataErrors) {
  std::vector<std::uint8_t> zeros(16, 0);
  // A bit at pos = end needs 1 byte at base + pos / 8.
  auto r = reader_of(zeros, 1000);
  r.pos = 16;
  r.end = 16;
  EXPECT_EQ(r.b().error(), Error::eof(1002, 1));
  // A BS whose prefix (00) was read and whose RS is missing reports after the prefix.
  auto bs = reader_of(zeros);
  bs.end = 2 + 9;  // 9 of the 16 bits left
  EXPECT_EQ(bs.bs().error(), Error::eof(0, 1));
  EXPECT_EQ(bs.pos, 2U);
  // RD with 10 bits left needs (71 - 10) / 8 = 7 bytes.
  auto rd = reader_of(zeros);
  rd.end = 10;
  EXPECT_EQ(rd.rd().error(), Error::eof(0, 7));
  EXPECT_EQ(rd.pos, 0U);
  // RL with 0 bits left needs 4.
  auto rl = reader_of(zeros);
  rl.end = 0;
  EXPECT_EQ(rl.rl().error(), Error::eof(0, 4));
  // end beyond the data: bytes past the data read as zeros.
  auto beyond = reader_of({0xFF});
  beyond.end = 24;
  EXPECT_EQ(*beyond.bits(16), 0xFF00U);
}

// Wide fields take two loads, fields near the end of the data go byte by
// byte: at every bit offset, and ending inside, at and past the last byte,
// each must equal the same bits read one at a time (zeros past the data).
TEST(BitReader, WideFieldsAtEveryOffsetMatchSingleBits) {
  std::vector<std::uint8_t> bytes(24);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x9D * (i + 1) ^ (i << 5));
  const std::uint64_t total = 8 * bytes.size();
  for (unsigned width : {1U, 8U, 32U, 57U, 58U, 63U, 64U}) {
    for (std::uint64_t start : std::initializer_list<std::uint64_t>{0, 1, 3, 7, 61, total - 72, total - 64, total - 63,
                                                                      total - 9, total - 1}) {
      auto wide = reader_of(bytes);
      wide.end = total + 64;
      wide.pos = start;
      auto single = wide;
      std::uint64_t expected = 0;
      for (unsigned k = 0; k < width; ++k) expected = (expected << 1) | *single.bits(1);
      EXPECT_EQ(*wide.bits(width), expected) << width << " bits at " << start;
      EXPECT_EQ(wide.pos, start + width);
    }
  }
}

// Raw bytes and 8-bit texts at every bit offset, of lengths around the
// eight bytes taken in one step, and (unaligned) reaching past the data:
// each equals the same bytes read one at a time.
TEST(BitReader, RawBytesAndTextsAtEveryOffsetMatchSingleBytes) {
  std::vector<std::uint8_t> bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5B * (i + 3) ^ (i << 4));
  for (unsigned offset = 0; offset < 8; ++offset) {
    for (const std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 25}) {
      for (const std::size_t from_end : {std::size_t{40}, std::size_t{12}}) {
        SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(n) + " " + std::to_string(from_end));
        auto one = reader_of(bytes);
        one.pos = 8 * (bytes.size() - from_end) + offset;
        one.end = 8 * bytes.size() + 512;
        if (offset == 0 && n > from_end) {
          // Aligned bytes are taken from the data itself: past its end they
          // are refused, not read as zeros.
          auto past = one;
          EXPECT_FALSE(past.bytes(n));
          continue;
        }
        std::vector<std::uint8_t> expected;
        auto single = one;
        for (std::size_t k = 0; k < n; ++k) expected.push_back(*single.rc());
        auto raw = one;
        const auto got = raw.bytes(n);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, expected);
        EXPECT_EQ(raw.pos, single.pos);
        // The same bytes as a TV: a BS length (code 01, one byte) before them.
        BitWriter w;
        for (unsigned k = 0; k < offset; ++k) w.b(false);
        w.bs(static_cast<std::uint16_t>(n)).raw(expected);
        auto text = reader_of(w.bytes());
        text.pos = offset;
        std::vector<std::uint8_t> scratch;
        const auto view = text.t_view(1000, scratch);
        ASSERT_TRUE(view);
        EXPECT_EQ(std::vector<std::uint8_t>(view->begin(), view->end()), expected);
      }
    }
  }
}

TEST(BitReader, RawLongAndDoubleAtOddOffsets) {
  for (unsigned lead = 0; lead < 8; ++lead) {
    BitWriter w;
    for (unsigned k = 0; k < lead; ++k) w.b(true);
    auto r = reader_of(w.rl(0x89ABCDEFU).rd(-1234.5678e-9).rl(7).rd(3.25).bytes());
    r.pos = lead;
    EXPECT_EQ(*r.rl(), 0x89ABCDEFU) << lead;
    EXPECT_EQ(*r.rd(), -1234.5678e-9) << lead;
    EXPECT_EQ(*r.rl(), 7U) << lead;
    EXPECT_EQ(*r.rd(), 3.25) << lead;  // near the end: byte by byte
  }
}

// Each unchecked code by number, on either cursor: the value's bits.
template <class R>
std::uint64_t unchecked_code(R& r, unsigned code, bool& bad) {
  switch (code) {
    case 0: return r.b_unchecked();
    case 1: return r.bb_unchecked();
    case 2: return r.rc_unchecked();
    case 3: return r.bs_unchecked();
    case 4: return r.bl_unchecked(bad);
    case 5: return std::bit_cast<std::uint64_t>(r.bd_unchecked(bad));
    case 6: return std::bit_cast<std::uint64_t>(r.dd_unchecked(1.5));
    case 7: return std::bit_cast<std::uint64_t>(r.rd_unchecked());
    case 8: return std::bit_cast<std::uint64_t>(r.bt_unchecked(bad));
    case 9: {
      const auto e = r.be_unchecked(bad);
      return std::bit_cast<std::uint64_t>(e[0]) ^ std::bit_cast<std::uint64_t>(e[1]) ^
             std::bit_cast<std::uint64_t>(e[2]);
    }
    case 10: {
      const auto h = r.handle_unchecked(bad);
      return h.value ^ (std::uint64_t{h.code} << 60);
    }
    default: return r.bits_unchecked(code - 11);  // 0 to 64 bits
  }
}

// A run reads what the reader reads: every unchecked code at every bit
// offset of a byte, alone and after each other code (so every prefix of the
// variable codes meets every alignment), with the same position after it.
TEST(BitRun, ReadsWhatTheReaderReads) {
  std::vector<std::uint8_t> bytes(96);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x9D * (i + 1) ^ (i << 5));
  constexpr unsigned kCodes = 11 + 65;
  for (std::uint64_t start = 0; start < 8; ++start) {
    for (unsigned first = 0; first < kCodes; ++first) {
      for (unsigned second : {0U, 3U, 5U, 6U, 9U, 10U, 11U + 57U, 11U + 64U}) {
        auto reader = reader_of(bytes);
        reader.pos = start;
        ASSERT_TRUE(BitRun::fits(reader, 2 * 199));
        BitRun run(reader);
        bool bad_reader = false, bad_run = false;
        EXPECT_EQ(unchecked_code(run, first, bad_run), unchecked_code(reader, first, bad_reader))
            << "code " << first << " at " << start;
        EXPECT_EQ(unchecked_code(run, second, bad_run), unchecked_code(reader, second, bad_reader))
            << "code " << second << " after " << first << " at " << start;
        EXPECT_EQ(run.pos, reader.pos) << first << ", " << second << " at " << start;
        EXPECT_EQ(bad_run, bad_reader) << first << ", " << second << " at " << start;
      }
    }
  }
}

// DD of every code and handles of every length, after 0 to 7 bits and cut
// at every bit: the checked form fails exactly where its bits run out (a
// handle longer than eight bytes on its length byte), and the unchecked
// forms of the reader and of a run (whose loads take the code with the
// value bytes) read the same values and run past the end exactly there.
TEST(BitRun, DefaultDoublesAndHandlesCutAtEveryBit) {
  struct Field {
    bool handle;
    unsigned prefix;  // DD code, or the handle's length nibble
  };
  std::vector<Field> fields;
  for (unsigned code = 0; code < 4; ++code) fields.push_back({false, code});
  for (unsigned n = 0; n < 16; ++n) fields.push_back({true, n});
  const std::uint8_t value[8] = {0x81, 0x42, 0xC3, 0x24, 0xA5, 0x66, 0xE7, 0x18};
  for (const Field& f : fields) {
    for (unsigned lead = 0; lead < 8; ++lead) {
      BitWriter w;
      w.bits(0x55, lead);
      unsigned width = 0;  // bits of the field
      bool refused = false;
      if (f.handle) {
        w.rc(static_cast<std::uint8_t>(((f.prefix * 5 + 3) & 0x0F) << 4 | f.prefix));
        width = f.prefix > 8 ? 8 : 8 + 8 * f.prefix;
        refused = f.prefix > 8;
      } else {
        w.bb(f.prefix);
        width = f.prefix == 0 ? 2 : f.prefix == 1 ? 34 : f.prefix == 2 ? 50 : 66;
      }
      for (unsigned i = 0; i < 24; ++i) w.rc(i < 8 ? value[i] : 0x5A);  // value bytes, then more data
      const auto bytes = w.bytes();
      for (unsigned cut = 0; cut <= width; ++cut) {
        SCOPED_TRACE(::testing::Message() << (f.handle ? "handle of " : "DD code ") << f.prefix << ", lead "
                                        << lead << ", cut " << cut);
        auto base = reader_of(bytes);
        base.pos = lead;
        base.end = lead + cut;
        ASSERT_TRUE(BitRun::fits(base, width));
        BitReader checked = base, unchecked = base;
        BitRun run(base);
        bool bad = false, bad_run = false;
        std::uint64_t got = 0, got_run = 0;
        std::optional<velmox_core::Error> error;
        if (f.handle) {
          const auto u = unchecked.handle_unchecked(bad);
          const auto r = run.handle_unchecked(bad_run);
          got = u.value ^ (std::uint64_t{u.code} << 60);
          got_run = r.value ^ (std::uint64_t{r.code} << 60);
          auto c = checked.handle();
          if (c) {
            EXPECT_EQ(c->value ^ (std::uint64_t{c->code} << 60), got);
          } else {
            error = c.error();
          }
        } else {
          got = std::bit_cast<std::uint64_t>(unchecked.dd_unchecked(-2.75));
          got_run = std::bit_cast<std::uint64_t>(run.dd_unchecked(-2.75));
          auto c = checked.dd(-2.75);
          if (c) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*c), got);
          } else {
            error = c.error();
          }
        }
        EXPECT_EQ(got_run, got);
        EXPECT_EQ(run.pos, unchecked.pos);
        EXPECT_EQ(bad_run, bad);
        EXPECT_EQ(bad, refused);
        const bool whole = cut == width && !refused;
        EXPECT_EQ(!error, whole);
        EXPECT_EQ(!bad && unchecked.pos <= unchecked.end, whole);
        if (error) {
          EXPECT_EQ(error->kind(), refused && cut >= 8 ? ErrorKind::InvalidData : ErrorKind::UnexpectedEof);
        } else {
          EXPECT_EQ(checked.pos, unchecked.pos);
          EXPECT_EQ(unchecked.pos, lead + width);
        }
      }
    }
  }
}

// `fits` allows a run only where it stays in the data: at every position it
// allows, the longest run, read to its last bit in 64-bit steps (eight-byte
// loads and a ninth byte), reads only bytes of the data (the sanitizer
// build sees any load past it) and equals the reader. It never allows a run
// whose bits pass the end, and once it refuses, it refuses every later
// position.
TEST(BitRun, FitsOnlyWhereTheLongestRunStaysInTheData) {
  std::vector<std::uint8_t> bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5B * (i + 3));
  for (std::uint64_t run_bits : {0U, 1U, 64U, 66U, 128U, 200U, 248U, 320U}) {
    bool refused = false;
    for (std::uint64_t pos = 0; pos < 8 * bytes.size(); ++pos) {
      auto reader = reader_of(std::vector<std::uint8_t>(bytes));
      reader.pos = pos;
      const bool fits = BitRun::fits(reader, run_bits);
      EXPECT_FALSE(fits && pos + run_bits > 8 * bytes.size()) << run_bits << " bits at " << pos;
      EXPECT_FALSE(fits && refused) << run_bits << " bits at " << pos;
      refused = refused || !fits;
      if (fits) {
        BitRun run(reader);
        for (std::uint64_t left = run_bits; left > 0;) {
          const auto width = static_cast<unsigned>(std::min<std::uint64_t>(left, 64));
          ASSERT_EQ(run.bits_unchecked(width), reader.bits_unchecked(width)) << run_bits << " bits at " << pos;
          left -= width;
        }
        EXPECT_EQ(run.pos, reader.pos);
      }
    }
    // Short runs fit at the start of the data.
    EXPECT_EQ(run_bits <= 200, !refused || BitRun::fits(reader_of(std::vector<std::uint8_t>(bytes)), run_bits))
        << run_bits;
  }
}

TEST(BitReader, BitLongLongAndRoundTrip) {
  auto w = BitWriter().bll(0x0102030405ULL).bb(2).rc(7).rs(0xBEEF).rd2(1.5, -2.5).bd2(0.0, 1.0).bytes();
  auto r = reader_of(w);
  EXPECT_EQ(*r.bll(), 0x0102030405ULL);
  EXPECT_EQ(*r.bb(), 2);
  EXPECT_EQ(*r.rc(), 7);
  EXPECT_EQ(*r.rs(), 0xBEEF);
  EXPECT_EQ(*r.rd2(), (velmox_dwg::bits::Xy{1.5, -2.5}));
  EXPECT_EQ(*r.bd2(), (velmox_dwg::bits::Xy{0.0, 1.0}));
}

// --- code pages ----------------------------------------------------------------

namespace cp = velmox_dwg::codepage;
namespace enc = velmox_core::encoding;

std::string decode_with(std::uint16_t number, std::vector<std::uint8_t> bytes) {
  return cp::decode(bytes, *cp::choose(number, std::nullopt).encoding);
}

TEST(Codepage, TableAndFallback) {
  EXPECT_TRUE(cp::choose(30, std::nullopt).from_table);
  EXPECT_EQ(enc::name(*cp::choose(30, std::nullopt).encoding), "windows-1252");
  EXPECT_FALSE(cp::choose(11, std::nullopt).from_table);  // DOS437 has no converter
  EXPECT_EQ(enc::name(*cp::choose(11, std::nullopt).encoding), "windows-1252");
  EXPECT_EQ(enc::name(*cp::choose(0, std::string("shift_jis")).encoding), "Shift_JIS");
  EXPECT_EQ(enc::name(*cp::choose(45, std::string("no such label")).encoding), "windows-1252");
  EXPECT_EQ(enc::name(*cp::choose(29, std::nullopt).encoding), "windows-1251");
  EXPECT_EQ(enc::name(*cp::choose(43, std::nullopt).encoding), "UTF-16LE");
}

TEST(Codepage, TrailingZerosByEncoding) {
  // 8-bit: zero bytes go.
  EXPECT_EQ(decode_with(30, {'A', 'B', 0, 0, 0}), "AB");
  // UTF-16 (code page 43, or a byte-order mark): whole zero code units go,
  // never the high byte of the last character.
  EXPECT_EQ(decode_with(43, {0x41, 0x00}), "A");
  EXPECT_EQ(decode_with(43, {0x41, 0x00, 0x00, 0x00}), "A");
  EXPECT_EQ(decode_with(43, {0x41, 0x00, 0x00}), "A");
  EXPECT_EQ(decode_with(30, {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}), "A");
  EXPECT_EQ(decode_with(30, {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}), "A");
  EXPECT_EQ(decode_with(30, {0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 0x00}), "\xC3\xA9");
  EXPECT_EQ(decode_with(29, {0xC0}), "\xD0\x90");  // windows-1251 А
  EXPECT_EQ(decode_with(22, {0x82}), "\xEF\xBF\xBD");  // a lone Shift_JIS lead byte
}

// ASCII bytes, which most converters keep as they stand, against each
// converter's own decoding (after the trailing zeros a converter drops):
// the same text from every code page of the table and from fallback
// labels, among them converters that read ASCII bytes otherwise (UTF-16,
// ISO-2022-JP's escapes).
TEST(Codepage, AsciiBytesDecodeAsTheirConverterDecodesThem) {
  const std::vector<std::uint8_t> inputs[] = {
      {'A', 'B', 0, 0, 0},
      {'a', 0, 'b'},
      {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', ' ', '1', '2', '3', '.'},
      {0x1B, '$', 'B', '0', '!', 0x1B, '(', 'B', 'x'},
      {0x00},
  };
  std::vector<std::pair<std::string, const enc::Encoding*>> converters;
  for (std::uint16_t n = 0; n <= 45; ++n) converters.emplace_back(std::to_string(n), cp::choose(n, std::nullopt).encoding);
  for (const char* label : {"iso-2022-jp", "utf-16be", "utf-16le", "x-user-defined", "utf-8", "gbk", "replacement"}) {
    converters.emplace_back(label, cp::choose(0, std::string(label)).encoding);
  }
  for (const auto& [name, e] : converters) {
    for (const auto& bytes : inputs) {
      SCOPED_TRACE(name + " " + std::string(bytes.begin(), bytes.end()));
      const bool utf16 = enc::name(*e) == "UTF-16LE" || enc::name(*e) == "UTF-16BE";
      std::size_t n = bytes.size();
      if (utf16) {
        if (n % 2 == 1 && bytes[n - 1] == 0) --n;
        while (n >= 2 && n % 2 == 0 && bytes[n - 1] == 0 && bytes[n - 2] == 0) n -= 2;
      } else {
        while (n > 0 && bytes[n - 1] == 0) --n;
      }
      EXPECT_EQ(cp::decode(bytes, *e), enc::decode(*e, std::span(bytes).first(n)).text);
    }
  }
}

// Bytes from 0x80, alone, among ASCII, in every pair and before zeros,
// against each converter's own decoding: the same text from every code
// page of the table and from labels of other byte-by-byte and multi-byte
// converters. A string that starts with a byte-order mark keeps its mark's
// meaning.
TEST(Codepage, HighBytesDecodeAsTheirConverterDecodesThem) {
  std::vector<const enc::Encoding*> converters;
  for (std::uint16_t n = 0; n <= 45; ++n) converters.push_back(cp::choose(n, std::nullopt).encoding);
  for (const char* label : {"koi8-u", "iso-8859-16", "x-mac-cyrillic", "iso-8859-8-i", "x-user-defined", "gb18030",
                            "euc-jp", "utf-8"}) {
    converters.push_back(cp::choose(0, std::string(label)).encoding);
  }
  std::vector<std::vector<std::uint8_t>> inputs;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const auto x = static_cast<std::uint8_t>(b);
    inputs.push_back({x});
    inputs.push_back({'a', x, 'b', 0, 0});
    for (unsigned c = 0x80; c <= 0xFF; ++c) inputs.push_back({x, static_cast<std::uint8_t>(c), 0});
  }
  inputs.push_back({0xEF, 0xBB, 0xBF, 0xC3, 0xA9});
  inputs.push_back({0xFF, 0xFE, 0xE9, 0x00});
  inputs.push_back({0xFE, 0xFF, 0x00, 0xE9});
  for (const enc::Encoding* e : converters) {
    for (const auto& bytes : inputs) {
      std::span<const std::uint8_t> rest = bytes;
      const enc::Encoding* by = e;
      if (rest.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        by = enc::for_label("utf-16le"), rest = rest.subspan(2);
      } else if (rest.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        by = enc::for_label("utf-16be"), rest = rest.subspan(2);
      } else if (rest.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        by = &enc::utf8(), rest = rest.subspan(3);
      }
      // UTF-16 text, by its mark or its converter, drops whole zero code units only.
      const bool utf16 = enc::name(*by) == "UTF-16LE" || enc::name(*by) == "UTF-16BE";
      std::size_t n = rest.size();
      if (utf16) {
        if (n % 2 == 1 && rest[n - 1] == 0) --n;
        while (n >= 2 && n % 2 == 0 && rest[n - 1] == 0 && rest[n - 2] == 0) n -= 2;
      } else {
        while (n > 0 && rest[n - 1] == 0) --n;
      }
      rest = rest.first(n);
      const std::string got = cp::decode(bytes, *e);
      if (got != enc::decode(*by, rest).text) {
        ADD_FAILURE() << enc::name(*e) << ": " << ::testing::PrintToString(bytes) << " -> " << got;
        break;
      }
    }
  }
}

// A text whose backslashes start no \U+, \u+ or \M+ escape is its own
// text: it comes back as it stands, in the same buffer, not decoded into a
// copy; a text with one of those escapes is still decoded.
TEST(Codepage, OwnedTextDecodesOnlyItsEscapes) {
  const struct {
    std::string text;
    std::string expect;
    bool kept;
  } cases[] = {
      {"C:\\drawings\\site plan\\north.dwg", "C:\\drawings\\site plan\\north.dwg", true},
      {"{\\fArial|b1;Bold} and \\P{\\H2x;big}\\S1^2;", "{\\fArial|b1;Bold} and \\P{\\H2x;big}\\S1^2;", true},
      {"a trailing backslash, and a lone plus: \\U \\+ \\", "a trailing backslash, and a lone plus: \\U \\+ \\", true},
      {"a long text with an escape: caf\\U+00E9", "a long text with an escape: caf\xC3\xA9", false},
      {"a long text with an escape: caf\\u+00e9", "a long text with an escape: caf\xC3\xA9", false},
      {"a long text with a double-byte escape: \\M+182A0", "a long text with a double-byte escape: \xE3\x81\x82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string owned = c.text;
    const char* buffer = owned.data();
    const std::string out = cp::finish_owned(std::move(owned));
    EXPECT_EQ(out, c.expect);
    EXPECT_EQ(out.data() == buffer, c.kept);
    EXPECT_EQ(cp::finish(c.text), c.expect);
  }
}

TEST(Codepage, DoubleByteEscapes) {
  EXPECT_EQ(cp::finish("\\M+182A0"), "\xE3\x81\x82");  // Shift_JIS 82 A0: あ
  EXPECT_EQ(cp::finish("\\M+582A0"), "\\M+582A0");     // digit 5: left alone
  EXPECT_EQ(cp::finish("x\\U+00E9"), "x\xC3\xA9");
}

}  // namespace
