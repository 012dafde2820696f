// Seed raster and control preservation.
#include "dgn/writer/preserve.h"

#include <set>

#include "core/color.h"
#include "core/saturating.h"
#include "dgn/reader.h"
#include "dgn/writer/encode.h"

namespace velmox_dgn::writer::raster {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;
namespace model = velmox_core::model;

namespace {


// Two entities count as the same image when their kind and all the listed display fields and props
// match; `prepare` uses this to reject a seed raster whose entity differs from its seed
// counterpart.
bool same_image(const model::Entity& a, const model::Entity& b) {
  return a.kind == b.kind && a.layer == b.layer && a.color == b.color && a.linetype == b.linetype &&
         a.lineweight == b.lineweight && a.visible == b.visible && a.props == b.props;
}


}  // namespace

// Every entity pointer stored in `by_id` points into `models`, so the models must outlive the
// result. An image ID seen twice, even in two different models, fails the whole call.
Result<Images> images(std::span<const model::Model> models) {
  Images out;
  // Depth first, the models from the last, the entities of each in order;
  // the stack holds the children of the groups under one entity only.
  std::vector<const model::Entity*> todo;
  auto look = [&](const model::Entity& e) -> velmox_core::Status {
    if (e.kind.holds<model::Image>()) {
      if (!e.id) {
        ++out.without_id;
      } else if (!out.by_id.emplace(*e.id, &e).second) {
        return std::unexpected(Error::invalid(0, "duplicate raster entity ID"));
      }
    } else if (const auto* g = e.kind.get_if<model::Group>()) {
      // Children are pushed in reverse so that popping from the back visits them in their own
      // order, depth first before the next top-level entity.
      for (auto it = g->children.rbegin(); it != g->children.rend(); ++it) todo.push_back(&*it);
    }
    return {};
  };
  for (auto m = models.rbegin(); m != models.rend(); ++m)
    for (const auto& top : m->entities) {
      VELMOX_TRY(look(top));
      while (!todo.empty()) {
        const model::Entity* e = todo.back();
        todo.pop_back();
        VELMOX_TRY(look(*e));
      }
    }
  return out;
}

// Each record becomes a 28-byte header followed by its payload: the 0xA11B tag at 0, the payload
// length at 4, record_type at 8, group_key at 16 and value at 24. The stream is a 16-byte header
// (count, header[1], header[2], count) followed by the compressed body; header[0] and header[3]
// are not written.
Result<Bytes> aux_page(std::span<const v8::AuxRecord> records, const std::array<std::uint32_t, 4>& header,
                       Compressor* zs) {
  Bytes body;
  for (const auto& r : records) {
    if (r.payload.size() > UINT32_MAX) return std::unexpected(Error::limit("raster auxiliary bytes"));
    const std::size_t at = body.size();
    body.resize(at + 28, 0);
    (void)encode::u32_at(body, at, 0xA11B);
    (void)encode::u32_at(body, at + 4, static_cast<std::uint32_t>(r.payload.size()));
    (void)encode::u64_at(body, at + 8, r.record_type);
    (void)encode::u64_at(body, at + 16, r.group_key);
    (void)encode::u32_at(body, at + 24, r.value);
    body.insert(body.end(), r.payload.begin(), r.payload.end());
  }
  if (records.size() > UINT32_MAX) return std::unexpected(Error::limit("raster auxiliary count"));
  // With no compressor given, the free `compressed` function is used for this page alone.
  auto z = zs ? zs->compressed(body) : compressed(body);
  if (!z) return z;
  Bytes out(16, 0);
  const auto n = static_cast<std::uint32_t>(records.size());
  (void)encode::u32_at(out, 0, n);
  (void)encode::u32_at(out, 4, header[1]);
  (void)encode::u32_at(out, 8, header[2]);
  (void)encode::u32_at(out, 12, n);
  out.insert(out.end(), z->begin(), z->end());
  return out;
}

// Only `templ`, the control path, the page kind and the budget are set when the source has no ID'd
// images and seed controls are not preserved. Otherwise the kept control records and the filtered
// auxiliary pages are gathered, with their byte and record totals checked against the limits.
Result<Preserved> Preserved::prepare(const Images& images_of_source, std::span<const std::uint8_t> seed,
                                     const v8::V8Model& m, const velmox_core::ReadOptions& read_options,
                                     const WriteOptions& options) {
  const Images* src = &images_of_source;
  Preserved p;
  // Images without an ID take a raster template, either captured from the model or built in. The
  // built-in one is chosen by the first graphic page's kind, falling back to 3 for anything but 2
  // or 3.
  if (src->without_id > 0) {
    if (!src->by_id.empty())
      return std::unexpected(
          Error::unsupported("mixing preserved seed rasters with new raster attachments is not supported"));
    if (auto t = raster_template::Template::capture(m)) {
      p.templ = std::move(*t);
    } else {
      const std::uint32_t kind = m.graphic_pages.empty() ? 3 : m.graphic_pages.front().header[1];
      auto b = raster_template::Template::builtin(kind == 2 || kind == 3 ? kind : 3);
      if (!b) return std::unexpected(std::move(b).error());
      p.templ = std::move(*b);
    }
  }
  p.control_path = "Dgn-Md/" + m.name + "/Dgn^C";
  if (!m.control_pages.empty()) p.control_page_kind = m.control_pages.front().header[1];
  p.budget = options.limits.max_decompressed_bytes;
  const bool rasters = !src->by_id.empty();
  if (!rasters && !options.preserve_seed_controls) return p;
  if (rasters) {
    if (!options.preserve_seed_rasters)
      return std::unexpected(Error::unsupported("seed raster preservation is disabled"));
    // The seed is read again to check that the source's ID'd images are exactly the seed's images,
    // matched one for one by ID and by `same_image`.
    auto doc = velmox_dgn::read(seed, read_options);
    if (!doc) return std::unexpected(std::move(doc).error());
    auto seed_images = images(doc->models);
    if (!seed_images) return std::unexpected(std::move(seed_images).error());
    if (seed_images->by_id.size() != src->by_id.size())
      return std::unexpected(
          Error::unsupported("adding/removing seed rasters requires rewriting their native control graph"));
    for (const auto& [id, e] : src->by_id) {
      const auto it = seed_images->by_id.find(id);
      if (it == seed_images->by_id.end()) return std::unexpected(Error::unsupported("raster is absent from the seed"));
      if (!same_image(*e, *it->second))
        return std::unexpected(Error::unsupported("edited seed raster requires a native attachment encoder"));
    }
  }
  // These are the element IDs, read at offset 16, of the seed's graphic records.
  std::set<std::uint64_t> graphic_ids;
  for (const auto& pg : m.graphic_pages)
    for (const auto& r : pg.records)
      if (r.bytes.size() >= 24) graphic_ids.insert(encode::get_u64(r.bytes, 16));
  std::set<std::uint64_t> kept_ids;
  for (const auto& pg : m.control_pages)
    for (const auto& r : pg.records) {
      const std::uint16_t t = encode::type_of(r.bytes);
      const bool raster_control = t >= 90 && t <= 93;
      bool keep = false;
      if (raster_control) {
        keep = rasters;
      } else if (options.preserve_seed_controls && r.prefix == 0) {
        keep = true;
        if (r.bytes.size() >= 32)
          for (std::size_t at = 24; at + 8 <= r.bytes.size() && keep; ++at) {
            const std::uint64_t v = encode::get_u64(r.bytes, at);
            if (v != 0 && graphic_ids.contains(v)) keep = false;
          }
      }
      if (!keep) continue;
      if (r.bytes.size() >= 24) kept_ids.insert(encode::get_u64(r.bytes, 16));
      // Bytes are counted as 4 + length, as a page counts its records; the saturating add keeps
      // the sum at its maximum instead of wrapping.
      p.bytes = velmox_core::sat::add(p.bytes, r.bytes.size() + 4);
      ++p.records;
      if (raster_control && r.prefix != 0)
        return std::unexpected(Error::unsupported("nonzero seed control record prefix"));
      p.control_records.push_back(r.bytes);
    }
  // Auxiliary records survive only when their group_key is the ID of a kept control record. A page
  // left with no records is dropped.
  bool lost = false;
  for (const auto& pg : m.control_aux_pages) {
    if (!pg.complete) return std::unexpected(Error::unsupported("incomplete seed control auxiliary records"));
    v8::AuxPage copy = pg.clone();
    copy.records.clear();
    for (const auto& r : pg.records)
      if (kept_ids.contains(r.group_key)) copy.records.push_back(r);
    if (copy.records.size() != pg.records.size()) lost = true;
    if (copy.records.empty()) continue;
    for (const auto& r : copy.records) {
      p.bytes = velmox_core::sat::add(p.bytes, r.payload.size() + 28);
      ++p.records;
    }
    p.aux_pages.push_back(std::move(copy));
  }
  // This is true only when the seed had control auxiliary pages and every one of their records was
  // kept.
  p.control_aux_unchanged = !m.control_aux_pages.empty() && !lost;
  if (rasters) {
    // Type 94 graphic records are the raster frames. Each must carry the ID of a source image,
    // appear at most once, and together cover every source image.
    for (const auto& pg : m.graphic_pages)
      for (const auto& r : pg.records) {
        if (encode::type_of(r.bytes) != 94) continue;
        if (r.bytes.size() < 24) return std::unexpected(Error::invalid(0, "raster record without ID"));
        const std::uint64_t id = encode::get_u64(r.bytes, 16);
        if (!src->by_id.contains(id) || !p.frames.emplace(id, r.bytes).second)
          return std::unexpected(Error::unsupported("unmapped or duplicate native raster frames"));
      }
    if (p.frames.size() != src->by_id.size())
      return std::unexpected(Error::unsupported("raster frame is missing from seed graphics"));
    for (const auto& pg : m.graphic_aux_pages) {
      if (!pg.complete) return std::unexpected(Error::invalid(0, "incomplete raster auxiliary page"));
      v8::AuxPage copy = pg.clone();
      copy.records.clear();
      for (const auto& r : pg.records)
        if (p.frames.contains(r.group_key)) copy.records.push_back(r);
      if (copy.records.empty()) continue;
      for (const auto& r : copy.records) {
        p.bytes = velmox_core::sat::add(p.bytes, r.payload.size() + 28);
        ++p.records;
      }
      p.aux_pages.push_back(std::move(copy));
    }
  }
  // The record limit fails at equality (>=), while the byte budget fails only when exceeded.
  if (p.bytes > p.budget || p.records >= options.limits.max_objects)
    return std::unexpected(Error::limit(rasters ? "preserved raster control/auxiliary budget"
                                                : "preserved control/auxiliary budget"));
  return p;
}

// The frame bytes are returned unchanged with the entity's ID. Bit 0x40000000 of the frame's first
// u32 marks it as a component, and this must match `component`.
Result<std::pair<std::uint64_t, Bytes>> Preserved::frame(const model::Entity& e, bool component) const {
  if (!e.id) return std::unexpected(Error::unsupported("new raster attachment"));
  const auto it = frames.find(*e.id);
  if (it == frames.end()) return std::unexpected(Error::unsupported("raster attachment is not preserved"));
  const bool was_component = (encode::get_u32(it->second, 0) & 0x40000000u) != 0;
  if (was_component != component)
    return std::unexpected(
        Error::unsupported("moving rasters into/out of complex groups requires native re-encoding"));
  return std::pair{*e.id, it->second};
}

// Kept seed controls go first, then `new_controls`, cut into pages under `control_path` with the
// seed's page kind; the page numbers returned are not used. Each auxiliary page then replaces the
// content at its own path, using the same compressor.
Status Preserved::write_auxiliary(StreamMap& map, std::span<const Bytes> new_controls, Compressor* z) const {
  if (!control_records.empty() || !new_controls.empty()) {
    std::vector<Bytes> all = control_records;
    all.insert(all.end(), new_controls.begin(), new_controls.end());
    auto numbers = put_pages(map, control_path, all, control_page_kind, budget, z);
    if (!numbers) return std::unexpected(std::move(numbers).error());
  }
  for (const auto& pg : aux_pages) {
    auto s = aux_page(pg.records, pg.header, z);
    if (!s) return std::unexpected(std::move(s).error());
    map[pg.path] = std::move(*s);
  }
  return {};
}

}  // namespace velmox_dgn::writer::raster
