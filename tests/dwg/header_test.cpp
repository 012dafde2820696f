// Header variables: storage by code, the FLAGS-derived values, the CPSNID
// gate, framing and trailer checks, truncation; version gates on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dwg/classes.h"
#include "dwg/header/header.h"
#include "dwg/read_file.h"
#include "tests/dwg/bit_writer.h"
#include "tests/file_bytes.h"

namespace {

using velmox_core::model::Value;
using velmox_dwg::header::VarCode;
using velmox_dwg::testing::BitWriter;
namespace native = velmox_dwg::native;

// Written first in every section that section_of builds. The parser compares all 16 bytes, and the
// framing rows below flip byte 3 to get "sentinel mismatch" at the section's base offset.
constexpr std::uint8_t kStart[16] = {0xCF, 0x7B, 0x1F, 0x23, 0xFD, 0xDE, 0x38, 0xA9,
                                     0x5F, 0x7C, 0x68, 0xB8, 0x4E, 0x6D, 0x33, 0x5F};
// Follows the CRC, so the trailer is 18 bytes. The parser reports a wrong CRC under the "CRC or
// end sentinel mismatch" warning.
constexpr std::uint8_t kEnd[16] = {0x30, 0x84, 0xE0, 0xDC, 0x02, 0x21, 0xC7, 0x56,
                                   0xA0, 0x83, 0x97, 0x47, 0xB1, 0x92, 0xCC, 0xA0};

// Holds the two stored values that change other variables or whether one is stored at all: FLAGS
// feeds the derived variables, and CEPSNTYPE gates CPSNID.
struct Choices {
  // 0x2A1F is 10783. Its low five bits are 31, the CELWEIGHT the first test expects.
  std::uint32_t flags = 0x2A1F;
  // Zero means CPSNID is neither written nor expected.
  std::uint16_t cepsntype = 0;
};

/// The variable data of a pre-R2007 header: every step written by its code
/// with a fixed value per code (handles numbered by step).
BitWriter variables(std::uint8_t version, const Choices& c) {
  BitWriter w;
  // Counts every entry of the sequence, including those skipped for the version, so a handle's
  // value names its position in the whole sequence. BLOCK_CONTROL_OBJECT at step 266 is written as
  // 0x100 + 266 whatever the version.
  std::uint64_t step = 0;
  for (const auto& s : velmox_dwg::header::sequence()) {
    ++step;
    // Version bounds are inclusive, and an entry outside them writes nothing. Writer and parser
    // must agree on these gates, or every later value is read from shifted bits.
    if (version < s.versions.first || version > s.versions.last) continue;
    switch (s.code) {
      case VarCode::B: w.b(true); break;
      case VarCode::RC: w.rc(200); break;
      case VarCode::BS: w.bs(0xFFFF); break;  // stored sign-extended: -1
      case VarCode::BL: w.bl(0xFFFFE0C0); break;  // -8000
      case VarCode::BLL: w.bll(0x1234); break;
      case VarCode::BD: w.bd(2.5); break;
      case VarCode::BD3: w.bd3(1.0, 2.0, 3.0); break;
      case VarCode::RD2: w.rd2(4.0, 5.0); break;
      case VarCode::TV: w.tv("t"); break;
      // Handle code 5 with a value unique to the step, so a test can tell which step a stored
      // handle came from.
      case VarCode::H: w.handle(5, 0x100 + step); break;
      case VarCode::CMC:
        w.bs(7);
        // From version 3 a colour carries a BL and an RC after the index. StorageByCode expects
        // the index and the BL as a two-item list there, and a plain integer for version 2.
        if (version >= 3) w.bl(0xC2000102).rc(0);
        break;
      // Two BLs, which the parser keeps as a list of two integers (TDCREATE).
      case VarCode::Date: w.bl(2451545).bl(43200000); break;
      // Read back under HANDSEED both as an integer value and in handles.
      case VarCode::HandSeed: w.handle(0, 0xABCDEF); break;
      case VarCode::Flags: w.bl(c.flags); break;
      case VarCode::Cepsntype: w.bs(c.cepsntype); break;
      case VarCode::Cpsnid:
        // Only plot style type 3 carries the handle. CpsnidOnlyForPlotStyleType3 checks that type
        // 1 leaves CPSNID out entirely.
        if (c.cepsntype == 3) w.handle(5, 0x777);
        break;
      default: break;  // derived from FLAGS: nothing stored in the file
    }
  }
  return w;
}

/// A whole header section: sentinel, size, data, CRC, end sentinel.
std::vector<std::uint8_t> section_of(const std::vector<std::uint8_t>& data, bool good_crc = true) {
  std::vector<std::uint8_t> b(kStart, kStart + 16);
  // Data length in bytes, written little-endian in the next four bytes (offsets 16 to 19 of the
  // section).
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  b.insert(b.end(), data.begin(), data.end());
  // The CRC covers the size word and the data, but not the start sentinel.
  std::uint16_t crc = velmox_dwg::testing::crc16(b.data() + 16, b.size() - 16, 0xC0C1);
  // Flipping one bit keeps the length, so only the check fails.
  if (!good_crc) crc ^= 1;
  // Low byte first.
  b.push_back(static_cast<std::uint8_t>(crc));
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  b.insert(b.end(), kEnd, kEnd + 16);
  return b;
}

struct Parsed {
  native::HeaderVars vars;
  std::vector<velmox_core::model::Warning> warnings;
};

// base is the section's offset. Warnings report it (500) or it plus a position, e.g. 516 for the
// size word after the 16-byte sentinel.
Parsed parse(const std::vector<std::uint8_t>& bytes, std::uint8_t version, std::uint64_t base = 500) {
  velmox_dwg::container::Section section{std::span<const std::uint8_t>(bytes), "header variables", base};
  velmox_dwg::reader::Warnings sink;
  Parsed p;
  // The 0 after the version is the maintenance release, which the SectionFrame test passes from
  // each row.
  p.vars = velmox_dwg::header::parse(section, version, 0, velmox_core::encoding::windows_1252(), 1000, 1000, sink);
  // finish takes the sink as an rvalue and yields its warnings.
  p.warnings = std::move(sink).finish();
  return p;
}

std::int64_t integer(const native::HeaderVars& v, std::string_view name) {
  const Value* x = v.find(name);
  EXPECT_NE(x, nullptr) << name;
  // A missing value is already a failure above. It and a non-integer return -999999, which no
  // expectation here matches, instead of dereferencing null.
  if (x == nullptr || x->index() != Value::kInt) return -999999;
  return x->as_int();
}

bool boolean(const native::HeaderVars& v, std::string_view name) {
  const Value* x = v.find(name);
  // The check fails on a missing or non-boolean value, and the result is then false.
  EXPECT_TRUE(x != nullptr && x->index() == Value::kBool) << name;
  return x != nullptr && x->index() == Value::kBool && x->as_bool();
}

TEST(Header, FlagsAndTheirDerivedValues) {
  const auto data = variables(2, {}).bytes();
  const auto p = parse(section_of(data), 2);
  // Well-formed data with a matching CRC gives no warnings, every step read and crc_ok true.
  EXPECT_TRUE(p.warnings.empty());
  EXPECT_TRUE(p.vars.complete);
  EXPECT_EQ(p.vars.crc_ok, std::optional<bool>(true));
  EXPECT_EQ(integer(p.vars, "FLAGS"), 10783);
  EXPECT_EQ(integer(p.vars, "CELWEIGHT"), 31);
  EXPECT_FALSE(boolean(p.vars, "LWDISPLAY"));
  EXPECT_TRUE(boolean(p.vars, "EXTNAMES"));
  EXPECT_TRUE(boolean(p.vars, "PSTYLEMODE"));
  // FLAGS with bit 31: a negative integer; CELWEIGHT stays within 0..31.
  const auto neg = parse(section_of(variables(2, {.flags = 0x80000005}).bytes()), 2);
  // 0x80000005 read as a signed 32-bit value is -2147483648 + 5 = -2147483643.
  EXPECT_EQ(integer(neg.vars, "FLAGS"), -2147483643);
  // The low five bits of 0x80000005 are 00101, i.e. 5, so bit 31 does not reach CELWEIGHT.
  EXPECT_EQ(integer(neg.vars, "CELWEIGHT"), 5);
  EXPECT_TRUE(boolean(neg.vars, "LWDISPLAY"));
}

TEST(Header, StorageByCode) {
  // Version 3 makes colour steps take their two-item form and drops version-gated handles.
  const auto p = parse(section_of(variables(3, {}).bytes()), 3);
  ASSERT_TRUE(p.vars.complete);
  EXPECT_EQ(integer(p.vars, "LUNITS"), -1);       // BS sign-extended
  EXPECT_EQ(integer(p.vars, "SORTENTS"), 200);    // RC
  EXPECT_EQ(integer(p.vars, "HANDSEED"), 0xABCDEF);
  EXPECT_EQ(p.vars.handles.at("HANDSEED"), 0xABCDEFU);
  const Value* td = p.vars.find("TDCREATE");
  ASSERT_NE(td, nullptr);
  // The two BLs, in the order written.
  EXPECT_EQ(*td, Value::list({Value::integer(2451545), Value::integer(43200000)}));
  // R2004 colours: index and true colour, even from AC1018 on.
  EXPECT_EQ(*p.vars.find("CECOLOR"), Value::list({Value::integer(7), Value::integer(0xC2000102)}));
  EXPECT_EQ(*p.vars.find("EXTMIN"), Value::list({Value::real(1), Value::real(2), Value::real(3)}));
  EXPECT_EQ(*p.vars.find("LIMMAX"), Value::list({Value::real(4), Value::real(5)}));
  EXPECT_EQ(*p.vars.find("MENUNAME"), Value::text("t"));
  // Handles are stored and entered by name; steps 266.. are the control objects.
  EXPECT_EQ(p.vars.handles.at("BLOCK_CONTROL_OBJECT"), 0x100U + 266);
  // Handles are also entered among the values as integers.
  EXPECT_EQ(integer(p.vars, "BLOCK_CONTROL_OBJECT"), 0x100 + 266);
  EXPECT_FALSE(p.vars.handles.contains("VIEWPORT_ENTITY_HEADER_CONTROL_OBJECT"));  // up to AC1015 only
  // The last step read before AC1021 is LTYPE_CONTINUOUS.
  EXPECT_EQ(p.vars.values.back().first, "LTYPE_CONTINUOUS");
  // R2000 colours are plain integers.
  const auto r2000 = parse(section_of(variables(2, {}).bytes()), 2);
  // For version 2 the colour is the index alone, and the viewport entity header control handle is
  // present.
  EXPECT_EQ(*r2000.vars.find("CECOLOR"), Value::integer(7));
  EXPECT_TRUE(r2000.vars.handles.contains("VIEWPORT_ENTITY_HEADER_CONTROL_OBJECT"));
}

TEST(Header, CpsnidOnlyForPlotStyleType3) {
  const auto three = parse(section_of(variables(2, {.cepsntype = 3}).bytes()), 2);
  ASSERT_TRUE(three.vars.complete);
  // 0x777 is the handle that variables() writes only for type 3.
  EXPECT_EQ(three.vars.handles.at("CPSNID"), 0x777U);
  const auto one = parse(section_of(variables(2, {.cepsntype = 1}).bytes()), 2);
  ASSERT_TRUE(one.vars.complete);
  EXPECT_FALSE(one.vars.handles.contains("CPSNID"));
  // With type 1 nothing was written and the walk still completes. CPSNID is absent from both
  // handles and values.
  EXPECT_EQ(one.vars.find("CPSNID"), nullptr);
}

TEST(Header, TruncatedDataKeepsItsValues) {
  auto data = variables(2, {}).bytes();
  // section_of sizes and checksums the halved data, so framing and CRC still agree (crc_ok stays
  // true). Only the walk through the variables runs short.
  data.resize(data.size() / 2);
  const auto p = parse(section_of(data), 2);
  EXPECT_FALSE(p.vars.complete);
  // Values read before the cut are kept.
  EXPECT_GT(p.vars.values.size(), 50U);
  // The first variable stored for version 2.
  EXPECT_EQ(p.vars.values.front().first, "CURRENT_VIEWPORT_ENTITY_HEADER");
  ASSERT_EQ(p.warnings.size(), 1U);
  EXPECT_EQ(p.warnings[0].code, "dwg.header_incomplete");
  EXPECT_TRUE(p.warnings[0].message.starts_with("header variables: unexpected end of data at offset "))
      << p.warnings[0].message;
  // The warning's offset is the section base. The position of the cut appears only in the message.
  EXPECT_EQ(p.warnings[0].offset, std::optional<std::uint64_t>(500));
  EXPECT_EQ(p.vars.crc_ok, std::optional<bool>(true));
}

TEST(Header, TrailerAndFraming) {
  const auto data = variables(2, {}).bytes();
  const auto bad = parse(section_of(data, false), 2);
  // A CRC mismatch is only a warning, and every variable is still read.
  EXPECT_TRUE(bad.vars.complete);  // the walk goes on
  EXPECT_EQ(bad.vars.crc_ok, std::optional<bool>(false));
  ASSERT_EQ(bad.warnings.size(), 1U);
  EXPECT_EQ(bad.warnings[0].code, "dwg.crc_mismatch");
  EXPECT_EQ(bad.warnings[0].message, "header variables CRC or end sentinel mismatch");

  // Less than 18 bytes after the data: no check, no warning.
  auto cut = section_of(data);
  // Removing one byte of the end sentinel leaves 17 bytes after the data, fewer than the 18 of CRC
  // and sentinel, so the trailer goes unchecked.
  cut.resize(cut.size() - 1);
  const auto unchecked = parse(cut, 2);
  EXPECT_EQ(unchecked.vars.crc_ok, std::nullopt);
  EXPECT_TRUE(unchecked.warnings.empty());

  struct Row {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  auto wrong = section_of(data);
  // Byte 3 lies inside the start sentinel.
  wrong[3] ^= 0xFF;
  auto huge = section_of(data);
  // Byte 19 is the high byte of the little-endian size word and was 0 for data this small. The
  // size becomes 0x7F000000 plus the data length, and the error points at the size word, 500 + 16
  // = 516.
  huge[19] = 0x7F;
  // Three bytes are 13 short of the 16-byte sentinel. Each row fails framing before any variable
  // is read.
  const Row rows[] = {
      {{1, 2, 3}, "header variables: unexpected end of data at offset 500: needed 13 more bytes"},
      {wrong, "header variables: invalid data at offset 500: sentinel mismatch"},
      {huge, "header variables: invalid data at offset 516: header size " +
                 std::to_string(0x7F000000U + data.size()) + " exceeds the section"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const auto p = parse(row.bytes, 2);
    // A framing failure yields no values, no completeness and no CRC status, with a single
    // dwg.header_error warning.
    EXPECT_TRUE(p.vars.values.empty());
    EXPECT_FALSE(p.vars.complete);
    EXPECT_EQ(p.vars.crc_ok, std::nullopt);
    ASSERT_EQ(p.warnings.size(), 1U);
    EXPECT_EQ(p.warnings[0].code, "dwg.header_error");
    EXPECT_EQ(p.warnings[0].message, row.message);
  }
}

// --- classes ---------------------------------------------------------------------

constexpr std::uint8_t kClassStart[16] = {0x8D, 0xA1, 0xC4, 0xB8, 0xC4, 0xA9, 0xF8, 0xC5,
                                          0xC0, 0xDC, 0xF4, 0x5F, 0xE7, 0xCF, 0xB6, 0x8A};
// classes_section(false) flips this sentinel's last byte. The CRC still matches, yet the reader
// sets crc_ok false and warns as for a CRC mismatch.
constexpr std::uint8_t kClassEnd[16] = {0x72, 0x5E, 0x3B, 0x47, 0x3B, 0x56, 0x07, 0x3A,
                                        0x3F, 0x23, 0x0B, 0xA0, 0x18, 0x30, 0x49, 0x75};

// Frames two class records the way section_of frames header data, using the classes sentinels and
// an end sentinel that can be made wrong.
std::vector<std::uint8_t> classes_section(bool good_sentinel) {
  BitWriter w;
  // Each record holds a number, proxy flags, three texts (the second read back as class_name, the
  // third as dxf_name), a bit, then item_class_id.
  w.bs(500).bs(0).tv("ISM").tv("AcDbWipeout").tv("WIPEOUT").b(false).bs(0x1F2);
  w.bs(501).bs(1).tv("ObjectDBX Classes").tv("AcDbDictionaryWithDefault").tv("ACDBDICTIONARYWDFLT").b(false).bs(0x1F3);
  const auto data = w.bytes();
  std::vector<std::uint8_t> b(kClassStart, kClassStart + 16);
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  b.insert(b.end(), data.begin(), data.end());
  const std::uint16_t crc = velmox_dwg::testing::crc16(b.data() + 16, b.size() - 16, 0xC0C1);
  b.push_back(static_cast<std::uint8_t>(crc));
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  b.insert(b.end(), kClassEnd, kClassEnd + 16);
  if (!good_sentinel) b.back() ^= 1;
  return b;
}

struct ClassesRead {
  velmox_dwg::classes::Read read;
  std::vector<velmox_core::model::Warning> warnings;
};

// 900 is the section base reported in classes warnings, and max_objects caps how many records are
// read.
ClassesRead read_classes(const std::vector<std::uint8_t>& bytes, std::uint64_t max_objects = 100) {
  velmox_dwg::container::Section section{std::span<const std::uint8_t>(bytes), "classes", 900};
  velmox_dwg::reader::Warnings sink;
  ClassesRead r;
  r.read = velmox_dwg::classes::read(section, 2, 0, velmox_core::encoding::windows_1252(), 1000, 1000, max_objects,
                                     sink);
  r.warnings = std::move(sink).finish();
  return r;
}

TEST(Classes, RecordsTrailerAndLimit) {
  // The default limit of 100 lets both records through.
  const auto good = read_classes(classes_section(true));
  EXPECT_TRUE(good.warnings.empty());
  EXPECT_EQ(good.read.crc_ok, std::optional<bool>(true));
  ASSERT_EQ(good.read.classes.size(), 2U);
  EXPECT_EQ(good.read.classes[0].number, 500);
  EXPECT_EQ(good.read.classes[0].dxf_name, "WIPEOUT");
  EXPECT_EQ(good.read.classes[0].class_name, "AcDbWipeout");
  EXPECT_EQ(good.read.classes[0].item_class_id, 0x1F2);
  EXPECT_EQ(good.read.classes[1].proxy_flags, 1);
  EXPECT_EQ(good.read.classes[1].instance_count, std::nullopt);  // AC1018 and later only

  const auto bad = read_classes(classes_section(false));
  // A bad trailer still leaves both records read.
  EXPECT_EQ(bad.read.classes.size(), 2U);
  EXPECT_EQ(bad.read.crc_ok, std::optional<bool>(false));
  ASSERT_EQ(bad.warnings.size(), 1U);
  EXPECT_EQ(bad.warnings[0].code, "dwg.crc_mismatch");
  EXPECT_EQ(bad.warnings[0].message, "classes section CRC or end sentinel mismatch");
  EXPECT_EQ(bad.warnings[0].offset, std::optional<std::uint64_t>(900));

  // A limit of 0 stops before the first record with a classes_incomplete warning, not an error.
  const auto none = read_classes(classes_section(true), 0);
  EXPECT_TRUE(none.read.classes.empty());
  ASSERT_EQ(none.warnings.size(), 1U);
  EXPECT_EQ(none.warnings[0].code, "dwg.classes_incomplete");
  EXPECT_EQ(none.warnings[0].message, "classes: class count limit reached");

  auto wrong = classes_section(true);
  wrong[0] = 0;
  const auto framing = read_classes(wrong);
  // A framing failure leaves crc_ok unset, unlike the trailer mismatch above.
  EXPECT_EQ(framing.read.crc_ok, std::nullopt);
  ASSERT_EQ(framing.warnings.size(), 1U);
  EXPECT_EQ(framing.warnings[0].message, "classes: invalid data at offset 900: sentinel mismatch");
}

// --- framing from R2007: the bit size and the second size word --------------------

// Sentinel, RL size 8 (and the high RL of R2010 from maintenance 4 and of
// R2018), then 8 data bytes: the RL bit size and zeros, so the string-stream
// flag is clear. No trailer: the CRC is not checked.
std::vector<std::uint8_t> r2007_framed(const std::uint8_t (&start)[16], bool high, std::uint32_t bit_size) {
  BitWriter w;
  // The sentinel goes through the bit writer a byte at a time, so the whole frame is built in one
  // bit stream.
  for (std::uint8_t b : start) w.rc(b);
  w.rl(8);
  // Written only where the row asks for a high word. It moves the data start from bit 160 to 192
  // and every reported offset by 4 bytes, e.g. 524 to 528.
  if (high) w.rl(0);
  w.rl(bit_size).rl(0);
  return w.bytes();
}

TEST(SectionFrame, BitSizeBoundsAndTheSecondSizeWord) {
  struct Row {
    bool classes;  // else the header variables
    std::uint8_t version;
    std::uint8_t maintenance;
    bool high;
    std::uint32_t bit_size;
    std::string code;
    std::string message;  // empty: not checked
  };
  // Bit sizes count from the size's end (bit 160, or 192 after a high
  // word); 64 reaches the data's end exactly, 65 is one past it. Offsets
  // are the section's base (header 500, classes 900) plus the byte after
  // the bit size.
  const Row rows[] = {
      {false, 4, 0, false, 1, "dwg.header_error", "header variables: invalid data at offset 524: header bit size 1"},
      {false, 4, 0, false, 65, "dwg.header_error", "header variables: invalid data at offset 524: header bit size 65"},
      {false, 4, 0, false, 64, "dwg.header_incomplete", ""},
      {false, 5, 3, false, 65, "dwg.header_error", "header variables: invalid data at offset 524: header bit size 65"},
      {false, 5, 4, true, 65, "dwg.header_error", "header variables: invalid data at offset 528: header bit size 65"},
      {false, 7, 0, true, 1, "dwg.header_error", "header variables: invalid data at offset 528: header bit size 1"},
      {true, 4, 0, false, 0, "dwg.classes_error", "classes: invalid data at offset 924: class bit size 0"},
      {true, 4, 0, false, 65, "dwg.classes_error", "classes: invalid data at offset 924: class bit size 65"},
      // The framing fits; the class preamble (BS and 17 bits) does not.
      {true, 4, 0, false, 64, "dwg.classes_error", "classes: unexpected end of data at offset 926: needed 1 more bytes"},
      {true, 7, 0, true, 64, "dwg.classes_error", "classes: unexpected end of data at offset 930: needed 1 more bytes"},
  };
  // Each row builds one framed section and reads it as header or classes. It expects one warning
  // and nothing kept.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.version) + "/" + std::to_string(row.maintenance) + " bits " +
                 std::to_string(row.bit_size) + (row.classes ? " classes" : " header"));
    // The sentinel must match the section kind, or every row would fail at the sentinel instead of
    // at the bit size.
    const auto bytes = r2007_framed(row.classes ? kClassStart : kStart, row.high, row.bit_size);
    velmox_dwg::reader::Warnings sink;
    if (row.classes) {
      velmox_dwg::container::Section section{std::span<const std::uint8_t>(bytes), "classes", 900};
      const auto read = velmox_dwg::classes::read(section, row.version, row.maintenance,
                                                  velmox_core::encoding::windows_1252(), 1000, 1000, 100, sink);
      EXPECT_TRUE(read.classes.empty());
      EXPECT_EQ(read.crc_ok, std::nullopt);
    } else {
      velmox_dwg::container::Section section{std::span<const std::uint8_t>(bytes), "header variables", 500};
      const auto vars = velmox_dwg::header::parse(section, row.version, row.maintenance,
                                                  velmox_core::encoding::windows_1252(), 1000, 1000, sink);
      EXPECT_FALSE(vars.complete);
      EXPECT_EQ(vars.crc_ok, std::nullopt);
    }
    const auto warnings = std::move(sink).finish();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].code, row.code);
    // Rows with an empty message check only the code.
    if (!row.message.empty()) {
      EXPECT_EQ(warnings[0].message, row.message);
    }
  }
}

// --- version gates on real files ------------------------------------------------

using velmox_test::file_bytes;

native::DwgFile read_corpus(const char* relative) {
  // VELMOX_TESTDATA_DIR locates the corpus, and an empty read flags a missing file.
  const auto bytes = file_bytes(std::filesystem::path(VELMOX_TESTDATA_DIR) / "dwg" / relative);
  EXPECT_FALSE(bytes.empty()) << "missing corpus file " << relative;
  auto file = velmox_dwg::reader::read_file(bytes, velmox_core::ReadOptions{}, false);
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().display());
  // On failure a default DwgFile comes back, so later assertions fail instead of the test
  // dereferencing an empty result.
  return file ? std::move(*file) : native::DwgFile{};
}

std::vector<std::string> names_of(const native::HeaderVars& v) {
  std::vector<std::string> out;
  // Names come in the order stored, which the corpus tests treat as the read order.
  for (const auto& [name, value] : v.values) out.push_back(name);
  return out;
}

TEST(HeaderCorpus, R13AndR14ReadTheOldDrawingModes) {
  for (const char* f : {"AC1012/libredwg_example_r13.dwg", "AC1014/libredwg_example_r14.dwg"}) {
    SCOPED_TRACE(f);
    const auto file = read_corpus(f);
    const auto names = names_of(file.header);
    // The five names must stand next to each other from OSMODE on.
    const auto at = std::find(names.begin(), names.end(), "OSMODE");
    ASSERT_NE(at, names.end());
    // Checked first so the five-element slice below never reads past the end.
    ASSERT_LE(at + 5, names.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 5),
              (std::vector<std::string>{"OSMODE", "ATTMODE", "COORDS", "PDMODE", "PICKSTYLE"}));
    EXPECT_TRUE(file.header.complete);
    EXPECT_FALSE(file.header.handles.contains("DIMBLK"));  // a text before R2000
  }
  const auto r2000 = read_corpus("AC1015/libredwg_sample_2000.dwg");
  const auto names = names_of(r2000.header);
  // R2000 has no OSMODE at all, and its first variable is the current viewport entity header.
  EXPECT_EQ(std::count(names.begin(), names.end(), "OSMODE"), 0);
  EXPECT_EQ(names.front(), "CURRENT_VIEWPORT_ENTITY_HEADER");
}

TEST(HeaderCorpus, R2013AndLaterBeginWithRequiredVersions) {
  for (const char* f : {"AC1027/libredwg_example_2013.dwg", "AC1032/libredwg_example_2018.dwg",
                        "AC1032/libredwg_2018_Text_oda.dwg"}) {
    SCOPED_TRACE(f);
    const auto file = read_corpus(f);
    ASSERT_FALSE(file.header.values.empty());
    // From R2013 the list begins with REQUIREDVERSIONS and ends with SHADOWPLANELOCATION.
    EXPECT_EQ(file.header.values.front().first, "REQUIREDVERSIONS");
    EXPECT_EQ(file.header.values.back().first, "SHADOWPLANELOCATION");
    EXPECT_TRUE(file.header.handles.contains("UNKNOWN_DICTIONARY_R2013"));
    EXPECT_TRUE(file.header.complete);
  }
  const auto r2010 = read_corpus("AC1024/libredwg_example_2010.dwg");
  // R2010 starts at DIMASO instead and lacks the R2013 dictionary handle.
  EXPECT_EQ(r2010.header.values.front().first, "DIMASO");
  EXPECT_FALSE(r2010.header.handles.contains("UNKNOWN_DICTIONARY_R2013"));
}

}  // namespace
