// Raster templates: built-in data, capture from the seed, XAttributes,
// placement settings.
#include "dgn/writer/raster_template.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numbers>

#include "core/encoding/encoding.h"
#include "core/geom.h"
#include "core/hex.h"
#include "dgn/linkage.h"
#include "dgn/writer/encode.h"

namespace velmox_dgn::writer::raster_template {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;

namespace {

// Written into bytes 2 and 3 of each built-in XAttribute header. parse_xattributes requires it in
// every one of the eight entries.
constexpr std::uint16_t kMajorHandler = 22283;

// The built-in attachment: one sparse record per line.
const Sparse kXattr[8] = {
    {{}, 4},
    {{{0, "02000000 01000000 01000000 ff 28005200 4d002d00 41006c00 6c002900 0000 01000000 01000000 00 28005200 "
          "4d002d00 44006500 66006900 6e006500 64002900"}},
     66},
    {{{0, "01000000 01"}}, 40},
    {{}, 0},
    {{}, 0},
    {{}, 2},
    {{}, 2},
    {{}, 4},
};
// Each Sparse gives a record size and hex runs at byte offsets. Every byte not covered by a run is
// zero.
const Sparse kFrame{{{0, "5e00c010 00020000 0002"},
                     {41, "0a 00000000 0000 01"},
                     {108, "05000000 0405"},
                     {252, "05"},
                     {286, "6940 0000000000006940 008078ff"},
                     {310, "f03f 000000000000f03f 00090000 00090000 fe0a"},
                     {340, "02000000 00ff01"},
                     {856, "01000000 00000000 11000000 00000000 11"},
                     {886, "f03f 000000000000f03f 000000000000f03f 000000000000f03f 000000000000f03f 000000000000f03f"}},
                    1024};
// Size 144 leaves room for the root slot at root_offset 132, which builtin sets: 132 + 8 = 140.
const Sparse kRecord92{{{0, "5c00c020 48000000 3c000000 40"}, {32, "02000000 01000100 01"}, {120, "0b10d056 1b270100 000301"}},
                       144};
const Sparse kRecords93[2] = {
    {{{0, "5d00c060 34000000 34000000 40"}, {48, "0c0001"}}, 104},
    {{{0, "5d00c060 4c000000 4c000000 40"},
      {48, "0d000100 00000000 11000000 11"},
      {70, "f03f 000000000000f03f 000000000000f03f 000000000000f03f 000000000000f03f 000000000000f03f 00000040"}},
     152},
};
// Only the element body is held here; the three linkages are appended for each attachment.
const Sparse kBody90{{{0, "5a00c020 f8000000 3c000000 40"}, {32, "05000000 03000500"}}, 120};
// The frame ID is written at offset 12, filling bytes 12 to 19 of these 24 bytes.
const Sparse kDependency90{{{0, "0b10d056 1b270100 000301"}}, 24};
// The first record is 184 bytes, enough for write_settings, whose last field ends at 176 + 8 =
// 184. builtin picks it as settings_index 0.
const Sparse kRecords91[5] = {
    {{{0, "5b00c040 5c000000 5c000000 40"}, {32, "070002"}, {115, "20"}}, 184},
    {{{0, "5b00c040 30000000 30000000 40"}, {32, "08000200 00000000 00407cff 0000ffff ffffffff"}, {70, "f03f 000000000000f03f"}},
     96},
    {{{0, "5b00c040 18010000 18010000 40"}, {32, "09000100 00000000 02000000 00ff01"}}, 560},
    {{{0, "5b00c040 1c010000 1c010000 40"}, {32, "0b000100 00000000 28005200 4d002d00 41006c00 6c002900"}, {550, "ff"}}, 568},
    {{{0, "5b00c040 1c010000 1c010000 40"}, {32, "0b000100 00000000 28005200 4d002d00 44006500 66006900 6e006500 64002900"}},
     568},
};

using encode::get_u16;
using encode::type_of;

// Linkages start after the body, whose length in 16-bit words is at offset 8: a count of 60 puts
// them at byte 120. Short records, or counts past the end, give an empty tail.
std::vector<linkage::Linkage> linkages_of(const Bytes& r) {
  std::size_t at = r.size() >= 12 ? std::min<std::size_t>(r.size(), 2 * std::size_t{encode::get_u32(r, 8)}) : r.size();
  return linkage::parse(std::span(r).subspan(at), at, linkage::Mode::V8, velmox_core::encoding::windows_1252());
}

// Accepts only a linkage with this exact ID, key, value kind, single value and word at byte 10. It
// returns the root ID at bytes 12 to 19, the slot new_raster overwrites.
std::optional<std::uint64_t> single_root(const linkage::Linkage& l) {
  const auto* d = std::get_if<linkage::Dependency>(&l.data);
  if (l.id != 22224 || !d || d->key != 10011 || (d->value_kind != 2 && d->value_kind != 3) || d->values.size() != 1 ||
      l.bytes.size() < 20 || get_u16(l.bytes, 10) != 1)
    return std::nullopt;
  return encode::get_u64(l.bytes, 12);
}

// Used for the body's string linkages: key 3 holds the file name and key 31 holds the URL.
bool is_string(const linkage::Linkage& l, std::uint32_t key) {
  const auto* t = std::get_if<linkage::TextData>(&l.data);
  return l.id == 22226 && t && t->string_id == key;
}

}  // namespace

// Spaces are skipped and digit pairs form bytes high nibble first, so "5e00" gives 0x5e then 0x00.
// Later runs overwrite earlier ones where they overlap.
Result<Bytes> Sparse::bytes() const {
  Bytes out(size, 0);
  for (const auto& [offset, text] : runs) {
    Bytes run;
    int nibble = -1;
    for (const char* p = text; *p; ++p) {
      if (*p == ' ') continue;
      // Lower-case digits only: the built-in runs are written that way.
      const int v = *p >= 'A' && *p <= 'F' ? -1 : velmox_core::hex::value(*p);
      if (v < 0) return std::unexpected(Error::invalid(0, "built-in raster record is not hex"));
      if (nibble < 0) {
        nibble = v;
      } else {
        run.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
        nibble = -1;
      }
    }
    if (nibble >= 0) return std::unexpected(Error::invalid(0, "built-in raster record has an odd digit count"));
    // Written as two tests so that offset + run.size() cannot overflow.
    if (offset > size || run.size() > size - offset)
      return std::unexpected(Error::invalid(0, "built-in raster record run out of range"));
    std::copy(run.begin(), run.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return out;
}

// Each header gets index k in byte 0, the handler little-endian in bytes 2 and 3, the payload
// length in bytes 8 and 9, and 0x80 in byte 11. For entry 1, the 66-byte payload gives 0x42, 0x00.
Result<Template> Template::builtin(std::uint32_t aux_page_kind) {
  Template t;
  for (std::size_t k = 0; k < 8; ++k) {
    auto p = kXattr[k].bytes();
    if (!p) return std::unexpected(std::move(p).error());
    if (p->size() > 65535) return std::unexpected(Error::limit("DGN raster XAttribute string"));
    auto& h = t.xattributes[k].header;
    h = {};
    h[0] = static_cast<std::uint8_t>(k);
    h[2] = kMajorHandler & 0xFF;
    h[3] = kMajorHandler >> 8;
    h[8] = static_cast<std::uint8_t>(p->size() & 0xFF);
    h[9] = static_cast<std::uint8_t>(p->size() >> 8);
    h[11] = 0x80;
    t.xattributes[k].payload = std::move(*p);
  }
  auto take = [](const Sparse& s, Bytes& into) -> Status {
    auto b = s.bytes();
    if (!b) return std::unexpected(std::move(b).error());
    into = std::move(*b);
    return {};
  };
  VELMOX_TRY(take(kFrame, t.frame));
  VELMOX_TRY(take(kRecord92, t.record_92));
  for (int i = 0; i < 2; ++i) VELMOX_TRY(take(kRecords93[i], t.records_93[i]));
  VELMOX_TRY(take(kBody90, t.body_90));
  VELMOX_TRY(take(kDependency90, t.dependency_90));
  for (int i = 0; i < 5; ++i) VELMOX_TRY(take(kRecords91[i], t.records_91[i]));
  t.xattribute_tail = {1, 0, 0, 0};
  t.aux_word_12 = 0;
  t.aux_word_24 = 8;
  t.root_offset = 132;
  t.settings_index = 0;
  t.aux_page_kind = aux_page_kind;
  return t;
}

// Returns the first run of nine consecutive control records, typed 92, 93, 93, 90 and then 91 five
// times, that matches the shape new_raster writes. Its frame must sit in a complete graphic page,
// and its ID must have exactly one type-170 auxiliary record. Otherwise the result is nullopt.
std::optional<Template> Template::capture(const v8::V8Model& m) {
  std::map<std::uint64_t, const v8::RawElement*> frames;
  for (const auto& p : m.graphic_pages)
    if (p.complete)
      for (const auto& r : p.records)
        if (type_of(r.bytes) == 94 && r.bytes.size() >= 24) frames[encode::get_u64(r.bytes, 16)] = &r;
  std::multimap<std::uint64_t, std::pair<const v8::AuxRecord*, std::uint32_t>> aux;
  for (const auto& p : m.graphic_aux_pages)
    if (p.complete)
      for (const auto& r : p.records)
        if (static_cast<std::uint32_t>(r.record_type) == 170) aux.emplace(r.group_key, std::pair{&r, p.header[1]});
  std::vector<const v8::RawElement*> controls;
  // Records are flattened across pages in order, so one group may span two pages.
  for (const auto& p : m.control_pages)
    if (p.complete)
      for (const auto& r : p.records) controls.push_back(&r);
  static constexpr std::uint16_t kTypes[9] = {92, 93, 93, 90, 91, 91, 91, 91, 91};
  for (std::size_t i = 0; i + 9 <= controls.size(); ++i) {
    bool ok = true;
    for (std::size_t k = 0; k < 9 && ok; ++k)
      ok = type_of(controls[i + k]->bytes) == kTypes[k] && controls[i + k]->prefix == 0 && controls[i + k]->bytes.size() >= 64;
    if (!ok) continue;
    const Bytes& r1 = controls[i]->bytes;
    const Bytes& r4 = controls[i + 3]->bytes;
    // The body's reference at 56 must be the 92 record's ID, and the 92 record's reference at 48
    // must be the body's ID.
    if (encode::get_u64(r4, 56) != encode::get_u64(r1, 16) || encode::get_u64(r1, 48) != encode::get_u64(r4, 16)) continue;
    const auto l1 = linkages_of(r1);
    if (l1.size() != 1) continue;
    const auto root = single_root(l1[0]);
    if (!root) continue;
    const auto l4 = linkages_of(r4);
    if (l4.size() != 3 || !is_string(l4[0], 3) || !is_string(l4[1], 31) || single_root(l4[2]) != root) continue;
    std::optional<std::size_t> settings;
    int count = 0;
    // Exactly one of the five must carry 0x20007 at offset 32, so the settings record is
    // unambiguous.
    for (std::size_t k = 0; k < 5; ++k) {
      const Bytes& r = controls[i + 4 + k]->bytes;
      if (r.size() >= 36 && encode::get_u32(r, 32) == 0x20007) {
        ++count;
        settings = k;
      }
    }
    if (count != 1 || controls[i + 4 + *settings]->bytes.size() < 184) continue;
    const auto f = frames.find(*root);
    if (f == frames.end()) continue;
    const Bytes& frame = f->second->bytes;
    // A frame under 296 bytes could not take the last field new_raster writes (288 + 8). Bytes
    // after the body must be zero because the frame is copied whole.
    if (frame.size() < 296 || (encode::get_u32(frame, 0) & 0x60000000u) != 0 || f->second->prefix != 0) continue;
    const std::size_t attr = std::min<std::size_t>(frame.size(), 2 * std::size_t{encode::get_u32(frame, 8)});
    if (std::any_of(frame.begin() + static_cast<std::ptrdiff_t>(attr), frame.end(), [](std::uint8_t b) { return b != 0; }))
      continue;
    if (aux.count(*root) != 1) continue;
    const auto [rec, kind] = aux.find(*root)->second;
    auto parsed = parse_xattributes(*rec);
    if (!parsed) continue;
    Template t;
    t.frame = frame;
    t.record_92 = r1;
    t.records_93 = {controls[i + 1]->bytes, controls[i + 2]->bytes};
    // Only the body is kept; new_raster rebuilds the linkages.
    t.body_90 = Bytes(r4.begin(), r4.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                   r4.size(), 2 * std::size_t{encode::get_u32(r4, 8)})));
    t.dependency_90.assign(l4[2].bytes.begin(), l4[2].bytes.end());
    for (std::size_t k = 0; k < 5; ++k) t.records_91[k] = controls[i + 4 + k]->bytes;
    t.xattributes = parsed->xattributes;
    t.xattribute_tail = parsed->tail;
    t.aux_word_12 = parsed->aux_word_12;
    t.aux_word_24 = parsed->aux_word_24;
    // This is the same slot that single_root reads: the linkage's offset plus 12.
    t.root_offset = l1[0].offset + 12;
    t.settings_index = *settings;
    t.aux_page_kind = kind;
    return t;
  }
  return std::nullopt;
}

// X comes from dgn.raster_dpi, or else from the frame's double at 280. Y comes from
// dgn.raster_dpi_y, else the X property, else the double at 288. So dgn.raster_dpi = 300 alone
// gives (300, 300). A missing or non-finite stored value reads as 0.
Result<std::pair<double, double>> Template::dpi(const Bytes& frame, const velmox_core::model::PropertyMap& props) {
  auto stored = [&](std::size_t at) {
    if (frame.size() < at + 8) return 0.0;
    const double v = std::bit_cast<double>(encode::get_u64(frame, at));
    return std::isfinite(v) ? v : 0.0;
  };
  auto prop = [&](const char* key) -> Result<std::optional<double>> {
    const auto* v = props.find(key);
    if (!v) return std::optional<double>{};
    double d = 0;
    if (const auto i = v->if_int())
      d = static_cast<double>(*i);
    else if (const auto f = v->if_real())
      d = *f;
    else
      return std::unexpected(Error::invalid(0, std::string(key) + " must be a number"));
    // Integer and real properties are both accepted, but zero, negative, NaN or infinite values
    // fail.
    if (!std::isfinite(d) || d <= 0) return std::unexpected(Error::invalid(0, std::string(key) + " must be positive"));
    return std::optional<double>{d};
  };
  auto x = prop("dgn.raster_dpi");
  if (!x) return std::unexpected(std::move(x).error());
  auto y = prop("dgn.raster_dpi_y");
  if (!y) return std::unexpected(std::move(y).error());
  return std::pair{x->value_or(stored(280)), y->value_or(x->value_or(stored(288)))};
}

// Each pixel vector is stretched to the full edge length: pixel × extent / |pixel|. A zero or
// non-finite length falls back to scaling by extent alone. The corner order is o, o+u, o+v, o+u+v.
std::array<std::array<double, 3>, 4> Placement::corners() const {
  auto edge = [](double extent, const std::array<double, 3>& p) {
    const double l = velmox_core::geom_ops::length({p[0], p[1], p[2]});
    const double s = std::isfinite(l) && l > 1e-300 ? extent / l : extent;
    return std::array{p[0] * s, p[1] * s, p[2] * s};
  };
  const auto u = edge(extent_u, pixel_u), v = edge(extent_v, pixel_v);
  const auto& o = origin;
  return {{o,
           {o[0] + u[0], o[1] + u[1], o[2] + u[2]},
           {o[0] + v[0], o[1] + v[1], o[2] + v[2]},
           {o[0] + u[0] + v[0], o[1] + u[1] + v[1], o[2] + u[2] + v[2]}}};
}

// Rotation is the XY angle of pixel_u, taken into [0, 2π). Skew is how far pixel_v's angle strays
// from rotation + π/2. For u along +Y and v along −X: rotation = π/2, and skew = π − π/2 − π/2 =
// 0.
Status Placement::write_settings(Bytes& r, double dpi_x, double dpi_y) const {
  constexpr double kTau = 2 * std::numbers::pi;
  const double angle = std::atan2(pixel_u[1], pixel_u[0]);
  double rotation = std::fmod(angle, kTau);
  double skew = std::fmod(std::atan2(pixel_v[1], pixel_v[0]) - angle - std::numbers::pi / 2, kTau);
  if (rotation < 0) rotation += kTau;
  if (skew < 0) skew += kTau;
  const std::pair<std::size_t, double> fields[] = {
      {40, origin[0]},  {48, origin[1]},  {56, origin[2]},  {64, extent_u},   {72, extent_v},   {80, rotation},
      {88, skew},       {96, dpi_x},      {104, dpi_y},     {136, pixel_u[0]}, {144, pixel_u[1]}, {152, pixel_u[2]},
      {160, pixel_v[0]}, {168, pixel_v[1]}, {176, pixel_v[2]}};
  for (const auto& [at, v] : fields) VELMOX_TRY(encode::f64_at(r, at, v));
  return {};
}

// Reads eight entries in turn. Each entry is a 16-byte header followed by a payload whose length
// is the u16 at header byte 8; entry k needs k at byte 0 and the handler at byte 2. At most 16
// trailing bytes are allowed, and they become the tail.
std::optional<ParsedXAttributes> parse_xattributes(const v8::AuxRecord& record) {
  ParsedXAttributes out;
  const Bytes& p = record.payload;
  std::size_t at = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    if (p.size() - at < 16) return std::nullopt;
    if (get_u16(p, at) != k || get_u16(p, at + 2) != kMajorHandler) return std::nullopt;
    const std::size_t n = get_u16(p, at + 8);
    if (p.size() - at - 16 < n) return std::nullopt;
    std::copy(p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(at + 16),
              out.xattributes[k].header.begin());
    out.xattributes[k].payload.assign(p.begin() + static_cast<std::ptrdiff_t>(at + 16),
                                      p.begin() + static_cast<std::ptrdiff_t>(at + 16 + n));
    at += 16 + n;
  }
  if (p.size() - at > 16) return std::nullopt;
  out.tail.assign(p.begin() + static_cast<std::ptrdiff_t>(at), p.end());
  // Entries 3 and 4 must already be valid terminated UTF-16, since writing replaces them with the
  // file name and URL.
  if (!utf16z_text(out.xattributes[3].payload) || !utf16z_text(out.xattributes[4].payload)) return std::nullopt;
  out.aux_word_12 = static_cast<std::uint32_t>(record.record_type >> 32);
  out.aux_word_24 = record.value;
  return out;
}

// Entries are copied in order, with 3 and 4 replaced by UTF-16LE text plus a 2-byte NUL, and the
// header length bytes are rewritten. For example, "a.tif" gives 10 + 2 = 12 bytes, so the header
// carries 0x0c, 0x00.
Result<Bytes> xattribute_payload(std::span<const XAttribute, 8> xs, const Bytes& tail, const std::string& file_name,
                                 const std::string& url) {
  static const auto* utf16 = velmox_core::encoding::for_label("utf-16le");
  Bytes out;
  for (std::size_t k = 0; k < 8; ++k) {
    Bytes payload = xs[k].payload;
    if (k == 3 || k == 4) {
      const auto units = velmox_core::encoding::encode(*utf16, k == 3 ? file_name : url);
      payload.assign(units ? units->begin() : std::string::const_iterator{}, units ? units->end() : std::string::const_iterator{});
      payload.push_back(0);
      payload.push_back(0);
    }
    if (payload.size() > 65535) return std::unexpected(Error::limit("DGN raster XAttribute string"));
    auto header = xs[k].header;
    header[8] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    header[9] = static_cast<std::uint8_t>(payload.size() >> 8);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Each copied template record gets its ID at offset 16 and the timestamp as a double at offset 24.
Status identity(Bytes& r, std::uint64_t id, double time) {
  VELMOX_TRY(encode::u64_at(r, 16, id));
  return encode::f64_at(r, 24, time);
}

// Requires an even length of at least 4 (one unit plus the terminator), a zero last unit, no
// earlier zero unit, and decoding without errors. The terminator is dropped from the text.
std::optional<std::string> utf16z_text(std::span<const std::uint8_t> b) {
  if (b.size() % 2 || b.size() < 4) return std::nullopt;
  const std::size_t n = b.size() / 2;
  if (get_u16(b, 2 * (n - 1)) != 0) return std::nullopt;
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (get_u16(b, 2 * i) == 0) return std::nullopt;
  static const auto* utf16 = velmox_core::encoding::for_label("utf-16le");
  auto d = velmox_core::encoding::decode(*utf16, b.first(b.size() - 2));
  if (d.had_errors) return std::nullopt;
  return d.text;
}

// Pure ASCII text stays one byte per character, so "a.tif" gives 5 bytes. Anything else becomes
// UTF-16 units, and a failed conversion gives empty bytes.
Bytes linkage_text(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return Bytes(text.begin(), text.end());
  auto u = encode::utf16_units(text);
  return u ? *u : Bytes{};
}

}  // namespace velmox_dgn::writer::raster_template
