// Small DWG container files built in code for the container tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "dwg/container/checksums.h"
#include "dwg/container/container.h"

namespace container_fixtures {

using Bytes = std::vector<std::uint8_t>;

/// The container read from `b`, which must succeed: an empty container, and
/// a failed expectation, where it does not.
inline velmox_dwg::container::Container read_ok(const Bytes& b, const velmox_core::Limits& limits = {}) {
  auto c = velmox_dwg::container::read(b, limits);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
  return c ? std::move(*c) : velmox_dwg::container::Container{};
}

/// The error of reading `b`, which must fail.
/// The codes of a container's warnings, in order.
inline std::vector<std::string> codes(const velmox_dwg::container::Container& c) {
  std::vector<std::string> out;
  for (const auto& w : c.warnings) out.push_back(w.code);
  return out;
}

inline velmox_core::Error read_error(const Bytes& b, const velmox_core::Limits& limits = {}) {
  auto c = velmox_dwg::container::read(b, limits);
  EXPECT_FALSE(c.has_value());
  return c ? velmox_core::Error::unknown_format() : c.error();
}

inline void put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void put64(Bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
inline void add32(Bytes& b, std::uint32_t v) { b.resize(b.size() + 4); put32(b, b.size() - 4, v); }
inline void add64(Bytes& b, std::uint64_t v) { b.resize(b.size() + 8); put64(b, b.size() - 8, v); }
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline constexpr std::uint8_t kR13Sentinel[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                                  0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};

struct Locator {
  std::uint8_t number;
  std::uint32_t address;
  std::uint32_t size;
};

/// An R13-R2000 file header with `locators`, a correct CRC for n = 3..6
/// (exclusive-or `crc_xor`), the end sentinel, then `tail` bytes of 0xEE.
inline Bytes r13_file(const char* version, const std::vector<Locator>& locators, std::size_t tail = 64) {
  Bytes b(25, 0);
  std::memcpy(b.data(), version, 6);
  b[11] = 7;             // maintenance version
  put16(b, 19, 30);      // code page
  put32(b, 21, static_cast<std::uint32_t>(locators.size()));
  for (const Locator& l : locators) {
    b.push_back(l.number);
    add32(b, l.address);
    add32(b, l.size);
  }
  static constexpr std::uint16_t kXor[7] = {0, 0, 0, 0xA598, 0x8101, 0x3CC4, 0x8461};
  const std::size_t n = locators.size();
  const std::uint16_t crc = velmox_dwg::container::checksums::crc16(b) ^ (n >= 3 && n <= 6 ? kXor[n] : 0);
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, crc);
  b.insert(b.end(), std::begin(kR13Sentinel), std::end(kR13Sentinel));
  b.insert(b.end(), tail, 0xEE);
  return b;
}

// ---- R2004 ----

struct PageRef {
  std::int32_t number;
  std::uint32_t data_size;
  std::uint64_t start;
};

struct SectionDesc {
  std::string name;
  std::uint64_t size;
  std::uint32_t max_page_size = 0x7400;
  std::uint32_t compressed = 1;  // 2: LZ77
  std::uint32_t encrypted = 0;
  std::vector<PageRef> refs;
};

/// A data page stored in the file under `number`; `data` is what its
/// header calls the compressed data.
struct DataPage {
  std::int32_t number;
  Bytes data;
  std::uint64_t start = 0;
};

struct R2004Options {
  const char* version = "AC1018";
  std::uint32_t flags = 0;
  std::uint32_t page_map_id = 1;
  std::uint32_t section_map_id = 2;
  std::uint64_t page_map_address = 0;  // file address - 0x100
  std::uint32_t section_map_count_override = 0xFFFFFFFF;
  bool corrupt_header_crc = false;
};

inline std::uint32_t page_sum(std::uint32_t seed, std::span<const std::uint8_t> b) {
  return velmox_dwg::container::checksums::page_checksum(seed, b);
}

/// A stored system page (compression type 1).
inline Bytes system_page(std::uint32_t type, const Bytes& data, std::uint32_t compression = 1,
                         std::uint32_t decompressed = 0xFFFFFFFF) {
  Bytes p(20, 0);
  put32(p, 0, type);
  put32(p, 4, decompressed == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : decompressed);
  put32(p, 8, static_cast<std::uint32_t>(data.size()));
  put32(p, 12, compression);
  put32(p, 16, page_sum(page_sum(0, p), data));
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

inline Bytes data_page(std::uint64_t address, const DataPage& page) {
  Bytes h(32, 0);
  put32(h, 0, 0x4163043B);
  put32(h, 4, 1);
  put32(h, 8, static_cast<std::uint32_t>(page.data.size()));
  put32(h, 12, static_cast<std::uint32_t>(page.data.size()));
  put64(h, 16, page.start);
  const std::uint32_t data_sum = page_sum(0, page.data);
  put32(h, 28, data_sum);
  put32(h, 24, page_sum(data_sum, h));
  const std::uint32_t mask = 0x4164536B ^ static_cast<std::uint32_t>(address);
  for (std::size_t i = 0; i < 32; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, h.data() + i, 4);
    put32(h, i, w ^ mask);
  }
  h.insert(h.end(), page.data.begin(), page.data.end());
  return h;
}

inline Bytes section_map_data(const std::vector<SectionDesc>& sections, std::uint32_t count_override) {
  Bytes m(20, 0);
  put32(m, 0, count_override != 0xFFFFFFFF ? count_override : static_cast<std::uint32_t>(sections.size()));
  for (const SectionDesc& s : sections) {
    add64(m, s.size);
    add32(m, static_cast<std::uint32_t>(s.refs.size()));
    add32(m, s.max_page_size);
    add32(m, 0);
    add32(m, s.compressed);
    add32(m, 0);
    add32(m, s.encrypted);
    Bytes name(64, 0);
    std::memcpy(name.data(), s.name.data(), std::min<std::size_t>(64, s.name.size()));
    m.insert(m.end(), name.begin(), name.end());
    for (const PageRef& r : s.refs) {
      add32(m, static_cast<std::uint32_t>(r.number));
      add32(m, r.data_size);
      add64(m, r.start);
    }
  }
  return m;
}

/// The unscrambled 0x6C-byte header block with its CRC.
inline Bytes header_block(const R2004Options& o) {
  Bytes blk(0x6C, 0);
  std::memcpy(blk.data(), "AcFssFcAJMB", 12);
  put32(blk, 0x50, o.page_map_id);
  put64(blk, 0x54, o.page_map_address);
  put32(blk, 0x5C, o.section_map_id);
  put32(blk, 0x68, velmox_dwg::container::checksums::crc32(blk) ^ (o.corrupt_header_crc ? 1u : 0u));
  return blk;
}

inline void scramble(std::span<std::uint8_t> blk) {
  std::uint32_t x = 1;
  for (auto& b : blk) {
    x = x * 0x343FDu + 0x269EC3u;
    b ^= static_cast<std::uint8_t>(x >> 16);
  }
}

/// An R2004 file: page map (page 1) and section map (page 2) as stored
/// system pages, then the data pages in the given order.
inline Bytes r2004_file(const std::vector<SectionDesc>& sections, const std::vector<DataPage>& pages,
                        const R2004Options& o = {}) {
  Bytes f(0x100, 0);
  std::memcpy(f.data(), o.version, 6);
  f[11] = 104;
  put16(f, 0x13, 30);
  put32(f, 0x18, o.flags);
  Bytes blk = header_block(o);
  scramble(blk);
  std::memcpy(f.data() + 0x80, blk.data(), blk.size());

  const Bytes smap = system_page(0x4163003B, section_map_data(sections, o.section_map_count_override));
  // Page map entries: 1 (itself), 2 (section map), then the data pages.
  const std::size_t pm_size = 20 + 8 * (2 + pages.size());
  std::vector<Bytes> data_pages;
  std::uint64_t address = 0x100 + pm_size + smap.size();
  Bytes pm;
  add32(pm, 1);
  add32(pm, static_cast<std::uint32_t>(pm_size));
  add32(pm, 2);
  add32(pm, static_cast<std::uint32_t>(smap.size()));
  for (const DataPage& p : pages) {
    data_pages.push_back(data_page(address, p));
    add32(pm, static_cast<std::uint32_t>(p.number));
    add32(pm, static_cast<std::uint32_t>(data_pages.back().size()));
    address += data_pages.back().size();
  }
  const Bytes pmap = system_page(0x41630E3B, pm);
  f.insert(f.end(), pmap.begin(), pmap.end());
  f.insert(f.end(), smap.begin(), smap.end());
  for (const Bytes& p : data_pages) f.insert(f.end(), p.begin(), p.end());
  return f;
}

/// The five wanted sections, each one stored page with distinct contents.
inline std::vector<SectionDesc> five_sections(std::vector<DataPage>& pages) {
  const char* names[5] = {"AcDb:Header", "AcDb:Classes", "AcDb:Handles", "AcDb:AcDbObjects", "AcDb:Template"};
  std::vector<SectionDesc> out;
  for (int i = 0; i < 5; ++i) {
    Bytes content(40 + 10 * i, static_cast<std::uint8_t>('A' + i));
    pages.push_back(DataPage{3 + i, content, 0});
    out.push_back(SectionDesc{names[i], content.size(), 0x7400, 1, 0,
                              {PageRef{3 + i, static_cast<std::uint32_t>(content.size()), 0}}});
  }
  return out;
}

}  // namespace container_fixtures

namespace container_fixtures {

// ---- R2007 ----

/// Interleaves `data` into k codewords of 255 bytes with `d` data bytes
/// each (parity left zero): the inverse of the reader's de-interleaving.
inline Bytes interleave(const Bytes& data, std::size_t d) {
  const std::size_t k = (data.size() + d - 1) / d;
  Bytes out(k * 255, 0);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < d && i * d + j < data.size(); ++j) out[j * k + i] = data[i * d + j];
  }
  return out;
}

inline Bytes utf16(std::string_view s) {
  Bytes out;
  for (char ch : s) {
    out.push_back(static_cast<std::uint8_t>(ch));
    out.push_back(0);
  }
  return out;
}

struct R2007Page {
  std::uint64_t id;
  Bytes data;  // stored as is (the section's encoding decides interleaving)
};

struct R2007PageRef {
  std::uint64_t start;
  std::uint64_t id;
  std::uint64_t uncompressed;
  std::uint64_t compressed;
};

struct R2007Section {
  std::string name;
  std::uint64_t size;
  std::uint64_t encoding = 1;  // 4: pages interleaved
  std::uint64_t encrypted = 0;
  std::vector<R2007PageRef> refs;
};

struct R2007Options {
  std::int32_t payload_length = -272;  // negative: stored record
  std::uint64_t section_map_id_override = 0;
  std::uint64_t page_map_compressed_override = 0;
  std::uint64_t max_page_id = 0;
};

inline Bytes r2007_section_map(const std::vector<R2007Section>& sections) {
  Bytes m;
  for (const R2007Section& s : sections) {
    const Bytes name = utf16(s.name);
    add64(m, s.size);
    add64(m, 0x7400);
    add64(m, s.encrypted);
    add64(m, 0);
    add64(m, name.size());
    add64(m, 0);
    add64(m, s.encoding);
    add64(m, s.refs.size());
    m.insert(m.end(), name.begin(), name.end());
    for (const R2007PageRef& r : s.refs) {
      add64(m, r.start);
      add64(m, r.compressed);
      add64(m, r.id);
      add64(m, r.uncompressed);
      add64(m, r.compressed);
      add64(m, 0);
      add64(m, 0);
    }
  }
  return m;
}

/// An R2007 file: page map (id 1) and section map (id 2) as stored,
/// interleaved system pages at 0x480, then the data pages.
inline Bytes r2007_file(const std::vector<R2007Section>& sections, const std::vector<R2007Page>& pages,
                        const R2007Options& o = {}) {
  const Bytes smap_data = r2007_section_map(sections);
  Bytes smap_padded = smap_data;  // the reader rounds sizes up to 8 bytes
  smap_padded.resize((smap_padded.size() + 7) / 8 * 8, 0);
  const Bytes smap = interleave(smap_padded, 239);
  // Page map: 16 bytes per page, ids 1, 2, then the data pages.
  const std::size_t pm_len = 16 * (2 + pages.size());
  const std::size_t pm_disk = ((pm_len + 238) / 239) * 255;
  Bytes pm;
  add64(pm, pm_disk);
  add64(pm, 1);
  add64(pm, smap.size());
  add64(pm, 2);
  for (const R2007Page& p : pages) {
    add64(pm, p.data.size());
    add64(pm, p.id);
  }
  const Bytes pmap = interleave(pm, 239);

  Bytes record(272, 0);
  put64(record, 24, 1);  // page map correction factor
  put64(record, 56, 0);  // page map offset
  put64(record, 80, o.page_map_compressed_override ? o.page_map_compressed_override : pm.size());
  put64(record, 88, pm.size());
  put64(record, 104, o.max_page_id);
  put64(record, 176, smap_data.size());
  put64(record, 192, o.section_map_id_override ? o.section_map_id_override : 2);
  put64(record, 200, smap_data.size());
  put64(record, 216, 1);

  Bytes header(717, 0);
  put32(header, 24, static_cast<std::uint32_t>(o.payload_length));
  std::memcpy(header.data() + 32, record.data(), 272);
  Bytes encoded = interleave(header, 239);  // 3 x 255 = 765 bytes
  encoded.resize(1024, 0);

  Bytes f(0x80, 0);
  std::memcpy(f.data(), "AC1021", 6);
  f[11] = 50;
  put16(f, 0x13, 30);
  f.insert(f.end(), encoded.begin(), encoded.end());
  f.insert(f.end(), pmap.begin(), pmap.end());
  f.insert(f.end(), smap.begin(), smap.end());
  for (const R2007Page& p : pages) f.insert(f.end(), p.data.begin(), p.data.end());
  return f;
}

}  // namespace container_fixtures
