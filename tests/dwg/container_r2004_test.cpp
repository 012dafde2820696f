// The R2004 layout on files built in code.
#include <gtest/gtest.h>

#include "container_fixtures.h"
#include "core/error.h"
#include "core/signatures.h"
#include "dwg/container/container.h"
#include "dwg/container/r2004.h"

namespace {

using namespace container_fixtures;
using velmox_core::Error;
using velmox_core::Limits;
using velmox_core::model::Warning;
namespace container = velmox_dwg::container;
namespace r2004 = velmox_dwg::container::r2004;

TEST(DwgContainerR2004, ReadsFiveSectionsFromABuiltFile) {
  std::vector<DataPage> pages;
  const auto sections = five_sections(pages);
  for (const char* version : {"AC1018", "AC1024", "AC1027", "AC1032"}) {
    SCOPED_TRACE(version);
    R2004Options o;
    o.version = version;
    const auto c = read_ok(r2004_file(sections, pages, o));
    EXPECT_TRUE(c.warnings.empty()) << c.warnings[0].message;
    EXPECT_EQ(c.version, *velmox_core::signature::dwg_version_index(bytes_of(version)));
    EXPECT_EQ(c.maintenance_version, 104);
    EXPECT_EQ(c.codepage, 30);
    EXPECT_EQ(c.section_names, (std::vector<std::string>{"AcDb:AcDbObjects", "AcDb:Classes", "AcDb:Handles",
                                                          "AcDb:Header", "AcDb:Template"}));
    ASSERT_TRUE(c.header && c.classes && c.object_map && c.objects && c.template_);
    EXPECT_EQ(c.header->name, "AcDb:Header");
    EXPECT_TRUE(c.header->owned());
    EXPECT_EQ(c.header->base, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(c.header->bytes().begin(), c.header->bytes().end()), Bytes(40, 'A'));
    EXPECT_EQ(c.objects->bytes().size(), 70u);
    EXPECT_EQ(c.template_->bytes()[0], 'E');
  }
}

TEST(DwgContainerR2004, HeaderUnscramblingIdAndCrc) {
  std::vector<DataPage> pages;
  const auto sections = five_sections(pages);
  R2004Options o;
  o.corrupt_header_crc = true;
  const auto c = read_ok(r2004_file(sections, pages, o));
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0].code, "dwg.crc_mismatch");
  EXPECT_EQ(c.warnings[0].offset, 0xE8u);
  const Bytes blk = header_block(o);
  const std::uint32_t stored = *reinterpret_cast<const std::uint32_t*>(blk.data() + 0x68);
  char expected[80];
  std::snprintf(expected, sizeof expected, "R2004 file header CRC 0x%08x, computed 0x%08x", stored, stored ^ 1u);
  EXPECT_EQ(c.warnings[0].message, expected);
  EXPECT_TRUE(c.header.has_value());  // read on

  Bytes bad = r2004_file(sections, pages);
  bad[0x80] ^= 1;  // the first id byte, after unscrambling
  EXPECT_EQ(read_error(bad), Error::invalid(0x80, "R2004 file header: R2004 file header id is not AcFssFcAJMB"));
}

TEST(DwgContainerR2004, ShortFilesAndTheEncryptedBit) {
  Bytes f(28, 0);
  std::memcpy(f.data(), "AC1018", 6);
  f[0x18] = 1;
  EXPECT_EQ(read_error(f), Error::unsupported("password-encrypted DWG data sections"));
  EXPECT_EQ(read_error(Bytes(f.begin(), f.begin() + 27)),
            Error::invalid(24, "R2004 file header: data ends early (needed 1 more bytes)"));
  f[0x18] = 0;
  EXPECT_EQ(read_error(f), Error::invalid(0x1C, "R2004 file header: data ends early (needed 100 more bytes)"));
  f.resize(0x90);
  EXPECT_EQ(read_error(f), Error::invalid(0x80, "R2004 file header: data ends early (needed 92 more bytes)"));
}

TEST(DwgContainerR2004, PageMapErrors) {
  std::vector<DataPage> pages;
  const auto sections = five_sections(pages);
  R2004Options o;
  o.page_map_address = 0x100000;  // past the end
  Bytes f = r2004_file(sections, pages, o);
  EXPECT_EQ(read_error(f), Error::invalid(0x100100, "page map: data ends early (needed 20 more bytes)"));

  // The section map id names the page map's own page: the maps point at
  // each other, and the type check ends it.
  o = {};
  o.section_map_id = 1;
  EXPECT_EQ(read_error(r2004_file(sections, pages, o)),
            Error::invalid(0x100, "section map: system page type 0x41630e3b, expected 0x4163003b"));

  o = {};
  o.section_map_id = 99;
  EXPECT_EQ(read_error(r2004_file(sections, pages, o)), Error::invalid(0x80, "section map page 99 not in page map"));

  o = {};
  o.page_map_id = 42;
  const auto c = read_ok(r2004_file(sections, pages, o));
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0], (Warning{"dwg.page_map", "page map id 42 not listed in the page map", {}, {}}));

  o = {};
  o.page_map_address = 0xFFFFFFFFFFFFFFF0ull;
  EXPECT_EQ(read_error(r2004_file(sections, pages, o)), Error::invalid(0xDC, "R2004 file header: page map address"));
}

TEST(DwgContainerR2004, PageMapGapsShiftAddresses) {
  Bytes pm;
  add32(pm, 1);
  add32(pm, 0x40);
  add32(pm, static_cast<std::uint32_t>(-3));  // a gap of 0x80 bytes
  add32(pm, 0x80);
  pm.resize(pm.size() + 16);
  add32(pm, 7);
  add32(pm, 0x20);
  Bytes repeated = pm;
  add32(repeated, 1);  // a repeated number replaces the earlier entry
  add32(repeated, 0x10);
  auto map = r2004::parse_page_map(pm);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(1).address, 0x100u);
  EXPECT_EQ(map->at(7).address, 0x100u + 0x40 + 0x80);
  auto replaced = r2004::parse_page_map(repeated);
  ASSERT_TRUE(replaced.has_value());
  ASSERT_EQ(replaced->size(), 2u);
  EXPECT_EQ(replaced->at(1).address, 0x100u + 0x40 + 0x80 + 0x20);
  EXPECT_EQ(replaced->at(1).size, 0x10u);
  pm.resize(pm.size() - 8 - 10);  // cut the gap's extra bytes
  auto cut = r2004::parse_page_map(pm);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), Error::eof(16, 10));
}

TEST(DwgContainerR2004, SectionMapBoundsAndShortCounts) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  // The count says 10, three complete descriptions follow: accepted.
  const Bytes three = section_map_data({sections[0], sections[1], sections[2]}, 10);
  auto map = r2004::parse_section_map(three, 1000);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 3u);
  EXPECT_EQ(r2004::parse_section_map(Bytes(3), 1000).error(), Error::eof(0, 1));
  EXPECT_EQ(r2004::parse_section_map(Bytes(10), 1000).error(), Error::eof(4, 10));
  // A billion pages: refused before anything is reserved.
  Bytes huge = section_map_data({sections[0]}, 1);
  put32(huge, 20 + 8, 1000000000);
  EXPECT_EQ(r2004::parse_section_map(huge, 1000).error(),
            Error::invalid(20 + 96, "section \"AcDb:Header\" claims 1000000000 pages"));
  // Within the limit but more than the bytes left.
  put32(huge, 20 + 8, 2);
  EXPECT_EQ(r2004::parse_section_map(huge, 1000).error(),
            Error::invalid(20 + 96, "section \"AcDb:Header\" claims 2 pages"));
}

TEST(DwgContainerR2004, SectionLevelProblemsAreWarnings) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  sections[1].max_page_size = 0;                       // classes: bad page size
  sections[2].max_page_size = 0x100001;                // handles: bad page size
  sections.erase(sections.begin() + 4);                // template missing: silent
  sections.erase(sections.begin() + 0);                // header missing
  const auto c = read_ok(r2004_file(sections, pages));
  EXPECT_FALSE(c.header);
  EXPECT_FALSE(c.classes);
  EXPECT_FALSE(c.object_map);
  EXPECT_TRUE(c.objects);
  EXPECT_FALSE(c.template_);
  ASSERT_EQ(c.warnings.size(), 3u);
  EXPECT_EQ(c.warnings[0], (Warning{"dwg.missing_section", "section AcDb:Header not present", {}, {}}));
  EXPECT_EQ(c.warnings[1].message,
            "section AcDb:Classes: invalid data at offset 0: section AcDb:Classes has page size 0x0");
  EXPECT_EQ(c.warnings[2].message,
            "section AcDb:Handles: invalid data at offset 0: section AcDb:Handles has page size 0x100001");
}

TEST(DwgContainerR2004, EncryptedSectionIsUnsupported) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  sections[0].encrypted = 1;
  const auto c = read_ok(r2004_file(sections, pages));
  EXPECT_FALSE(c.header);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0], (Warning{"dwg.section_error",
                                    "section AcDb:Header: unsupported: encrypted section AcDb:Header", {}, {}}));
}

TEST(DwgContainerR2004, RepeatedAndMissingPagesAreDropped) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  pages.push_back(DataPage{20, Bytes(40, 'z'), 40});
  // Header: page 3 twice, page 20 at 40, and a page not in the page map.
  sections[0].size = 80;
  sections[0].refs = {{3, 40, 0}, {3, 40, 40}, {77, 40, 0}, {20, 40, 40}};
  const auto c = read_ok(r2004_file(sections, pages));
  ASSERT_TRUE(c.header);
  Bytes expect(40, 'A');
  expect.insert(expect.end(), 40, 'z');
  EXPECT_EQ(Bytes(c.header->bytes().begin(), c.header->bytes().end()), expect);
  EXPECT_EQ(c.warnings, (std::vector<Warning>{
                            {"dwg.missing_page", "section AcDb:Header: page 77 not in page map", {}, {}},
                            {"dwg.duplicate_page", "section AcDb:Header: 1 repeated page references ignored", {}, {}},
                        }));
}

TEST(DwgContainerR2004, PageProblems) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  // Classes: stated size far above what its one page can hold.
  sections[1].size = 10 << 20;
  sections[1].compressed = 2;
  pages[1].data = {0x13, 'h', 'i', 0x11};
  sections[1].refs[0].data_size = 4;
  // Handles: the map gives a different data size than the page header.
  sections[2].refs[0].data_size = 7;
  Bytes f = r2004_file(sections, pages);
  const auto c = read_ok(f);
  EXPECT_EQ(codes(c), (std::vector<std::string>{"dwg.section_size", "dwg.section_size", "dwg.size_mismatch"}));
  const std::uint64_t bound = std::min<std::uint64_t>(0x7400, 4 * 256 + 0x400) + 0x7400ull * 64;
  EXPECT_EQ(c.warnings[0].message,
            "section AcDb:Classes claims 10485760 bytes; using " + std::to_string(bound));
  // Two bytes of page, then zeros up to what the page could hold (2048)
  // and one page more, never to the size claimed; the rest uncovered.
  const std::uint64_t fill = 2048 + 0x7400;
  ASSERT_TRUE(c.classes);
  EXPECT_EQ(c.classes->bytes().size(), 2u + fill);
  EXPECT_EQ(c.classes->bytes()[1], 'i');
  EXPECT_EQ(c.warnings[1].message, "section AcDb:Classes: last " + std::to_string(bound - 2 - fill) +
                                       " declared bytes are not covered by pages");
  EXPECT_EQ(c.warnings[2].message, "data page size 60 differs from section map 7");
}

TEST(DwgContainerR2004, BadPageTypeAndChecksums) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  Bytes f = r2004_file(sections, pages);
  const auto plain = read_ok(f);
  // Find the header's data page: the first page after the two system pages.
  const std::uint64_t pm_size = 20 + 8 * 7;
  const std::uint64_t sm_size = 20 + section_map_data(sections, 0xFFFFFFFF).size();
  const std::uint64_t at = 0x100 + pm_size + sm_size;
  Bytes checks = f;
  checks[at + 32] ^= 0xFF;  // a data byte: both checksums differ, page still used
  const auto c = read_ok(checks);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0].code, "dwg.checksum_mismatch");
  EXPECT_EQ(c.warnings[0].offset, at);
  EXPECT_EQ(c.header->bytes()[0], 'A' ^ 0xFF);

  Bytes type = f;
  type[at] ^= 1;
  const auto t = read_ok(type);
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_EQ(t.warnings[0].code, "dwg.page_error");
  EXPECT_EQ(t.warnings[0].offset, at);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(at));
  EXPECT_EQ(t.warnings[0].message, std::string("section AcDb:Header: page at ") + hex + ": invalid data at offset " +
                                       std::to_string(at) + ": data page type 0x4163043a");
  // The page's bytes stay zero: the final fill covers them.
  EXPECT_EQ(Bytes(t.header->bytes().begin(), t.header->bytes().end()), Bytes(40, 0));
  EXPECT_EQ(plain.warnings.size(), 0u);
}

TEST(DwgContainerR2004, BudgetIsTakenAndGivenBack) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  const Bytes f = r2004_file(sections, pages);
  // System pages and sections: 56 + section map + 40+50+60+70+80 bytes, but
  // each data page first charges its full maximum page size (0x7400).
  Limits limits;
  limits.max_decompressed_bytes = 0x7400 + 2000;
  const auto c = read_ok(f, limits);
  EXPECT_TRUE(c.template_.has_value());
  limits.max_decompressed_bytes = 0x7400 - 1;
  const Error e = read_error(f, limits);
  EXPECT_EQ(e.kind(), velmox_core::error::ErrorKind::LimitExceeded);
  EXPECT_TRUE(e.text().starts_with("decompressed data above ")) << e.text();
}

// A section of three compressed pages: the first makes the section's room,
// the middle one is decoded where it goes (in place), the last one, whose
// page size would reach past the section, apart. A page that fails after
// writing part of its bytes leaves none of them: its place is zero fill.
TEST(DwgContainerR2004, CompressedPagesOfASection) {
  const auto literal = [](std::uint8_t byte) {  // 64 literal bytes: 18 + 46
    Bytes b{0x00, 46};
    b.insert(b.end(), 64, byte);
    return b;
  };
  Bytes ends_well = literal('B');
  ends_well.push_back(0x11);
  Bytes fails_late = literal('B');
  fails_late.push_back(0x0C);  // an opcode that is not used
  struct Case {
    const char* what;
    Bytes middle;
    Bytes expected_middle;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"every page decodes", ends_well, Bytes(64, 'B'), {}},
      {"the middle page fails after its literals", fails_late, Bytes(64, 0), {"dwg.page_error"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<DataPage> pages;
    auto sections = five_sections(pages);
    Bytes first = literal('A'), last = literal('C');
    first.push_back(0x11);
    last.push_back(0x11);
    SectionDesc& objects = sections[3];
    objects.size = 192;
    objects.max_page_size = 64;
    objects.compressed = 2;
    objects.refs.clear();
    pages.erase(pages.begin() + 3);
    const Bytes* data[3] = {&first, &k.middle, &last};
    for (std::int32_t i = 0; i < 3; ++i) {
      pages.push_back(DataPage{20 + i, *data[i], std::uint64_t(64 * i)});
      objects.refs.push_back(PageRef{20 + i, static_cast<std::uint32_t>(data[i]->size()), std::uint64_t(64 * i)});
    }
    const auto c = read_ok(r2004_file(sections, pages));
    EXPECT_EQ(codes(c), k.codes);
    ASSERT_TRUE(c.objects);
    Bytes expected(64, 'A');
    expected.insert(expected.end(), k.expected_middle.begin(), k.expected_middle.end());
    expected.insert(expected.end(), 64, 'C');
    EXPECT_EQ(Bytes(c.objects->bytes().begin(), c.objects->bytes().end()), expected);
  }
}

}  // namespace
