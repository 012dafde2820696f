// TABLES: VPORT, LTYPE, LAYER, STYLE, VIEW, UCS, APPID, DIMSTYLE and
// BLOCK_RECORD. Written after ENTITIES and BLOCKS, so every name an entity
// used is registered and declared here.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "dxf/writer/state.h"
#include "core/ascii.h"
#include "core/geom.h"
#include "core/utf8.h"

namespace velmox_dxf::writer {
namespace {

using velmox_core::geom_ops::kDegreesPerRadian;

// One linetype to declare: its registered name, plus the description and dash pattern of the
// document linetype it came from. Both pointers are null for a name that only entities or layers
// referenced.
struct LinetypeRow {
  std::string name;
  // Points into `doc.linetypes`, so the row must not outlive the document.
  const std::string* description = nullptr;
  const std::vector<double>* pattern = nullptr;
};

// Holds values already converted for output: height clamped to zero or more, width factor
// positive, oblique in degrees, and a font that is never unset.
struct StyleRow {
  std::string name;
  double height = 0.0;
  double width = 1.0;
  double oblique = 0.0;
  std::string font;
};

// Is the linetype reference an ordinary name (not ByLayer, ByBlock, the
// continuous linetype or empty)?
bool ordinary_linetype(std::string_view name) {
  // Trimming and lowering first means " BYLAYER " or "Continuous" are not ordinary either.
  const std::string key = lower(velmox_core::utf8::trim_white_space(name));
  return !(key.empty() || key == "continuous" || key == "bylayer" || key == "byblock");
}

// Writes the group 0 type and, outside R12, the handle, the owner (330, the table's handle) and
// both subclass markers. `handle_code` lets DIMSTYLE records use 105 instead of 5.
void record_head(out::Out& out, bool r12, std::string_view type, std::uint64_t handle, std::uint64_t table,
                 std::string_view subclass, std::int32_t handle_code = 5) {
  out.word(0, type);
  // R12 records carry no handles or subclass markers, so only the type is written.
  if (r12) return;
  out.handle(handle_code, handle);
  out.handle(330, table);
  out.word(100, "AcDbSymbolTableRecord");
  out.word(100, subclass);
}

// Layer group 370: -3 for ByLayer and the default, -2 ByBlock, else the
// nearest standard weight.
std::int64_t layer_lineweight(const model::Lineweight& lw) {
  if (lw.kind() == model::Lineweight::Kind::ByLayer) return -3;
  // A lineweight with no standard code falls back to -3 as well.
  return entities::lineweight_code(lw).value_or(-3);
}

// Layer group 62 takes only a positive colour number, because its sign carries visibility. ByLayer
// and ByBlock mean nothing on a layer, so they become 7, and so does a colour that maps to index
// 0.
int layer_color_number(const model::Color& c) {
  switch (c.kind) {
    case model::Color::Kind::ByLayer:
    case model::Color::Kind::ByBlock:
      return 7;
    case model::Color::Kind::Aci:
      return c.index == 0 ? 7 : c.index;
    case model::Color::Kind::Rgb: {
      // An RGB colour is written as its nearest indexed colour here; the exact value goes in group
      // 420 where allowed.
      const int n = entities::nearest_color_index(c.r, c.g, c.b);
      return n == 0 ? 7 : n;
    }
  }
  // Reached only for a kind outside the listed enumerators.
  return 7;
}

}  // namespace

// Opens a table and returns its handle, which becomes the owner (330) of each record. The table
// itself is owned by handle 0, and for R12 the returned handle is 0.
std::uint64_t Writer::table_head(out::Out& out, std::string_view name, std::int64_t count) {
  out.word(0, "TABLE");
  out.word(2, name);
  std::uint64_t h = 0;
  if (!r12) {
    h = take_handle();
    out.handle(5, h);
    out.handle(330, 0);
    out.word(100, "AcDbSymbolTable");
  }
  out.integer(70, count);
  // DIMSTYLE tables repeat the count in group 71 after their own subclass marker.
  if (!r12 && name == "DIMSTYLE") {
    out.word(100, "AcDbDimStyleTable");
    out.integer(71, count);
  }
  return h;
}

// Writes the tables in a fixed order. Handles come from `take_handle` as each table and record is
// written, so moving a section changes every handle after it. The model-space record handle and
// layout are passed in because BLOCKS already used them.
out::Out Writer::write_tables(std::uint64_t model_record, std::uint64_t model_layout) {
  out::Out out(utf8);
  out.word(0, "SECTION");
  out.word(2, "TABLES");

  // ---- VPORT: one "*Active" record fitted to the drawing.
  if (!r12) {
    const std::uint64_t t = table_head(out, "VPORT", 1);
    record_head(out, r12, "VPORT", take_handle(), t, "AcDbViewportTableRecord");
    out.word(2, "*Active");
    // Without drawing extents, the view is centred on the origin with a height of 1000.
    double cx = 0.0, cy = 0.0, height = 1000.0;
    if (const auto box = extents()) {
      const auto& [lo, hi] = *box;
      cx = (lo.x + hi.x) * 0.5;
      cy = (lo.y + hi.y) * 0.5;
      // The height fits the extents at the 1.34 aspect ratio written below, plus 10% margin, and
      // is at least 1. Example: extents 268 wide and 100 high give max(100, 268/1.34 = 200) × 1.1
      // = 220.
      height = std::fmax(std::fmax(std::fabs(hi.y - lo.y), std::fabs(hi.x - lo.x) / 1.34) * 1.1, 1.0);
    }
    out.integer(70, 0);
    out.real(10, 0.0);
    out.real(20, 0.0);
    out.real(11, 1.0);
    out.real(21, 1.0);
    out.real(12, cx);
    out.real(22, cy);
    entities::snap_grid_defaults(out);
    out.point(16, {0.0, 0.0, 1.0});
    out.point(17, {0.0, 0.0, 0.0});
    out.real(40, height);
    out.real(41, 1.34);
    out.real(42, 50.0);
    out.real(43, 0.0);
    out.real(44, 0.0);
    out.real(50, 0.0);
    out.real(51, 0.0);
    out.integer(71, 0);
    out.integer(72, 1000);
    out.integer(73, 1);
    out.integer(74, 3);
    // Writes groups 75 to 78 as zero.
    for (std::int32_t c = 75; c <= 78; ++c) out.integer(c, 0);
    out.word(0, "ENDTAB");
  }

  // ---- LTYPE
  {
    // Rows for document linetypes come first, in document order, then those only referenced.
    // `taken` compares names case-insensitively, so the first spelling of a name wins.
    std::vector<LinetypeRow> rows;
    std::unordered_set<std::string> taken;
    for (const auto& lt : doc.linetypes) {
      // Non-ordinary names get fixed records below, or none at all.
      if (!ordinary_linetype(lt.name)) continue;
      const std::string& name = linetype_names.add(lt.name);
      if (!taken.insert(lower(name)).second) continue;
      rows.push_back({name, lt.description ? &*lt.description : nullptr, &lt.pattern});
    }
    // The raw text is checked before `linetype_names.add`, so repeated references cost one lookup.
    // Two different raw spellings that register to the same name are still caught by `taken`.
    TextMap<bool> seen;  // raw references already considered
    auto reference = [&](std::string_view raw) {
      if (seen.find(raw) != seen.end()) return;
      seen.emplace(std::string(raw), true);
      if (!ordinary_linetype(raw)) return;
      const std::string& name = linetype_names.add(raw);
      // A referenced-only linetype is declared with an empty description and no dashes.
      if (taken.insert(lower(name)).second) rows.push_back({name, nullptr, nullptr});
    };
    for (const auto& l : doc.layers) {
      if (l.linetype) reference(*l.linetype);
    }
    for (const std::string_view lt : table_refs.linetypes) reference(lt);

    // The count includes the fixed records: ByBlock, ByLayer and the default outside R12, and only
    // the default in R12.
    const std::uint64_t t = table_head(out, "LTYPE", static_cast<std::int64_t>(rows.size()) + (r12 ? 1 : 3));
    auto record = [&](std::string_view name, std::string_view description, const std::vector<double>* pattern) {
      record_head(out, r12, "LTYPE", take_handle(), t, "AcDbLinetypeTableRecord");
      out.text(2, name);
      out.integer(70, 0);
      out.text(3, description);
      out.integer(72, 65);
      // Group 73 is the number of dash entries, and group 40 is the sum of their absolute lengths.
      // Example: pattern {0.5, -0.25} gives 73 = 2 and 40 = 0.75.
      const std::size_t n = pattern ? pattern->size() : 0;
      out.integer(73, static_cast<std::int64_t>(n));
      double total = 0.0;
      if (pattern) {
        for (const double d : *pattern) total += std::fabs(d);
      }
      out.real(40, total);
      if (pattern) {
        for (const double d : *pattern) {
          out.real(49, d);
          // Group 74 = 0 follows each dash outside R12.
          if (!r12) out.integer(74, 0);
        }
      }
    };
    if (!r12) {
      record("ByBlock", "", nullptr);
      record("ByLayer", "", nullptr);
    }
    // The default linetype is written in every version, before any document row.
    record(default_linetype, "Solid line", nullptr);
    for (const auto& row : rows) record(row.name, row.description ? *row.description : std::string_view(), row.pattern);
    out.word(0, "ENDTAB");
  }

  // ---- LAYER
  {
    // Layers from the document keep document order. `extras` gathers referenced names that no
    // document layer has (case-insensitively), including layer "0" when the document lacks it.
    std::vector<std::pair<std::string, const model::Layer*>> doc_rows;
    std::vector<std::string> extras;
    std::unordered_set<std::string> taken;
    for (const auto& l : doc.layers) {
      const std::string& name = layer_names.add(l.name);
      if (taken.insert(lower(name)).second) doc_rows.emplace_back(name, &l);
    }
    TextMap<bool> seen;
    auto reference = [&](std::string_view raw) {
      if (seen.find(raw) != seen.end()) return;
      seen.emplace(std::string(raw), true);
      const std::string& name = layer_names.add(raw);
      if (taken.insert(lower(name)).second) extras.push_back(name);
    };
    reference("0");
    for (const std::string_view layer : table_refs.layers) reference(layer);

    // The count must match the records written: each document row and each extra, exactly once.
    const std::uint64_t t = table_head(out, "LAYER", static_cast<std::int64_t>(extras.size() + doc_rows.size()));
    auto record = [&](std::string_view name, const model::Layer* l) {
      record_head(out, r12, "LAYER", take_handle(), t, "AcDbLayerTableRecord");
      out.text(2, name);
      std::int64_t flags = 0;
      int color = 7;
      bool visible = true;
      std::string_view linetype = default_linetype;
      std::int64_t lw = -3;
      bool plottable = true;
      if (l != nullptr) {
        // Flag bit 1 marks frozen and bit 4 locked, so a frozen, locked layer gets 70 = 5.
        if (l->frozen) flags |= 1;
        if (l->locked) flags |= 4;
        color = layer_color_number(l->color);
        visible = l->visible;
        if (l->linetype) {
          const auto lt = linetype_name(*l->linetype);
          // ByBlock is not kept as a layer's linetype, and an unresolved name leaves the default.
          if (lt && *lt != "ByBlock") linetype = *lt;
        }
        lw = layer_lineweight(l->lineweight);
        plottable = l->plottable;
      }
      out.integer(70, flags);
      // A negative colour number marks a layer that is turned off.
      out.integer(62, visible ? color : -color);
      if (l != nullptr && l->color.kind == model::Color::Kind::Rgb && r2004) {
        // The true colour is packed as red<<16 | green<<8 | blue. Example: (255, 128, 0) gives
        // 16744448. It is written only for R2004 output and later.
        out.integer(420, (std::int64_t{l->color.r} << 16) | (std::int64_t{l->color.g} << 8) | l->color.b);
      }
      out.text(6, linetype);
      if (!r12) {
        // Group 290 is written only to say "not plottable"; when it is absent, the layer plots.
        if (!plottable) out.integer(290, 0);
        out.integer(370, lw);
        out.handle(390, placeholder);
        // The description lives in the extended data of the layer-standards
        // application.
        if (l != nullptr && l->description && !l->description->empty()) {
          out.word(1001, kLayerStandardApp);
          out.word(1000, "");
          out.text(1000, *l->description);
        }
      }
    };
    // Layer "0" is written first when it is an extra; a document layer "0" keeps its document
    // position instead.
    for (const auto& name : extras) {
      if (name == "0") record(name, nullptr);
    }
    for (const auto& [name, l] : doc_rows) record(name, l);
    for (const auto& name : extras) {
      if (name != "0") record(name, nullptr);
    }
    out.word(0, "ENDTAB");
  }

  // ---- STYLE
  {
    std::vector<StyleRow> rows;
    std::unordered_set<std::string> taken;
    for (const auto& s : doc.text_styles) {
      const std::string& name = style_names.add(s.name);
      if (!taken.insert(lower(name)).second) continue;
      StyleRow row;
      row.name = name;
      // Negative heights become 0, which means the style has no fixed height; group 42 below then
      // falls back to 2.5.
      row.height = std::fmax(s.height, 0.0);
      row.width = s.width_factor > 0.0 ? s.width_factor : 1.0;
      // The model keeps the oblique angle in radians; STYLE group 50 takes degrees.
      row.oblique = s.oblique * kDegreesPerRadian;
      row.font = s.font ? *s.font : "txt";
      rows.push_back(std::move(row));
    }
    TextMap<bool> seen;
    auto reference = [&](std::string_view raw) {
      if (seen.find(raw) != seen.end()) return;
      seen.emplace(std::string(raw), true);
      // Blank style references declare nothing.
      if (velmox_core::utf8::trim_white_space(raw).empty()) return;
      const std::string& name = style_names.add(raw);
      if (!taken.insert(lower(name)).second) return;
      StyleRow row;
      row.name = name;
      row.font = "txt";
      rows.push_back(std::move(row));
    };
    // "Standard" is always declared; a document style of that name in any case takes its place.
    reference("Standard");
    for (const std::string* style : table_refs.styles) reference(*style);
    // Moves the "Standard" row, in any case, to the front and keeps the relative order of all
    // others. The comparator is true only when `a` is that style and `b` is not.
    std::stable_sort(rows.begin(), rows.end(), [](const StyleRow& a, const StyleRow& b) {
      return velmox_core::ascii::lower(a.name) == "standard" && velmox_core::ascii::lower(b.name) != "standard";
    });
    const std::uint64_t t = table_head(out, "STYLE", static_cast<std::int64_t>(rows.size()));
    for (const auto& row : rows) {
      record_head(out, r12, "STYLE", take_handle(), t, "AcDbTextStyleTableRecord");
      out.text(2, row.name);
      out.integer(70, 0);
      out.real(40, row.height);
      out.real(41, row.width);
      out.real(50, row.oblique);
      out.integer(71, 0);
      out.real(42, row.height > 0.0 ? row.height : 2.5);
      out.text(3, row.font);
      out.word(4, "");
    }
    out.word(0, "ENDTAB");
  }

  // ---- VIEW and UCS: empty.
  if (!r12) {
    (void)table_head(out, "VIEW", 0);
    out.word(0, "ENDTAB");
    (void)table_head(out, "UCS", 0);
    out.word(0, "ENDTAB");
  }

  // ---- APPID: "ACAD", then the applications of the extended data.
  {
    std::vector<std::string_view> names;
    for (const auto& a : apps) {
      // "ACAD" is written first on its own, so it is dropped from `apps` to avoid a second record.
      if (a != "ACAD") names.push_back(a);
    }
    const std::uint64_t t = table_head(out, "APPID", static_cast<std::int64_t>(names.size()) + 1);
    auto record = [&](std::string_view name) {
      record_head(out, r12, "APPID", take_handle(), t, "AcDbRegAppTableRecord");
      out.text(2, name);
      out.integer(70, 0);
    };
    record("ACAD");
    for (const auto n : names) record(n);
    out.word(0, "ENDTAB");
  }

  // ---- DIMSTYLE: "Standard", then the other registered styles by byte order.
  {
    std::vector<std::string_view> names;
    // Any spelling of "standard" is dropped here because "Standard" is inserted first below.
    // `std::sort` then orders the rest by byte value, so uppercase names sort before lowercase
    // ones.
    for (const auto& [key, spelling] : dimstyle_names.by_key()) {
      if (velmox_core::ascii::lower(spelling) != "standard") names.push_back(spelling);
    }
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), "Standard");
    const std::uint64_t t = table_head(out, "DIMSTYLE", static_cast<std::int64_t>(names.size()));
    for (const auto n : names) {
      record_head(out, r12, "DIMSTYLE", take_handle(), t, "AcDbDimStyleTableRecord", 105);
      out.text(2, n);
      entities::dimstyle_defaults(out, r12);
    }
    out.word(0, "ENDTAB");
  }

  // ---- BLOCK_RECORD
  if (!r12) {
    // Counts model space, each paper space and each block. Example: one paper space and three
    // blocks give 2 + 3 + 0 = 5 records.
    const auto count = static_cast<std::int64_t>(2 + block_entries.size() + (paper_spaces.size() - 1));
    const std::uint64_t t = table_head(out, "BLOCK_RECORD", count);
    auto record = [&](std::string_view name, std::uint64_t handle, std::uint64_t layout) {
      record_head(out, r12, "BLOCK_RECORD", handle, t, "AcDbBlockTableRecord");
      out.text(2, name);
      // Handle 0 means no layout, which is the case for every block record.
      if (layout != 0) out.handle(340, layout);
      // The UTF-8 output adds flags 70, 280 and 281 to each record.
      if (utf8) {
        out.integer(70, 0);
        out.integer(280, 1);
        out.integer(281, 0);
      }
    };
    record("*Model_Space", model_record, model_layout);
    for (const auto& s : paper_spaces) record(s.block_name, s.record, s.layout);
    for (const auto& b : block_entries) record(b.name, b.record, 0);
    out.word(0, "ENDTAB");
  }

  out.word(0, "ENDSEC");
  return out;
}

// VPORT snap base at the origin, with snap and grid spacing of 0.5 in both directions.
void entities::snap_grid_defaults(out::Out& out) {
  out.real(13, 0.0);
  out.real(23, 0.0);
  out.real(14, 0.5);
  out.real(24, 0.5);
  out.real(15, 0.5);
  out.real(25, 0.5);
}

// Writes the fixed dimension settings. R12 gets the groups up to 178 but no 79, and everything
// from 179 on is written only outside R12.
void entities::dimstyle_defaults(out::Out& out, bool r12) {
  out.integer(70, 0);
  for (std::int32_t c = 3; c <= 7; ++c) out.word(c, "");
  out.real(40, 1.0);
  out.real(41, 2.5);
  out.real(42, 0.625);
  out.real(43, 3.75);
  out.real(44, 1.25);
  for (std::int32_t c = 45; c <= 48; ++c) out.real(c, 0.0);
  out.real(140, 2.5);
  out.real(141, 2.5);
  out.real(142, 0.0);
  // Equals 1/25.4.
  out.real(143, 0.03937007874);
  out.real(144, 1.0);
  out.real(145, 0.0);
  out.real(146, 1.0);
  out.real(147, 0.625);
  for (std::int32_t c = 71; c <= 76; ++c) out.integer(c, 0);
  out.integer(77, 1);
  out.integer(78, 8);
  if (!r12) out.integer(79, 3);
  out.integer(170, 0);
  out.integer(171, 3);
  out.integer(172, 1);
  for (std::int32_t c = 173; c <= 178; ++c) out.integer(c, 0);
  if (r12) return;
  out.integer(179, 2);
  out.integer(271, 2);
  out.integer(272, 2);
  out.integer(273, 2);
  out.integer(274, 3);
  out.integer(275, 0);
  out.integer(276, 0);
  out.integer(277, 2);
  out.integer(278, 44);
  for (std::int32_t c = 279; c <= 283; ++c) out.integer(c, 0);
  out.integer(284, 8);
  out.integer(285, 0);
  out.integer(286, 0);
  out.integer(288, 0);
  out.integer(289, 3);
  out.integer(371, -2);
  out.integer(372, -2);
}

}  // namespace velmox_dxf::writer
