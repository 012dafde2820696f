// The DWG read driver: container, code page, header variables, template,
// classes, object map and object loop, in this order, into `DwgFile`.
#include <string>

#include "dwg/classes.h"
#include "dwg/container/container.h"
#include "dwg/header/header.h"
#include "dwg/object_loop.h"
#include "dwg/object_source.h"
#include "dwg/read_file.h"
#include "dwg/text.h"
#include "dwg/warnings.h"

namespace velmox_dwg {

using velmox_core::Error;
using velmox_core::Result;

namespace {

/// MEASUREMENT from the template section: u16 n, then the u16 at n + 2.
std::optional<std::uint16_t> measurement(const std::optional<container::Section>& section) {
  // The layout is a little-endian count `n`, then the value at bytes n+2 and n+3. For example, n =
  // 4 needs at least 8 bytes and reads bytes 6 and 7. With fewer than 2 bytes, or fewer than n+4
  // bytes, there is no value.
  if (!section) return std::nullopt;
  const auto b = section->bytes();
  if (b.size() < 2) return std::nullopt;
  const std::size_t n = b[0] | b[1] << 8;
  if (n + 4 > b.size()) return std::nullopt;
  return static_cast<std::uint16_t>(b[n + 2] | b[n + 3] << 8);
}

}  // namespace

Result<native::DwgFile> reader::read_file(std::span<const std::uint8_t> bytes, const velmox_core::ReadOptions& options,
                                          bool keep_raw, velmox_core::ModelBudget* model, bool lean) {
  const velmox_core::Limits& limits = options.limits;
  auto opened = container::read(bytes, limits, model);
  if (!opened) return std::unexpected(std::move(opened).error());
  container::Container& c = *opened;
  Warnings sink;
  for (auto& w : c.warnings) sink.push(std::move(w));

  native::DwgFile file;
  file.version = c.version;
  file.maintenance_version = c.maintenance_version;
  file.codepage = c.codepage;
  const codepage::Choice choice = codepage::choose(c.codepage, options.fallback_codepage);
  const auto& encoding = *choice.encoding;
  file.codepage_name = std::string(velmox_core::encoding::name(encoding));
  // The fallback is warned about only for versions up to R2004. Later versions never get this
  // warning.
  if (!choice.from_table && c.version <= object::kR2004) {
    sink.push({"dwg.codepage_fallback",
               "code page " + std::to_string(c.codepage) + " is not supported; decoding 8-bit text as " +
                   file.codepage_name,
               19, std::nullopt});
  }

  // A missing header or classes section only warns or leaves defaults. A missing object map or
  // object data section ends the read.
  if (c.header) {
    file.header = header::parse(*c.header, c.version, c.maintenance_version, encoding, limits.max_string_bytes,
                                limits.max_vertices, sink);
  } else {
    sink.push({"dwg.missing_section", "no header variables section", std::nullopt, std::nullopt});
  }
  file.measurement = measurement(c.template_);

  // The classes must be set in `file` before the loop, because `in.classes` points at
  // `file.classes`.
  if (c.classes) {
    auto read = classes::read(*c.classes, c.version, c.maintenance_version, encoding, limits.max_string_bytes,
                              limits.max_vertices, limits.max_objects, sink);
    file.classes = native::ClassTable(std::move(read.classes));
    file.classes_crc_ok = read.crc_ok;
  }

  if (!c.object_map) return std::unexpected(Error::invalid(0, "no object map section"));
  if (!c.objects) return std::unexpected(Error::invalid(0, "no object data section"));

  // The object data's length caps the entries, and the map's `held_bytes` is charged to `model`.
  auto map = parse_object_map(*c.object_map, c.objects->bytes().size(), limits.max_objects, sink, model);
  if (!map) return std::unexpected(std::move(map).error());

  // What the container assembled was taken from the same budget.
  std::uint64_t budget = limits.max_decompressed_bytes;
  // Sections the container assembled (owned ones) were decompressed out of the same limit, so
  // their sizes are subtracted. `min` stops the subtraction below zero. For example, 100 minus
  // sections of 60 and 70 gives 40, then 0.
  for (int role = 0; role < 5; ++role) {
    const auto* section = c.role(role);
    if (section && *section && (*section)->owned()) budget -= std::min(budget, (*section)->bytes().size());
  }
  LoopInput in;
  in.objects = &*c.objects;
  in.version = c.version;
  in.classes = &file.classes;
  in.encoding = &encoding;
  in.max_string_bytes = limits.max_string_bytes;
  in.max_vertices = limits.max_vertices;
  in.budget = budget;
  in.keep_raw = keep_raw;
  in.model = model;
  in.lean = lean;
  // Entities are deferred only in a lean read without `keep_raw`, since `keep_raw` needs each
  // object's bytes copied in the loop.
  in.defer_entities = lean && !keep_raw;
  auto loop = run_object_loop(*map, in, sink);
  if (!loop) return std::unexpected(std::move(loop).error());
  if (loop->crc_mismatches > 0) {
    sink.push({"dwg.crc_mismatch", std::to_string(loop->crc_mismatches) + " objects with CRC mismatch", std::nullopt,
               std::nullopt});
  }
  // The map is not needed past the loop: dropped, and given back.
  file.map_entries = map->size();
  // The release uses the capacity the parse charged, so it must come before the map is cleared.
  if (model != nullptr) model->release(held_bytes(*map));
  *map = {};
  file.objects = std::move(loop->objects);
  if (lean) {
    file.slots = std::move(loop->slots);
    // The source moves the object section out of `c` and copies `file.classes` from `in`. Both
    // must still be in place when the source is built.
    file.source = std::make_shared<const native::ObjectSource>(std::move(*c.objects), in);
  }
  file.unread = std::move(loop->unread);
  file.section_names = std::move(c.section_names);
  // With deferred entities the sink stays open, so the mapping can add the decode warnings of the
  // entities it decodes. Otherwise the sink is finished here.
  if (in.defer_entities) {
    file.open_warnings = std::move(sink);
  } else {
    file.warnings = std::move(sink).finish();
  }
  return file;
}

}  // namespace velmox_dwg
