// Version dispatch, the R13-R2000 layout and the error context helpers.
#include <gtest/gtest.h>

#include "bit_writer.h"
#include "container_fixtures.h"
#include "core/error.h"
#include "core/signatures.h"
#include "dwg/container/container.h"
#include "dwg/container/r13.h"
#include "dwg/container/text.h"

namespace {

using namespace container_fixtures;
using velmox_core::Error;
using velmox_core::Limits;
using velmox_core::error::ErrorKind;
namespace container = velmox_dwg::container;

// Inputs under six bytes, including the empty one, fail at offset 0 needing 6; six or more bytes
// whose version text is not among the eight mapped in VersionTextsMapToIndexes give
// unknown_format, and a known text fails on its later fields instead.
TEST(DwgContainerDispatch, ShortAndUnknownInputs) {
  struct Row {
    std::string input;
    Error expected;
  };
  const Row rows[] = {
      {"AC101", Error::eof(0, 6)},  // always "needing 6"
      {"", Error::eof(0, 6)},
      {"AC1015", Error::eof(0, 5)},
      {std::string("AC1015xxxxx"), Error::eof(11, 1)},
      {"AC1009xxxxxxxxxxxxxx", Error::unknown_format()},
      {"AC1016xxxxxxxxxxxxxx", Error::unknown_format()},
  };
  // The trace names the input, so a failure shows which row broke.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    auto c = container::read(bytes_of(row.input), Limits{});
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), row.expected);
  }
}

// The six-byte "AC1015" would otherwise fail as eof(0, 5), as in the rows above; with
// max_input_bytes at 4 the size limit is reported instead, so the size check runs before any byte
// is parsed.
TEST(DwgContainerDispatch, InputLimitComesFirst) {
  Limits limits;
  limits.max_input_bytes = 4;
  auto c = container::read(bytes_of("AC1015"), limits);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), Error::limit("input of 6 bytes"));
}

TEST(DwgContainerDispatch, VersionTextsMapToIndexes) {
  const char* texts[8] = {"AC1012", "AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032"};
  // The index follows the order of the array, so "AC1012" is 0 and "AC1032" is 7.
  for (std::uint8_t i = 0; i < 8; ++i) {
    const Bytes b = bytes_of(texts[i]);
    EXPECT_EQ(velmox_core::signature::dwg_version_index(b), i) << texts[i];
  }
  // R2004-style files short of their header fail inside the R2004 header
  // stage; R2007 in its own plain header.
  for (const char* t : {"AC1018", "AC1024", "AC1027", "AC1032"}) {
    // Each input is 11 bytes, and the R2004 header stage rewraps its eof(11, 1) as invalid data
    // with the stage name, in the wording that context produces in StageAndSectionWording.
    auto c = container::read(bytes_of(std::string(t) + "xxxxx"), Limits{});
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), Error::invalid(11, "R2004 file header: data ends early (needed 1 more bytes)")) << t;
  }
  // "AC1021" takes its own path and gets the bare eof, with no stage prefix.
  auto c = container::read(bytes_of("AC1021xxxxx"), Limits{});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), Error::eof(11, 1));
}

TEST(DwgContainerR13, ReadsLocatorsIntoRoleSections) {
  // Each locator is record number, address and size; records 0, 1, 2 and 4 land in the header,
  // classes, object map and template roles.
  Bytes b = r13_file("AC1015", {{0, 100, 8}, {1, 108, 4}, {2, 112, 6}, {3, 118, 2}, {4, 120, 2}});
  const auto c = read_ok(b);
  EXPECT_TRUE(c.warnings.empty());
  // "AC1015" is index 2 in the list checked by VersionTextsMapToIndexes.
  EXPECT_EQ(c.version, 2);
  EXPECT_EQ(c.maintenance_version, 7);
  EXPECT_EQ(c.codepage, 30);
  EXPECT_TRUE(c.section_names.empty());
  ASSERT_TRUE(c.header && c.classes && c.object_map && c.objects && c.template_);
  EXPECT_EQ(c.header->name, "header variables");
  EXPECT_EQ(c.header->base, 100u);
  // The section is a view into b, not a copy, and its base is the file offset of its first byte.
  EXPECT_EQ(c.header->bytes().data(), b.data() + 100);
  EXPECT_EQ(c.header->bytes().size(), 8u);
  EXPECT_EQ(c.classes->name, "classes");
  EXPECT_EQ(c.object_map->name, "object map");
  EXPECT_EQ(c.template_->name, "template");
  EXPECT_EQ(c.objects->name, "objects");
  // The objects role spans the whole input from base 0, not a locator's range.
  EXPECT_EQ(c.objects->bytes().size(), b.size());
  EXPECT_EQ(c.objects->base, 0u);
  EXPECT_FALSE(c.header->owned());
  EXPECT_EQ(c.header->offsets_note(), "");
}

TEST(DwgContainerR13, LocatorCountLimit) {
  Bytes b = r13_file("AC1014", {});
  // Offset 21 holds the four-byte locator count, so 65 records are refused there, while 64 below
  // still pass.
  put32(b, 21, 65);
  auto c = container::read(b, Limits{});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), Error::invalid(21, "65 section-locator records"));
  // 64 is accepted (all of size 0, so no warnings beyond none).
  std::vector<Locator> many(64, Locator{3, 0, 0});
  EXPECT_TRUE(read_ok(r13_file("AC1014", many)).warnings.empty());
}

TEST(DwgContainerR13, HeaderCrcIsComparedForThreeToSixLocators) {
  for (std::size_t n = 2; n <= 7; ++n) {
    SCOPED_TRACE(n);
    std::vector<Locator> locs(n, Locator{3, 0, 0});
    // Correct CRC: no warning.
    EXPECT_TRUE(read_ok(r13_file("AC1012", locs)).warnings.empty());
    Bytes bad = r13_file("AC1012", locs);
    // The header takes 25 fixed bytes plus 9 per locator, and the stored CRC follows them: with n
    // = 3 that is offset 52.
    const std::size_t b = 25 + 9 * n;
    bad[b] ^= 0xFF;
    const auto c = read_ok(bad);
    // Outside three to six locators a corrupted CRC raises no warning, because the stored value is
    // never compared.
    if (n < 3 || n > 6) {
      EXPECT_TRUE(c.warnings.empty());
      continue;
    }
    ASSERT_EQ(c.warnings.size(), 1u);
    EXPECT_EQ(c.warnings[0].code, "dwg.crc_mismatch");
    EXPECT_EQ(c.warnings[0].offset, b);
  }
}

TEST(DwgContainerR13, CrcWithFiveLocatorsUsesXor3CC4) {
  std::vector<Locator> locs(5, Locator{3, 0, 0});
  Bytes b = r13_file("AC1012", locs);
  const std::size_t at = 25 + 45;
  // With five locators the CRC covers the 70 bytes before it, and the stored value must equal that
  // CRC XOR 0x3CC4 to pass silently.
  const std::uint16_t crc = velmox_dwg::container::checksums::crc16(std::span(b).first(at));
  put16(b, at, crc ^ 0x3CC4);
  EXPECT_TRUE(read_ok(b).warnings.empty());
  put16(b, at, 0x1234);
  const auto c = read_ok(b);
  ASSERT_EQ(c.warnings.size(), 1u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "file header CRC 0x1234, computed 0x%04x", crc ^ 0x3CC4);
  EXPECT_EQ(c.warnings[0].message, expected);
}

TEST(DwgContainerR13, SentinelAndTruncatedHeader) {
  Bytes b = r13_file("AC1015", {{0, 60, 4}});
  // The 16-byte sentinel starts at 36, after one locator and the two-byte CRC; flipping its sixth
  // byte gives a warning at the sentinel's start, not at the flipped byte.
  b[25 + 9 + 2 + 5] ^= 1;
  const auto c = read_ok(b);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0], (velmox_core::model::Warning{"dwg.sentinel_mismatch", "file header end sentinel mismatch",
                                                          25 + 9 + 2, std::nullopt}));
  struct Row {
    std::size_t keep;
    Error expected;
  };
  // Each cut reports the start of the field it breaks and how many of its bytes are missing:
  // keeping 40 leaves 4 sentinel bytes at 36, hence eof(36, 12).
  const Row rows[] = {
      {20, Error::eof(19, 1)},            // code page cut
      {23, Error::eof(21, 2)},            // locator count cut
      {28, Error::eof(26, 2)},            // first locator's address cut
      {35, Error::eof(34, 1)},            // stored CRC
      {40, Error::eof(36, 12)},           // sentinel
  };
  const Bytes full = r13_file("AC1015", {{0, 60, 4}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keep);
    auto r = container::read(std::span(full).first(row.keep), Limits{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.expected);
  }
}

TEST(DwgContainerR13, LocatorsOutsideTheFileRepeatsAndUnusedNumbers) {
  const Bytes b0 = r13_file("AC1015", {});
  // The empty file plus 9 bytes for each of the six locators below gives the size of b.
  const auto size = static_cast<std::uint32_t>(b0.size() + 9 * 6);  // final file size
  Bytes b = r13_file("AC1015", {{1, 60, 4},
                                {1, 70, 5},            // the later classes record wins
                                {3, 80, 1},            // no role
                                {0, size + 100, 0},    // size 0: skipped silently
                                {2, size - 1, 2},      // one byte too far
                                {4, 0xFFFFFFFF, 0xFFFFFFFF}});
  // Records 3 and 4 take no role here, so only classes survives: the later of the two record-1
  // entries replaces the earlier one, and record 0 with size 0 is skipped silently even though its
  // address lies past the file.
  ASSERT_EQ(b.size(), size);
  const auto c = read_ok(b);
  ASSERT_TRUE(c.classes);
  EXPECT_EQ(c.classes->base, 70u);
  EXPECT_EQ(c.classes->bytes().size(), 5u);
  EXPECT_FALSE(c.header);
  EXPECT_FALSE(c.object_map);
  EXPECT_FALSE(c.template_);
  ASSERT_EQ(c.warnings.size(), 2u);
  // Warnings name the record number, not the position in the list: "record 2" is the fifth entry.
  // Address plus size is not wrapped, so 0xffffffff+0xffffffff still lies outside the file.
  EXPECT_EQ(c.warnings[0].code, "dwg.section_out_of_file");
  EXPECT_EQ(c.warnings[0].message,
            "section-locator record 2 (" + velmox_dwg::container::text::hex(size - 1) + "+0x2) lies outside the file");
  EXPECT_EQ(c.warnings[0].offset, size - 1);
  EXPECT_EQ(c.warnings[1].message, "section-locator record 4 (0xffffffff+0xffffffff) lies outside the file");
}

TEST(DwgContainerContext, StageAndSectionWording) {
  using container::context;
  using container::in_section;
  // context turns eof and invalid errors into invalid data prefixed with the stage and keeps the
  // offset; limit and unsupported errors pass through unchanged.
  EXPECT_EQ(context("page map", Error::eof(300, 4)),
            Error::invalid(300, "page map: data ends early (needed 4 more bytes)"));
  EXPECT_EQ(context("section map", Error::invalid(8, "x")), Error::invalid(8, "section map: x"));
  EXPECT_EQ(context("page map", Error::limit("y")), Error::limit("y"));
  // Without a section name in_section leaves the error alone; with one it adds the note that
  // offsets count from the section start.
  EXPECT_EQ(in_section(std::nullopt, Error::eof(5, 2)), Error::eof(5, 2));
  EXPECT_EQ(in_section("AcDb:Classes", Error::eof(5, 2)),
            Error::invalid(5, "AcDb:Classes: data ends early (needed 2 more bytes; offset relative to the section)"));
  EXPECT_EQ(in_section("AcDb:Header", Error::invalid(9, "bad")),
            Error::invalid(9, "AcDb:Header: bad (offset relative to the section)"));
  EXPECT_EQ(in_section("AcDb:Header", Error::unsupported("z")), Error::unsupported("z"));
  container::Section owned{std::vector<std::uint8_t>{1, 2}, "AcDb:Handles", 0};
  EXPECT_EQ(owned.offsets_note(), " (in AcDb:Handles; offsets relative to the section)");
  EXPECT_EQ(owned.owned_name(), "AcDb:Handles");
}

// `n` bytes of a fixed pseudo-random sequence from `seed`.
std::vector<std::uint8_t> lcg_bytes(std::size_t n, std::uint32_t seed) {
  // A linear congruential step per byte, keeping bits 16 to 23 of the state, so every run with the
  // same seed repeats exactly.
  std::vector<std::uint8_t> out(n);
  for (std::uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

}  // namespace

// The table-driven CRC-16, eight bytes a step, against the bit-by-bit
// definition: every length around the step, any seed, any alignment.
TEST(DwgChecksums, Crc16MatchesTheBitwiseDefinition) {
  const std::vector<std::uint8_t> data = lcg_bytes(80, 12345);
  for (const std::uint16_t seed : {std::uint16_t{0}, std::uint16_t{0xC0C1}, std::uint16_t{0xFFFF}}) {
    for (std::size_t start = 0; start < 3; ++start) {
      // n stops where start + n reaches 40, so from start 0 the lengths run 0 to 40: empty input
      // and five full eight-byte steps.
      for (std::size_t n = 0; start + n <= 40; ++n) {
        SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(start) + " " + std::to_string(n));
        EXPECT_EQ(velmox_dwg::container::checksums::crc16(std::span(data).subspan(start, n), seed),
                  velmox_dwg::testing::crc16(data.data() + start, n, seed));
      }
    }
  }
}

// Long runs, which go sixteen bytes a step where the processor can: the
// lengths around one, two and many steps and an odd tail, each from
// several alignments and seeds, against the bit-by-bit definition.
TEST(DwgChecksums, Crc16OfLongRunsMatchesTheBitwiseDefinition) {
  // 5000 bytes hold the longest length 4099 from the latest start 16, and starts 0 to 16 cover
  // every alignment against a sixteen-byte step.
  const std::vector<std::uint8_t> data = lcg_bytes(5000, 987654321);
  const std::size_t lengths[] = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                                 49, 63, 64, 65, 79, 80, 95, 96, 127, 128, 129, 255, 256, 1000, 4096, 4099};
  for (const std::uint16_t seed : {std::uint16_t{0}, std::uint16_t{0xC0C1}, std::uint16_t{0xFFFF}, std::uint16_t{0x1234}}) {
    for (std::size_t start = 0; start < 17; ++start) {
      for (const std::size_t n : lengths) {
        SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(start) + " " + std::to_string(n));
        EXPECT_EQ(velmox_dwg::container::checksums::crc16(std::span(data).subspan(start, n), seed),
                  velmox_dwg::testing::crc16(data.data() + start, n, seed));
      }
    }
  }
  // All-zero and all-ones runs, whose folds cancel or carry the most.
  for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
    const std::vector<std::uint8_t> same(5000, fill);
    for (const std::size_t n : lengths) {
      SCOPED_TRACE(std::to_string(fill) + " " + std::to_string(n));
      EXPECT_EQ(velmox_dwg::container::checksums::crc16(std::span(same).first(n), 0xC0C1),
                velmox_dwg::testing::crc16(same.data(), n, 0xC0C1));
    }
  }
}

// The page checksum, sixteen bytes a step where it can, against the
// byte-by-byte definition: lengths around the step and around the run after
// which the sums are reduced, bytes that make the sums largest, any seed,
// any alignment.
TEST(DwgChecksums, PageChecksumMatchesTheBytewiseDefinition) {
  // The reference splits the seed into a low sum and a high sum and reduces both modulo 0xFFF1
  // after every byte; for an empty span it returns the seed unchanged, even 0xFFFFFFFF, so the
  // fast version must also leave an unreduced seed alone.
  auto bytewise = [](std::uint32_t seed, std::span<const std::uint8_t> bytes) {
    std::uint64_t s1 = seed & 0xFFFF, s2 = seed >> 16;
    for (const std::uint8_t b : bytes) {
      s1 = (s1 + b) % 0xFFF1;
      s2 = (s2 + s1) % 0xFFF1;
    }
    return static_cast<std::uint32_t>(s2 << 16 | s1);
  };
  // The extra 40 bytes let start 3 plus the longest length, 3 * 5552 + 7, stay inside the buffer.
  const std::vector<std::uint8_t> noise = lcg_bytes(3 * 5552 + 40, 777);
  const std::vector<std::uint8_t> full(noise.size(), 0xFF);
  // 5551, 5552 and 5553 straddle 5552, the well-known Adler-32 bound on how many bytes can be
  // summed before a reduction, so 0xFF bytes push the sums to their largest just there.
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5552 + 16, 2 * 5552 - 1, 3 * 5552 + 7};
  for (const auto* data : {&noise, &full}) {
    // 0xFFF0FFF0 starts both halves at 65520, the largest reduced value, while 0xFFFFFFFF starts
    // them above the modulus.
    for (const std::uint32_t seed : {0u, 1u, 0xFFF0FFF0u, 0xFFFFFFFFu}) {
      for (const std::size_t start : {std::size_t{0}, std::size_t{3}}) {
        for (const std::size_t n : lengths) {
          SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(start) + " " + std::to_string(n));
          const auto bytes = std::span<const std::uint8_t>(*data).subspan(start, n);
          EXPECT_EQ(velmox_dwg::container::checksums::page_checksum(seed, bytes), bytewise(seed, bytes));
        }
      }
    }
  }
}
