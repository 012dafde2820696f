// The R2007 layout on files built in code.
#include <gtest/gtest.h>

#include "container_fixtures.h"
#include "core/error.h"
#include "dwg/container/container.h"
#include "dwg/container/r2007.h"

namespace {

using namespace container_fixtures;
using velmox_core::Error;
using velmox_core::Limits;
using velmox_core::model::Warning;
namespace container = velmox_dwg::container;
namespace r2007 = velmox_dwg::container::r2007;

// Five sections of one raw page each (page ids 10..14).
std::vector<R2007Section> five(std::vector<R2007Page>& pages) {
  const char* names[5] = {"AcDb:Header", "AcDb:Classes", "AcDb:Handles", "AcDb:AcDbObjects", "AcDb:Template"};
  std::vector<R2007Section> out;
  for (std::uint64_t i = 0; i < 5; ++i) {
    const Bytes content(32 + 8 * i, static_cast<std::uint8_t>('a' + i));
    pages.push_back(R2007Page{10 + i, content});
    out.push_back(R2007Section{names[i], content.size(), 1, 0, {{0, 10 + i, content.size(), content.size()}}});
  }
  return out;
}

TEST(DwgContainerR2007, ReadsABuiltFile) {
  std::vector<R2007Page> pages;
  const auto sections = five(pages);
  const auto c = read_ok(r2007_file(sections, pages));
  EXPECT_TRUE(c.warnings.empty()) << c.warnings[0].message;
  EXPECT_EQ(c.version, 4);
  EXPECT_EQ(c.maintenance_version, 50);
  EXPECT_EQ(c.codepage, 30);
  EXPECT_EQ(c.section_names.size(), 5u);
  ASSERT_TRUE(c.header && c.classes && c.object_map && c.objects && c.template_);
  EXPECT_EQ(Bytes(c.header->bytes().begin(), c.header->bytes().end()), Bytes(32, 'a'));
  EXPECT_EQ(c.objects->bytes().size(), 56u);
  EXPECT_EQ(c.objects->name, "AcDb:AcDbObjects");
}

TEST(DwgContainerR2007, InterleavedPagesAndCompressedPages) {
  std::vector<R2007Page> pages;
  auto sections = five(pages);
  // Header: an interleaved (encoding 4) page of 32 stored bytes.
  sections[0].encoding = 4;
  pages[0].data = interleave(Bytes(32, 'a'), 251);
  // Classes: raw, compressed with the R2007 LZ77 (first byte 0x00: eight
  // literal bytes in order), uncompressed size 40 > compressed 9.
  Bytes lz{0x00};
  for (int i = 0; i < 8; ++i) lz.push_back(static_cast<std::uint8_t>('0' + i));
  pages[1].data = lz;
  sections[1].size = 8;
  sections[1].refs[0].compressed = lz.size();
  sections[1].refs[0].uncompressed = 40;
  const auto c = read_ok(r2007_file(sections, pages));
  EXPECT_TRUE(c.warnings.empty()) << c.warnings[0].message;
  EXPECT_EQ(Bytes(c.header->bytes().begin(), c.header->bytes().end()), Bytes(32, 'a'));
  EXPECT_EQ(Bytes(c.classes->bytes().begin(), c.classes->bytes().end()), bytes_of("01234567"));
}

TEST(DwgContainerR2007, PageFilteringAndSectionErrors) {
  std::vector<R2007Page> pages;
  auto sections = five(pages);
  sections[0].refs.push_back({0, 10, 32, 32});   // the same page id again
  sections[0].refs.push_back({0, 99, 32, 32});   // not in the page map
  sections[1].encrypted = 1;
  sections[2].refs[0].uncompressed = 0x100001;
  sections.pop_back();                            // no template: silent
  sections.erase(sections.begin() + 3);           // no objects
  const auto c = read_ok(r2007_file(sections, pages));
  EXPECT_TRUE(c.header);
  EXPECT_FALSE(c.classes);
  EXPECT_FALSE(c.object_map);
  EXPECT_EQ(c.warnings, (std::vector<Warning>{
                            {"dwg.missing_page", "section AcDb:Header: page 99 not in page map", {}, {}},
                            {"dwg.duplicate_page", "section AcDb:Header: 1 repeated page references ignored", {}, {}},
                            {"dwg.section_error", "section AcDb:Classes: unsupported: encrypted section AcDb:Classes",
                             {}, {}},
                            {"dwg.section_error",
                             "section AcDb:Handles: invalid data at offset 0: section AcDb:Handles has a page of "
                             "1048577 bytes",
                             {}, {}},
                            {"dwg.missing_section", "section AcDb:AcDbObjects not present", {}, {}},
                        }));
}

TEST(DwgContainerR2007, PagePastTheFileIsAPageError) {
  std::vector<R2007Page> pages;
  auto sections = five(pages);
  Bytes f = r2007_file(sections, pages);
  f.resize(f.size() - 10);  // the template page loses its end
  const auto c = read_ok(f);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0].code, "dwg.page_error");
  EXPECT_TRUE(c.warnings[0].message.starts_with("section AcDb:Template: page 14: unexpected end of data at offset "))
      << c.warnings[0].message;
  // The page is skipped; the fill within the allowance gives zeros.
  ASSERT_TRUE(c.template_);
  EXPECT_EQ(Bytes(c.template_->bytes().begin(), c.template_->bytes().end()), Bytes(64, 0));
}

TEST(DwgContainerR2007, FileHeaderPayload) {
  std::vector<R2007Page> pages;
  const auto sections = five(pages);
  R2007Options o;
  o.payload_length = -300;  // copies 272 bytes: reads normally
  EXPECT_TRUE(read_ok(r2007_file(sections, pages, o)).header.has_value());
  o.payload_length = 686;
  EXPECT_EQ(read_error(r2007_file(sections, pages, o)),
            Error::invalid(0x80, "R2007 file header: R2007 file header payload of 686 bytes"));
  o.payload_length = -10;  // 10 bytes then zeros: the page map has size 0
  const Bytes f = r2007_file(sections, pages, o);
  auto record = r2007::read_file_header(f);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->size(), 272u);
  EXPECT_EQ(Bytes(record->begin() + 10, record->end()), Bytes(262, 0));
  // Every field reads as zero: an empty page map, so no section map page.
  EXPECT_EQ(read_error(f), Error::invalid(0x80, "section map page 0 not in page map"));

  Bytes short_file = r2007_file(sections, pages);
  short_file.resize(0x47F);
  EXPECT_EQ(read_error(short_file), Error::invalid(0x80, "R2007 file header: data ends early (needed 1024 more bytes)"));
  Bytes enc = r2007_file(sections, pages);
  enc[0x18] = 1;
  EXPECT_EQ(read_error(enc), Error::unsupported("password-encrypted DWG data sections"));
}

TEST(DwgContainerR2007, MapErrors) {
  std::vector<R2007Page> pages;
  const auto sections = five(pages);
  R2007Options o;
  o.section_map_id_override = 7;
  EXPECT_EQ(read_error(r2007_file(sections, pages, o)), Error::invalid(0x80, "section map page 7 not in page map"));
  o = {};
  o.page_map_compressed_override = 1ull << 40;  // needs far more than the file
  const Error e = read_error(r2007_file(sections, pages, o));
  EXPECT_EQ(e.kind(), velmox_core::error::ErrorKind::InvalidData);
  EXPECT_TRUE(e.text().starts_with("page map: data ends early")) << e.text();
  o = {};
  o.max_page_id = 11;
  const auto c = read_ok(r2007_file(sections, pages, o));
  ASSERT_FALSE(c.warnings.empty());
  EXPECT_EQ(c.warnings[0], (Warning{"dwg.page_map", "page id 12 above the maximum 11", {}, {}}));
}

TEST(DwgContainerR2007, SectionMapNames) {
  // A name of zero bytes only is dropped; trailing U+0000 are removed.
  Bytes m;
  auto head = [&](std::size_t name_len, std::uint64_t pages) {
    add64(m, 10);
    add64(m, 0);
    add64(m, 0);
    add64(m, 0);
    add64(m, name_len);
    add64(m, 0);
    add64(m, 1);
    add64(m, pages);
  };
  head(4, 0);
  m.insert(m.end(), 4, 0);
  Bytes name = utf16("AcDb:Header");
  name.insert(name.end(), 4, 0);
  head(name.size(), 0);
  m.insert(m.end(), name.begin(), name.end());
  auto map = r2007::parse_section_map(m, 100);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->begin()->first, "AcDb:Header");

  head(2, 1000000000);
  m.insert(m.end(), {'X', 0});
  auto huge = r2007::parse_section_map(m, 100);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().text(), "section \"X\" page count");
  m.clear();
  head(1000, 0);
  auto long_name = r2007::parse_section_map(m, 100);
  ASSERT_FALSE(long_name.has_value());
  EXPECT_EQ(long_name.error(), Error::invalid(64, "section name length"));
}

// A section of four compressed pages of 26 bytes each, as for R2004: the
// second is decoded in place (a page and the decoder's slack fit before the
// section's end), and one that fails after writing its literals leaves
// none of them.
TEST(DwgContainerR2007, CompressedPagesOfASection) {
  // Eight literal bytes, then 18 copies of the last one.
  const auto page = [](std::uint8_t byte) {
    Bytes b{0x00};
    b.insert(b.end(), 8, byte);
    b.insert(b.end(), {0x1F, 0x00, 0x00});
    return b;
  };
  Bytes fails_late = page('b');
  fails_late.pop_back();  // the copy instruction short of an operand
  struct Case {
    const char* what;
    Bytes second;
    Bytes expected_second;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"every page decodes", page('b'), Bytes(26, 'b'), {}},
      {"the second page fails after its literals", fails_late, Bytes(26, 0), {"dwg.page_error"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<R2007Page> pages;
    auto sections = five(pages);
    R2007Section& objects = sections[3];
    objects.size = 4 * 26;
    objects.refs.clear();
    const Bytes data[4] = {page('a'), k.second, page('c'), page('d')};
    for (std::uint64_t i = 0; i < 4; ++i) {
      pages.push_back(R2007Page{20 + i, data[i]});
      objects.refs.push_back(R2007PageRef{26 * i, 20 + i, 26, data[i].size()});
    }
    const auto c = read_ok(r2007_file(sections, pages));
    EXPECT_EQ(codes(c), k.codes);
    ASSERT_TRUE(c.objects);
    Bytes expected(26, 'a');
    expected.insert(expected.end(), k.expected_second.begin(), k.expected_second.end());
    expected.insert(expected.end(), 26, 'c');
    expected.insert(expected.end(), 26, 'd');
    EXPECT_EQ(Bytes(c.objects->bytes().begin(), c.objects->bytes().end()), expected);
  }
}

}  // namespace
