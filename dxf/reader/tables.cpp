// TABLES: LAYER, LTYPE and STYLE entries become the document's tables;
// BLOCK_RECORD entries map handles to block names for model assembly.
#include "dxf/reader/common.h"
#include "dxf/reader/state.h"

namespace velmox_dxf::reader {
namespace {

model::Layer layer_of(const records::Record& r) {
  const records::Group body(r.body());
  model::Layer layer;
  layer.name = body.string(2).value_or(std::string());
  layer.id = common::handle(body.pairs());

  const std::int64_t aci = body.i64(62).value_or(7);
  if (const auto rgb = body.i64(420)) {
    const auto v = static_cast<std::uint64_t>(*rgb);
    layer.color = model::Color::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v));
  } else if (aci >= -255 && aci <= 255 && aci != 0) {
    layer.color = model::Color::aci(static_cast<std::uint8_t>(aci < 0 ? -aci : aci));
  } else {
    layer.color = model::Color::aci(7);
  }
  layer.linetype = common::normalize_linetype(body.string(6));

  // A missing 370 is the default width, unlike on entities.
  if (const native::Pair* lw = body.find(370)) {
    const auto v = lw->value.as_i64();
    if (!v) {
      layer.lineweight = model::Lineweight::by_layer();
    } else if (*v == -3) {
      layer.lineweight = model::Lineweight::default_width();
    } else if (*v == -2) {
      layer.lineweight = model::Lineweight::by_block();
    } else if (*v < 0) {
      layer.lineweight = model::Lineweight::by_layer();
    } else {
      layer.lineweight = model::Lineweight::millimeters(static_cast<double>(*v) / 100.0);
    }
  } else {
    layer.lineweight = model::Lineweight::default_width();
  }

  // A negative colour index switches the layer off.
  layer.visible = aci >= 0;
  const std::int64_t flags = body.i64(70).value_or(0);
  layer.frozen = (flags & 1) != 0;
  layer.locked = (flags & 4) != 0;
  const auto plot = body.i64(290);
  layer.plottable = !plot || *plot != 0;
  layer.props.set("dxf.flags", model::Value::integer(flags));
  common::xdata_props(r, layer.props);
  return layer;
}

std::optional<model::TextStyle> text_style_of(const records::Record& r) {
  const records::Group body(r.body());
  const auto name = body.string(2);
  if (!name) return std::nullopt;
  model::TextStyle s;
  s.name = *name;
  if (auto font = body.string(3); font && !font->empty()) s.font = std::move(font);
  s.height = body.f64_or(40, 0.0);
  s.width_factor = body.f64_or(41, 1.0);
  s.oblique = body.f64_or(50, 0.0) * entities::kDegToRad;
  if (auto big = body.string(4); big && !big->empty()) s.props.set("dxf.bigfont", model::Value::text(std::move(*big)));
  if (const auto flags = body.i64(70)) s.props.set("dxf.flags", model::Value::integer(*flags));
  if (const auto gen = body.i64(71)) s.props.set("dxf.text_generation_flags", model::Value::integer(*gen));
  if (const auto last = body.f64(42)) s.props.set("dxf.last_height", model::Value::real(*last));
  common::xdata_props(r, s.props);
  return s;
}

}  // namespace

std::optional<model::Linetype> tables::linetype(const records::Record& r) {
  const records::Group body(r.body());
  const auto name = body.string(2);
  if (!name) return std::nullopt;
  model::Linetype lt;
  lt.name = *name;
  if (auto d = body.string(3); d && !d->empty()) lt.description = std::move(d);
  for (const native::Pair* p : body.all(49)) {
    if (const auto v = p->value.as_f64()) lt.pattern.push_back(*v);
  }
  if (const auto len = body.f64(40)) lt.props.set("dxf.pattern_length", model::Value::real(*len));
  common::xdata_props(r, lt.props);
  return lt;
}

namespace {

// The table entries whose pairs are read, and the records that end the
// section (the driver reads the name of the next section from its pairs).
bool table_pairs_kept(std::string_view type_name) {
  return type_name == "LAYER" || type_name == "LTYPE" || type_name == "STYLE" || type_name == "BLOCK_RECORD" ||
         type_name == "SECTION" || type_name == "ENDSEC" || type_name == "EOF";
}

}  // namespace

velmox_core::Status State::tables(records::RecordReader& reader) {
  // The other entries (application ids, dimension styles, views) and the
  // table heads are read without holding their groups.
  reader.keep_pairs_of(table_pairs_kept);
  auto done = for_each_in_section(reader, [&](records::Record& r) -> velmox_core::Status {
    // Each entry kept costs about a layer with three properties, each a short
    // text in a box of its own: the property list (its size and capacity in
    // front of the entries) and each box are heap blocks, with the
    // allocator's header of 16 bytes.
    constexpr std::uint64_t kBlock = 16;
    constexpr std::uint64_t kKeptCost = sizeof(model::Layer) + kBlock + 2 * sizeof(std::size_t) +
                                        3 * (sizeof(model::PropertyMap::Entry) + sizeof(std::string) + kBlock);
    const bool kept = r.type_name == "LAYER" || r.type_name == "LTYPE" || r.type_name == "STYLE" ||
                      r.type_name == "BLOCK_RECORD";
    if (kept) VELMOX_TRY(charge(kKeptCost));
    if (r.type_name == "LAYER") {
      layers.push_back(layer_of(r));
    } else if (r.type_name == "LTYPE") {
      if (auto lt = tables::linetype(r)) linetypes.push_back(std::move(*lt));
    } else if (r.type_name == "STYLE") {
      if (auto s = text_style_of(r)) text_styles.push_back(std::move(*s));
    } else if (r.type_name == "BLOCK_RECORD") {
      const records::Group body(r.body());
      const auto h = common::handle(body.pairs());
      auto name = body.string(2);
      if (h && name) block_records[*h] = std::move(*name);
    }
    return {};
  });
  reader.keep_pairs_of(nullptr);
  return done;
}

}  // namespace velmox_dxf::reader
