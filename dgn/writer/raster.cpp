// Image entities without an ID: new raster attachments from the template.
#include <cmath>

#include "core/ascii.h"
#include "core/geom.h"
#include "core/saturating.h"
#include "dgn/writer/state.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
namespace rt = raster_template;

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ASCII-only letter test, used for the drive letter of a path such as "C:\img\a.tif"; it does not
// depend on the locale.
Status State::new_raster(const model::Entity& e, std::uint32_t level, bool component) {
  if (component) return std::unexpected(Error::unsupported("new DGN raster attachments cannot be complex group components"));
  if (!preserved.templ) return std::unexpected(Error::invalid(0, "raster template missing for a new attachment"));
  const rt::Template& t = *preserved.templ;
  // Ten IDs are drawn up front and wired as follows: 0 is the frame, 1 the type-92 record, 2 and 3
  // the two type-93 records, 4 the type-90 body, and 5 to 9 the five type-91 records. Any failure
  // after this point leaves these IDs consumed.
  std::array<std::uint64_t, 10> ids{};
  for (auto& id : ids) {
    auto next = tables.id();
    if (!next) return std::unexpected(std::move(next).error());
    id = *next;
  }
  const auto* image = e.kind.get_if<model::Image>();
  if (!image) return std::unexpected(Error::invalid(0, "raster template needs an image entity"));
  if (!image->path || !image->size_px)
    return std::unexpected(Error::unsupported("new DGN raster attachments need path and size_px"));
  const std::string& path = *image->path;
  const bool scheme = velmox_core::ascii::starts_with_nocase(path, "file://");
  const std::string_view rest = scheme ? std::string_view(path).substr(7) : std::string_view(path);
  const bool absolute = (rest.size() >= 3 && ascii_letter(rest[0]) && rest[1] == ':' && (rest[2] == '/' || rest[2] == '\\')) ||
                        (!rest.empty() && (rest[0] == '/' || rest[0] == '\\'));
  // An embedded NUL is refused because the URL is later written as NUL-terminated UTF-16 in
  // XAttribute 4, and a NUL there would end the string early.
  if (rest.empty() || rest.find('\0') != std::string_view::npos || !absolute)
    return std::unexpected(Error::unsupported("DGN raster path must be absolute"));
  const std::string url = scheme ? path : "file://" + path;
  std::string file_name;
  if (const auto* v = e.props.find("dgn.raster_file")) {
    const auto s = v->if_text();
    if (!s) return std::unexpected(Error::invalid(0, "dgn.raster_file must be text"));
    file_name = std::string(*s);
  } else {
    // Without dgn.raster_file, the name is the part after the last slash or backslash, so
    // "C:\img\a.tif" gives "a.tif". A path that ends in a separator gives an empty name, which the
    // next check rejects.
    file_name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  }
  if (file_name.empty() || file_name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return std::unexpected(Error::invalid(0, "DGN raster file name must be a bare file name"));
  const auto [width, height] = *image->size_px;
  if (width == 0 || height == 0) return std::unexpected(Error::invalid(0, "DGN raster size_px must be positive"));
  // A 2D seed has no Z, so a nonzero Z in either edge vector fails. The negated comparison also
  // rejects a NaN Z.
  if (!header.is_3d && (!(image->u_vector.z == 0.0) || !(image->v_vector.z == 0.0)))
    return std::unexpected(Error::unsupported("nonzero Z cannot be written into a 2D seed"));
  auto origin = encode::coordinate(image->position, header);
  if (!origin) return std::unexpected(std::move(origin).error());
  // The edge vectors are scaled into UORs to match the encoded origin. With 1000 UOR per master
  // unit, u = (2, 0, 0) becomes (2000, 0, 0) and lu = 2000.
  const double s = header.uor_per_master;
  namespace g = velmox_core::geom_ops;
  const model::Vec3 u{image->u_vector.x * s, image->u_vector.y * s, image->u_vector.z * s};
  const model::Vec3 v{image->v_vector.x * s, image->v_vector.y * s, image->v_vector.z * s};
  const double lu = g::length(u);
  const double lv = g::length(v);
  if (!std::isfinite(lu) || lu <= 1e-300 || !std::isfinite(lv) || lv <= 1e-300)
    return std::unexpected(Error::invalid(0, "DGN raster edge vectors must be nonzero"));
  // The cross product of the two unit edges has length sin(angle), so a tiny ln means the edges
  // are nearly parallel.
  const model::Vec3 n = g::cross({u.x / lu, u.y / lu, u.z / lu}, {v.x / lv, v.y / lv, v.z / lv});
  const double ln = g::length(n);
  if (!std::isfinite(ln) || ln <= 1e-300 || ln <= 1e-9)
    return std::unexpected(Error::invalid(0, "DGN raster edge vectors are parallel"));
  rt::Placement pl;
  pl.extent_u = lu;
  pl.extent_v = lv;
  pl.origin = *origin;
  // Each pixel vector is one pixel's step along its edge: with lu = 2000 and a width of 500,
  // pixel_u = (4, 0, 0).
  pl.pixel_u = {u.x / width, u.y / width, u.z / width};
  pl.pixel_v = {v.x / height, v.y / height, v.z / height};
  pl.normal = {n.x / ln, n.y / ln, n.z / ln};
  // Any corner coordinate that overflowed to infinity is refused before anything is encoded.
  const auto corners = pl.corners();
  for (const auto& c : corners)
    for (double x : c)
      if (!std::isfinite(x)) return std::unexpected(Error::invalid(0, "DGN raster corner outside UOR range"));
  auto dpi = rt::Template::dpi(t.frame, e.props);
  if (!dpi) return std::unexpected(std::move(dpi).error());
  const double time = options.timestamp_ms;

  Bytes frame = t.frame;
  VELMOX_TRY(rt::identity(frame, ids[0], time));
  VELMOX_TRY(encode::u32_at(frame, 12, level));
  // Bit 0x80 of the word at offset 40 is cleared from the template value, then set again only for
  // invisible entities.
  std::uint32_t props = frame.size() >= 44 ? encode::get_u32(frame, 40) & ~0x80u : 0;
  if (!e.visible) props |= 0x80u;
  VELMOX_TRY(encode::u32_at(frame, 40, props));
  const std::array<encode::Uor, 4> uor_corners{corners[0], corners[1], corners[2], corners[3]};
  VELMOX_TRY(encode::range(frame, uor_corners));
  // Offsets 120 to 215 hold three rows of four doubles. Row k holds the k-th component of pixel_u,
  // pixel_v, the normal and the origin.
  for (int k = 0; k < 3; ++k) {
    const std::size_t row = 120 + 32 * static_cast<std::size_t>(k);
    VELMOX_TRY(encode::f64_at(frame, row, pl.pixel_u[k]));
    VELMOX_TRY(encode::f64_at(frame, row + 8, pl.pixel_v[k]));
    VELMOX_TRY(encode::f64_at(frame, row + 16, pl.normal[k]));
    VELMOX_TRY(encode::f64_at(frame, row + 24, pl.origin[k]));
  }
  // The fourth row, at offsets 216 to 247, is written as (0, 0, 0, 1).
  for (std::size_t k = 0; k < 4; ++k) VELMOX_TRY(encode::f64_at(frame, 216 + 8 * k, k == 3 ? 1.0 : 0.0));
  VELMOX_TRY(encode::f64_at(frame, 264, pl.extent_u));
  VELMOX_TRY(encode::f64_at(frame, 272, pl.extent_v));
  VELMOX_TRY(encode::f64_at(frame, 280, dpi->first));
  VELMOX_TRY(encode::f64_at(frame, 288, dpi->second));

  std::vector<Bytes> controls;
  Bytes c1 = t.record_92;
  VELMOX_TRY(rt::identity(c1, ids[1], time));
  VELMOX_TRY(encode::u64_at(c1, 48, ids[4]));
  // root_offset is the root-ID slot inside the 92 record's dependency linkage, so the group points
  // at the new frame.
  VELMOX_TRY(encode::u64_at(c1, static_cast<std::size_t>(t.root_offset), ids[0]));
  controls.push_back(std::move(c1));
  for (int k = 0; k < 2; ++k) {
    Bytes c = t.records_93[k];
    VELMOX_TRY(rt::identity(c, ids[2 + k], time));
    controls.push_back(std::move(c));
  }
  Bytes c4 = t.body_90;
  VELMOX_TRY(rt::identity(c4, ids[4], time));
  // The body points back to the 92 record at offset 56, while the 92 record points to the body at
  // offset 48. capture checks this same pairing.
  VELMOX_TRY(encode::u64_at(c4, 56, ids[1]));
  // The body gets three linkages in this order: string 3 holds the file name, string 31 holds the
  // URL, and the dependency holds the frame ID at byte 12. capture accepts a body only with
  // exactly this shape.
  auto name_link = encode::string_link_bytes(3, rt::linkage_text(file_name));
  if (!name_link) return std::unexpected(std::move(name_link).error());
  auto url_link = encode::string_link_bytes(31, rt::linkage_text(url));
  if (!url_link) return std::unexpected(std::move(url_link).error());
  Bytes dep = t.dependency_90;
  VELMOX_TRY(encode::u64_at(dep, 12, ids[0]));
  Bytes links = std::move(*name_link);
  links.insert(links.end(), url_link->begin(), url_link->end());
  links.insert(links.end(), dep.begin(), dep.end());
  auto done4 = encode::finish_aligned(std::move(c4), links, 8);
  if (!done4) return std::unexpected(std::move(done4).error());
  controls.push_back(std::move(*done4));
  for (std::size_t k = 0; k < 5; ++k) {
    Bytes c = t.records_91[k];
    VELMOX_TRY(rt::identity(c, ids[5 + k], time));
    // Only the type-91 record at settings_index receives placement fields. The other four get just
    // a new ID and timestamp.
    if (k == t.settings_index) VELMOX_TRY(pl.write_settings(c, dpi->first, dpi->second));
    controls.push_back(std::move(c));
  }
  auto block = rt::xattribute_payload(t.xattributes, t.xattribute_tail, file_name, url);
  if (!block) return std::unexpected(std::move(block).error());
  // The running size counts the XAttribute block plus 28 bytes and every control record.
  // Saturating adds keep the total from wrapping.
  std::uint64_t added = block->size() + 28;
  for (const auto& c : controls) added = velmox_core::sat::add(added, c.size());
  bytes = velmox_core::sat::add(bytes, added);
  v8::AuxRecord aux;
  aux.payload = std::move(*block);
  // The low 32 bits carry type 170, which capture looks for. The high 32 bits carry the template's
  // aux_word_12.
  aux.record_type = 170u | (std::uint64_t{t.aux_word_12} << 32);
  aux.group_key = ids[0];
  aux.value = t.aux_word_24;
  for (auto& c : controls) raster_controls.push_back(std::move(c));
  // The key is computed before add queues the frame, so moving this line below add changes the
  // key.
  raster_aux.emplace_back(graphic_base + graphic.size(), std::move(aux));
  VELMOX_TRY(add(std::move(frame), false));
  return write_attributes(e, ids[0], level);
}

}  // namespace velmox_dgn::writer
