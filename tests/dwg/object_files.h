// Whole R2000 files built from objects written bit by bit: an object map
// listing every object, and the objects after it. No header variables and
// no classes: the reader warns of both and decodes the objects.
//
//   auto obj = r2000_object(77, [](BitWriter& w) { entity_start(w); w.bs(0).bl(2)...; },
//                           [](BitWriter& h) { entity_handles(h); });
//   Bytes file = r2000_file({obj, obj});
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/dwg/bit_writer.h"
#include "tests/dwg/container_fixtures.h"

namespace velmox_dwg::testing {

using Bits = std::function<void(BitWriter&)>;

/// One R2000 object of `type`: its size, the type code, the handle stream's
/// start, own handle `own`, then `data` (extended data and its end, common
/// data, fields), the handles of `handles`, and the CRC.
inline std::vector<std::uint8_t> r2000_object(std::uint16_t type, const Bits& data, const Bits& handles,
                                              std::uint64_t own = 0x2A) {
  auto stream = [&](std::uint32_t data_bits) {
    BitWriter w;
    w.ot(type, false).rl(data_bits).handle(0, own);
    data(w);
    return w;
  };
  BitWriter body = stream(static_cast<std::uint32_t>(stream(0).size_bits()));
  handles(body);
  body.align();
  std::vector<std::uint8_t> object = BitWriter().ms(body.bytes().size()).bytes();
  object.insert(object.end(), body.bytes().begin(), body.bytes().end());
  const std::uint16_t crc = crc16(object.data(), object.size(), 0xC0C1);
  object.push_back(static_cast<std::uint8_t>(crc));
  object.push_back(static_cast<std::uint8_t>(crc >> 8));
  return object;
}

/// The common data of an R2000 entity in paper space with no extended data,
/// reactors or links: BYLAYER colour and line type, scale 1.
inline void entity_start(BitWriter& w) {
  w.bs(0);                                  // no extended data
  w.b(false).bb(1).bl(0).b(true);           // no graphics; paper space; reactors; no links
  w.bs(256).bd(1.0).bb(0).bb(0).bs(0).rc(0);  // colour, scale, line type, plot style, visible, weight
}

/// The handles of `entity_start`: extension dictionary (none) and layer.
inline void entity_handles(BitWriter& h) { h.handle(3, 0).handle(5, 0x10); }

/// A block record named *Paper_Space without an entity list: the entities
/// in paper space are its entities (before R2004), so they are mapped.
inline std::vector<std::uint8_t> paper_space_record() {
  return r2000_object(
      49,
      [](BitWriter& w) {
        w.bs(0).bl(0);
        w.tv("*Paper_Space").b(false).bs(0).b(false);
        w.b(false).b(false).b(false).b(false).b(true);
        w.bd3(0, 0, 0).tv("").rc(0).tv("").bl(0);
      },
      [](BitWriter& h) {
        for (int i = 0; i < 8; ++i) h.handle(5, 0);
      });
}

/// The object map of `objects`, handles 1, 2, ... in order, the first at
/// offset `objects_at` and each after the one before.
inline std::vector<std::uint8_t> object_map(const std::vector<std::vector<std::uint8_t>>& objects,
                                            std::size_t objects_at) {
  std::vector<std::uint8_t> map;
  std::size_t offset = objects_at;
  for (std::size_t i = 0; i < objects.size(); i += 1000) {
    std::vector<std::uint8_t> chunk;
    std::size_t previous = 0;
    for (std::size_t k = i; k < std::min(objects.size(), i + 1000); ++k) {
      put_mc(chunk, k == i ? i + 1 : 1);
      put_signed_mc(chunk, static_cast<std::int64_t>(k == i ? offset : offset - previous));
      previous = offset;
      offset += objects[k].size();
    }
    const std::size_t at = map.size();
    const auto size = static_cast<std::uint16_t>(chunk.size() + 2);
    map.push_back(static_cast<std::uint8_t>(size >> 8));
    map.push_back(static_cast<std::uint8_t>(size));
    map.insert(map.end(), chunk.begin(), chunk.end());
    const std::uint16_t c = crc16(map.data() + at, size, 0xC0C1);
    map.push_back(static_cast<std::uint8_t>(c >> 8));
    map.push_back(static_cast<std::uint8_t>(c));
  }
  map.insert(map.end(), {0x00, 0x02, 0x00, 0x00});  // the empty last chunk
  return map;
}

/// An R2000 file of `objects`, handles 1, 2, ... in order.
inline std::vector<std::uint8_t> r2000_file(const std::vector<std::vector<std::uint8_t>>& objects) {
  using container_fixtures::r13_file;
  const std::size_t header = 25 + 9 + 2 + 16;
  std::vector<std::uint8_t> map = object_map(objects, 0);
  for (int pass = 0; pass < 3; ++pass) map = object_map(objects, header + map.size());  // offsets grow the map a little
  std::vector<std::uint8_t> file =
      r13_file("AC1015", {{2, static_cast<std::uint32_t>(header), static_cast<std::uint32_t>(map.size())}}, 0);
  file.insert(file.end(), map.begin(), map.end());
  for (const auto& o : objects) file.insert(file.end(), o.begin(), o.end());
  return file;
}

/// An R2004 file of `objects`, handles 1, 2, ... in order: the object map
/// and the object data (offsets from its start), each in stored pages of
/// at most 0x7400 bytes. The objects are written as for R2000, so those
/// whose layout differs from R2004 on must be written for it.
inline std::vector<std::uint8_t> r2004_objects_file(const std::vector<std::vector<std::uint8_t>>& objects) {
  using namespace container_fixtures;
  std::vector<std::uint8_t> data;
  for (const auto& o : objects) data.insert(data.end(), o.begin(), o.end());
  std::vector<DataPage> pages;
  std::vector<SectionDesc> sections;
  auto add = [&](const char* name, const std::vector<std::uint8_t>& content) {
    SectionDesc s{name, content.size(), 0x7400, 1, 0, {}};
    for (std::size_t at = 0; at < content.size(); at += 0x7400) {
      const std::size_t end = std::min(content.size(), at + 0x7400);
      const auto number = static_cast<std::int32_t>(3 + pages.size());
      pages.push_back(DataPage{number, std::vector<std::uint8_t>(content.begin() + at, content.begin() + end), at});
      s.refs.push_back(PageRef{number, static_cast<std::uint32_t>(end - at), at});
    }
    sections.push_back(std::move(s));
  };
  add("AcDb:Handles", object_map(objects, 0));
  add("AcDb:AcDbObjects", data);
  return r2004_file(sections, pages);
}

}  // namespace velmox_dwg::testing
