// The DGN V8 writer driver: checks, the seed, records, pages, headers, file.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/export.h"
#include "dgn/text.h"
#include "dgn/v8/file.h"
#include "dgn/writer.h"
#include "dgn/writer/container.h"
#include "dgn/writer/state.h"
#include "dgn/zlib.h"

namespace velmox_dgn::writer {

using velmox_core::Error;

namespace {

// The inflated body of the file header must be exactly this many bytes; a body of any other size
// is refused as an unrecognized layout, so every fixed offset into it can be trusted.
constexpr std::size_t kFileHeaderBody = 1576;
// Byte offset in that body of the 64-bit highest element ID; it is read here and written back,
// possibly raised, just before the header is recompressed.
constexpr std::size_t kHighWater = 296;

// Reads the 8 bytes at `at` as a double and yields 0 where the span is too short or the value is
// NaN or infinite, so callers can treat 0 as "no value".
double f64_of(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() < at + 8) return 0.0;
  const double v = std::bit_cast<double>(encode::get_u64(b, at));
  return std::isfinite(v) ? v : 0.0;
}

// True only for '$' followed by one or more digits: "$12" passes, while "$", "$1a" and "12" do
// not.
bool is_page_name(std::string_view last) {
  if (last.size() < 2 || last[0] != '$') return false;
  for (char c : last.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Room first made for the records of one top-level entity.
constexpr std::size_t kWindowRecords = 256;

}  // namespace

// `room` resizes `out` to the size asked for and hands back its buffer, so the file is laid out
// straight into `out`; an error from write_v8_into is passed on unchanged.
velmox_core::Result<Bytes> write_v8(const model::Document& doc, std::span<const std::uint8_t> seed,
                                    const WriteOptions& options) {
  Bytes out;
  auto size = write_v8_into(doc, seed, options, [&](std::size_t n) {
    out.resize(n);
    return out.data();
  });
  if (!size) return std::unexpected(std::move(size).error());
  return out;
}

// The steps in order, each on this thread; the first failing one ends the
// write with its error. The document's limits are checked first.
velmox_core::Result<std::size_t> write_v8_into(const model::Document& doc, std::span<const std::uint8_t> seed,
                                               const WriteOptions& options,
                                               velmox_core::FunctionRef<std::uint8_t*(std::size_t)> room) {
  VELMOX_TRY(velmox_core::export_::validate_limits(doc, options.limits));
  const auto& limits = options.limits;
  // A unit scale, when the document gives one, must be finite and above zero.
  if (doc.units.meters_per_unit && !(std::isfinite(*doc.units.meters_per_unit) && *doc.units.meters_per_unit > 0))
    return std::unexpected(Error::invalid(0, "invalid source unit scale"));
  if (!std::isfinite(options.timestamp_ms)) return std::unexpected(Error::invalid(0, "DGN timestamp must be finite"));
  if (!std::isfinite(options.planarity_tolerance) || options.planarity_tolerance <= 0)
    return std::unexpected(Error::invalid(0, "DGN planarity tolerance must be finite and positive"));
  if (doc.models.size() != 1) return std::unexpected(Error::unsupported("DGN writer requires exactly one source model"));
  const model::Model& source = doc.models.front();

  velmox_core::ReadOptions read_options;
  read_options.limits = limits;
  read_options.keep_raw = true;
  read_options.fallback_codepage = options.codepage;
  // The seed is read under the same limits as the document, decoding its text with the encoding of
  // the chosen codepage.
  const auto& enc = velmox_dgn::text::encoding_for(options.codepage);
  v8::ReadBudget budget{limits};
  auto file = v8::read_with(seed, budget, enc);
  if (!file) return std::unexpected(std::move(file).error());
  if (file->models.size() != 1) return std::unexpected(Error::unsupported("DGN writer requires a single-model seed"));
  const v8::V8Model& m = file->models.front();
  // The header word 1 of the first graphic page, or 3 where the seed has no graphic pages;
  // PageSink keeps it only when it is 2 or 3 and uses 3 otherwise.
  const std::uint32_t seed_kind = m.graphic_pages.empty() ? 3 : m.graphic_pages.front().header[1];
  if (!m.header) return std::unexpected(Error::invalid(0, "missing seed model header"));
  const v8::ModelHeader& header = *m.header;
  if (!std::isfinite(header.uor_per_master) || header.uor_per_master <= 0)
    return std::unexpected(Error::invalid(0, "invalid seed UOR scale"));
  if (source.kind != model::ModelKind::Model)
    return std::unexpected(Error::unsupported("DGN writer accepts design models only"));
  if (source.is_3d != header.is_3d) return std::unexpected(Error::invalid(0, "source and seed model dimensions differ"));
  {
    // The seed header's doubles at bytes 80 and 88 give q = b / a, which the document's meters per
    // unit must match within a relative 1e-12: with a = 1000 and b = 1, q = 0.001, and the scale
    // may differ from it by at most 1e-15. The check is skipped where either double is 0 (short or
    // non-finite) or the document has no scale.
    const double a = f64_of(header.element, 80), b = f64_of(header.element, 88);
    const auto mpu = model::meters_per_unit(doc.units);
    if (a > 0 && b > 0 && std::isfinite(b / a) && mpu) {
      const double q = b / a;
      if (!std::isfinite(*mpu) || std::fabs(*mpu - q) > q * 1e-12)
        return std::unexpected(Error::invalid(0, "source and seed units differ; convert coordinates explicitly"));
    }
  }
  // Every seed page, named ones included, must have decoded completely, since its stream is
  // dropped and its contents are carried over from what was decoded.
  for (const std::vector<v8::Page>* list : {&m.graphic_pages, &m.control_pages, &std::as_const(file->named_pages)})
    for (const auto& p : *list)
      if (!p.complete) return std::unexpected(Error::invalid(0, "incomplete seed pages cannot be used for writing"));
  // Counts aux pages, and records on graphic or control pages; records on named pages do not make
  // the seed nonempty.
  bool nonempty = !m.graphic_aux_pages.empty() || !m.control_aux_pages.empty();
  for (const std::vector<v8::Page>* list : {&m.graphic_pages, &m.control_pages})
    for (const auto& p : *list) nonempty = nonempty || !p.records.empty();
  if (nonempty && !options.clear_seed_model)
    return std::unexpected(Error::unsupported("nonempty seed requires clear_seed_model=true"));

  // Element IDs and the file header.
  std::optional<std::uint64_t> s = highest_id(file->named_pages);
  s = highest_id(m.graphic_pages, s);
  s = highest_id(m.control_pages, s);
  auto fh = container::stream(seed, "Dgn~H", limits.max_input_bytes);
  if (!fh) return std::unexpected(std::move(fh).error());
  // The first 20 bytes of the stream come before the deflate data; they are kept verbatim and only
  // the rest is inflated.
  if (fh->size() < 20) return std::unexpected(Error::invalid(0, "short DGN file header"));
  auto body = zlib::inflate(std::span(*fh).subspan(20), limits.max_decompressed_bytes);
  if (body.problem || body.data.size() != kFileHeaderBody)
    return std::unexpected(Error::unsupported("unrecognized DGN file header layout"));
  std::uint64_t h = encode::get_u64(body.data, kHighWater);
  // `h` is never lowered below the value stored in the header.
  if (s) h = std::max(h, *s);

  auto source_images = raster::images(doc.models);
  if (!source_images) return std::unexpected(std::move(source_images).error());
  auto preserved = raster::Preserved::prepare(*source_images, seed, m, read_options, options);
  if (!preserved) return std::unexpected(std::move(preserved).error());

  std::vector<v8::RawElement> named;
  for (const auto& p : file->named_pages) named.insert(named.end(), p.records.begin(), p.records.end());
  // The tables are built from every named-page record in page order, together with `h` and the
  // seed encoding; the fonts seen on model pages are then added to them.
  auto tables = tables::Tables::make(named, h, enc, limits);
  if (!tables) return std::unexpected(std::move(tables).error());
  tables->observe_model_fonts(m.graphic_pages);
  tables->observe_model_fonts(m.control_pages);

  WideTags wide_tags = wide_integer_tags(source.entities);

  State st{std::move(*tables), {}, {}, {}, {}, header, options, doc.layers, *preserved,
           std::move(wide_tags), 0, 0, preserved->bytes, {}, {}, {}};
  st.index_layers();
  // A level is made for each layer before any element is written, so a bad layer name ends the
  // write early.
  for (const auto& layer : doc.layers) {
    auto l = st.tables.level(layer.name, options.timestamp_ms);
    if (!l) return std::unexpected(std::move(l).error());
  }
  // The compressor of every stream of this write; its heap goes back before
  // the file is laid out.
  std::optional<Compressor> z(std::in_place);
  // The graphic pages are cut and compressed while the elements are being
  // made: a record is final once its top-level entity is written (a
  // group's header is set on closing it). `st.graphic` is the sink's
  // window: the records of the entity just written, copied into the pages
  // and emptied after it. Most lines go straight to the open page, many at
  // a call; any other entity is written alone.
  PageSink sink(seed_kind == 2 || seed_kind == 3 ? seed_kind : 3, limits.max_decompressed_bytes, &*z);
  // `st.direct` points at the sink only while elements are being made; it is cleared again before
  // the sink is sealed.
  st.direct = &sink;
  st.graphic.reserve(std::min<std::size_t>(source.entities.size(), kWindowRecords));
  const std::span<const model::Entity> entities = source.entities;
  // Each turn, `top_lines` consumes a leading run of lines (possibly none) and returns how many.
  // The entity at `i` is then written on its own, its records are moved into the sink, and
  // `graphic_base` takes the count the sink has taken so far.
  for (std::size_t i = 0; i < entities.size();) {
    i += st.top_lines(entities.subspan(i));
    if (i == entities.size()) break;
    VELMOX_TRY(st.entity(entities[i++], 0, false));
    sink.take(st.graphic, &st.spare);
    st.graphic_base = sink.taken();
  }
  // Releases the spare buffers that were kept for reuse between entities.
  st.spare = {};
  st.direct = nullptr;

  // The records left in the window come first, followed by the deferred records in their own
  // order.
  std::vector<Bytes> graphic = std::move(st.graphic);
  graphic.insert(graphic.end(), std::make_move_iterator(st.deferred.begin()),
                 std::make_move_iterator(st.deferred.end()));
  // The last page is cut now: the sink's folds then cover every record.
  sink.seal(graphic);
  // The named records are finished only after all elements are made; their IDs and the sink's
  // highest ID can raise `h`, and value_or(0) keeps `h` where there is none.
  auto named_records = std::move(st.tables).finish(options.timestamp_ms);
  if (!named_records) return std::unexpected(std::move(named_records).error());
  h = std::max(h, highest_id(*named_records, sink.highest_id()).value_or(0));

  // Stream changes: the seed's old pages go, the new ones come.
  StreamMap map;
  // The path of every decoded page, used to tell decoded page streams from undecoded ones.
  std::set<std::string> page_paths;
  for (const std::vector<v8::Page>* list : {&m.graphic_pages, &m.control_pages, &std::as_const(file->named_pages)})
    for (const auto& p : *list) page_paths.insert(p.path);
  for (const std::vector<v8::AuxPage>* list : {&m.graphic_aux_pages, &m.control_aux_pages})
    for (const auto& p : *list) page_paths.insert(p.path);
  const std::string base = "Dgn-Md/" + m.name;
  const std::string prefixes[] = {base + "/Dgn^G/", base + "/Dgn^C/", base + "/Dgn^GA/", base + "/Dgn^CA/", "Dgn^Nm/"};
  // Every seed stream under the model's graphic, control or aux folders, or under the named
  // folder, is mapped to nullopt. New streams written later replace these entries. A stream that
  // has a page name but was never decoded is refused.
  for (const auto& st_info : file->streams) {
    const std::string& path = st_info.path;
    bool under = false;
    for (const auto& pre : prefixes) under = under || path.starts_with(pre);
    if (!under) continue;
    // The part after the last '/'; where the path has no '/', rfind gives npos and npos + 1 wraps
    // to 0, so the whole path is taken.
    const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
    if (is_page_name(last) && !page_paths.contains(path))
      return std::unexpected(Error::invalid(0, "seed page " + path + " could not be decoded"));
    map[path] = std::nullopt;
  }
  // `ends` holds, for each new graphic page in order, the index just past its last record; the
  // upper_bound search below depends on that order.
  auto ends = sink.finish(map, base + "/Dgn^G", graphic);
  if (!ends) return std::unexpected(std::move(ends).error());
  if (preserved->templ && !st.raster_aux.empty()) {
    std::map<std::uint32_t, std::vector<v8::AuxRecord>> groups;
    for (auto& [index, record] : st.raster_aux) {
      // The page of record `index`: the first whose end is above it.
      const auto page = std::upper_bound(ends->begin(), ends->end(), index);
      if (page == ends->end()) return std::unexpected(Error::invalid(0, "raster frame record outside the pages"));
      // Page numbers start at 1. With ends {100, 250}, index 120 finds 250 at position 1, so the
      // record goes to page 2.
      groups[static_cast<std::uint32_t>(page - ends->begin() + 1)].push_back(std::move(record));
    }
    for (const auto& [page, recs] : groups) {
      auto s = raster::aux_page(recs, {0, preserved->templ->aux_page_kind, page, 0}, &*z);
      if (!s) return std::unexpected(std::move(s).error());
      map[base + "/Dgn^GA/$" + std::to_string(page)] = std::move(*s);
    }
    // `groups` is ordered by page, so rbegin is the highest page; the ^AH count is that page plus
    // one, held at UINT32_MAX rather than wrapping. A last page of 3 writes 4.
    const std::uint32_t last = groups.rbegin()->first;
    Bytes count(4, 0);
    VELMOX_TRY(encode::u32_at(count, 0, last == UINT32_MAX ? last : last + 1));
    map[base + "/Dgn^GA/^AH"] = std::move(count);
  }
  VELMOX_TRY(preserved->write_auxiliary(map, st.raster_controls, &*z));
  // Where the preserved control aux data is unchanged, any entry for its ^AH stream is removed
  // from the map.
  if (preserved->control_aux_unchanged) map.erase(base + "/Dgn^CA/^AH");
  // Chosen the same way as `seed_kind`, but from the first named page.
  const std::uint32_t named_kind = file->named_pages.empty() ? 3 : file->named_pages.front().header[1];
  auto named_numbers = put_pages(map, "Dgn^Nm", *named_records, named_kind, limits.max_decompressed_bytes, &*z);
  if (!named_numbers) return std::unexpected(std::move(named_numbers).error());

  // The model header: the new range.
  Bytes element = header.element;
  const auto box = sink.box();
  if (!box) return std::unexpected(box.error());
  // The low corner goes at bytes 144 to 167 and the high corner at 168 to 191, each axis stored as
  // the raw 64-bit pattern of a signed value.
  for (int k = 0; k < 3; ++k) {
    VELMOX_TRY(encode::u64_at(element, 144 + 8 * k, static_cast<std::uint64_t>(box->first[k])));
    VELMOX_TRY(encode::u64_at(element, 168 + 8 * k, static_cast<std::uint64_t>(box->second[k])));
  }
  // The inflated model header stream must end with the seed's header element. Its prefix is kept,
  // and the updated element replaces that tail before the stream is recompressed.
  auto mh = container::stream(seed, base + "/Dgn~Mh", limits.max_input_bytes);
  if (!mh) return std::unexpected(std::move(mh).error());
  auto mh_body = zlib::inflate(*mh, limits.max_decompressed_bytes);
  if (mh_body.problem) return std::unexpected(Error::invalid(0, "incomplete model header stream"));
  const auto& mb = mh_body.data;
  if (mb.size() < header.element.size() ||
      !std::equal(header.element.begin(), header.element.end(), mb.end() - static_cast<std::ptrdiff_t>(header.element.size())))
    return std::unexpected(Error::invalid(0, "model header suffix mismatch"));
  Bytes new_mh(mb.begin(), mb.end() - static_cast<std::ptrdiff_t>(header.element.size()));
  new_mh.insert(new_mh.end(), element.begin(), element.end());
  auto mh_z = z->compressed(new_mh);
  if (!mh_z) return std::unexpected(std::move(mh_z).error());
  map[base + "/Dgn~Mh"] = std::move(*mh_z);

  // The final `h` goes back into the header body, which is the last stream compressed in this
  // write.
  VELMOX_TRY(encode::u64_at(body.data, kHighWater, h));
  auto fh_z = z->compressed(body.data);
  z.reset();
  if (!fh_z) return std::unexpected(std::move(fh_z).error());
  // The 20-byte prefix of the old stream is followed by the new deflate data.
  Bytes new_fh(fh->begin(), fh->begin() + 20);
  new_fh.insert(new_fh.end(), fh_z->begin(), fh_z->end());
  map["Dgn~H"] = std::move(new_fh);

  // The seed's streams, with the changes in `map` applied, are laid out into the memory `room`
  // provides.
  return container::rewrite_into(seed, std::move(map), read_options, room);
}

}  // namespace velmox_dgn::writer
