// TEXT, MTEXT (one TEXT per line in R12) and INSERT with its ATTRIBs.
#include <cmath>

#include "core/geom.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

using velmox_core::geom_ops::kDegreesPerRadian;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "héllo" is 6 bytes but
// counts as 5.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Works on a copy, so inserted text is never searched again; this is why "\r\n" can be replaced
// before "\n". The callers always pass a non-empty from.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string r;
  r.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = s.find(from, pos);
    if (at == std::string::npos) break;
    r.append(s, pos, at - pos);
    r.append(to);
    pos = at + from.size();
  }
  // No match was found, so s is left as it was.
  if (pos == 0) return;
  r.append(s, pos, std::string::npos);
  s = std::move(r);
}

}  // namespace

const std::string* Writer::style_of(const std::optional<std::string>& style) const {
  // A missing or blank style, or a name unknown to style_names, gives null and no group 7.
  if (!style || velmox_core::utf8::trim_white_space(*style).empty()) return nullptr;
  return style_names.find(*style);
}

bool Writer::text(out::Out& out, const model::Text& k, const entities::Attr& attr) {
  const auto ocs = entities::ocs_of(k.normal);
  const Point3 p = ocs.to_local(k.position);
  std::optional<Point3> q;
  using model::HAlign;
  // Aligned and Fit text need a second point. Without a stored one, the width is estimated as
  // characters × max(height, 1) × 0.6 along OCS x: 5 characters at height 2 give 6 units.
  if (k.halign == HAlign::Aligned || k.halign == HAlign::Fit) {
    if (k.end_point) {
      q = ocs.to_local(*k.end_point);
    } else {
      const double n = static_cast<double>(std::max<std::size_t>(scalar_count(k.value), 1));
      q = Point3{p.x + n * std::fmax(k.height, 1.0) * 0.6, p.y, p.z};
    }
  } else if (k.halign != HAlign::Left || k.valign != model::VAlign::Baseline) {
    // For any other alignment except left/baseline, the alignment point is the insertion point.
    q = p;
  }
  const auto halign = static_cast<std::int64_t>(k.halign);
  const auto valign = static_cast<std::int64_t>(k.valign);
  (void)head(out, "TEXT", attr, "AcDbText");
  entities::thickness(out, attr);
  out.point(10, p);
  out.real(40, k.height);
  out.text(1, k.value);
  if (k.rotation != 0.0) out.real(50, k.rotation * kDegreesPerRadian);
  if (k.width_factor != 1.0) out.real(41, k.width_factor);
  if (k.oblique != 0.0) out.real(51, k.oblique * kDegreesPerRadian);
  if (const std::string* style = style_of(k.style)) out.text(7, *style);
  if (halign != 0) out.integer(72, halign);
  // In R12, group 73 belongs with the other groups. In later versions it follows the second
  // AcDbText marker, so it is written further down.
  if (r12 && valign != 0) out.integer(73, valign);
  if (q) out.point(11, *q);
  entities::ext(out, ocs);
  if (!r12) {
    out.word(100, "AcDbText");
    if (valign != 0) out.integer(73, valign);
  }
  return true;
}

bool Writer::mtext(out::Out& out, const model::MText& k, const entities::Attr& attr) {
  const auto ocs = entities::ocs_of(k.normal);
  const std::string* style = style_of(k.style);
  if (r12) {
    // One TEXT record per line, stepped down by 5/3 of the height.
    const std::string t = !k.plain.empty() ? k.plain : velmox_core::text::plain_text_in(k.value);
    // Maps attachment 0–8 (top-left to bottom-right) to the TEXT horizontal code (72) and vertical
    // code (73: 3 top, 2 middle, 1 bottom). Attachment 4 gives {1,2}, middle centre, and % 9 keeps
    // the index in range.
    static constexpr std::int64_t kAlign[9][2] = {{0, 3}, {1, 3}, {2, 3}, {0, 2}, {1, 2},
                                                  {2, 2}, {0, 1}, {1, 1}, {2, 1}};
    const auto& align = kAlign[static_cast<std::size_t>(k.attachment) % 9];
    // At height 3 and spacing 1 the pitch is 5.
    const double pitch = 5.0 * k.height / 3.0 * (k.line_spacing > 0.0 ? k.line_spacing : 1.0);
    const Point3 l = ocs.to_local(k.position);
    const double s = std::sin(k.rotation), c = std::cos(k.rotation);
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
      const std::size_t nl = t.find('\n', start);
      const std::string_view line =
          std::string_view(t).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      const double o = -static_cast<double>(i) * pitch;
      // Line i moves by i·pitch along the rotated −y direction. At rotation 0 it lands at (l.x,
      // l.y − i·pitch); at 90° s=1 and c=0, so it lands at (l.x + i·pitch, l.y).
      const Point3 at{l.x - s * o, o * c + l.y, l.z};
      (void)head(out, "TEXT", attr, "");
      out.point(10, at);
      out.real(40, k.height);
      out.text(1, line);
      if (k.rotation != 0.0) out.real(50, k.rotation * kDegreesPerRadian);
      if (style != nullptr) out.text(7, *style);
      if (align[0] != 0) out.integer(72, align[0]);
      out.integer(73, align[1]);
      out.point(11, at);
      entities::ext(out, ocs);
      // Empty text still gives one empty TEXT, and a trailing newline gives a final empty line.
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return true;
  }
  std::string s;
  // Plain text is used only when the formatted value is empty. Its CRLF pairs are first reduced to
  // LF, then every break becomes the \P paragraph code.
  if (k.value.empty() && !k.plain.empty()) {
    s = k.plain;
    replace_all(s, "\r\n", "\n");
    replace_all(s, "\n", "\\P");
  } else {
    s = k.value;
    replace_all(s, "\r\n", "\\P");
    replace_all(s, "\n", "\\P");
  }
  (void)head(out, "MTEXT", attr, "AcDbMText");
  out.point(10, k.position);
  out.real(40, k.height);
  out.real(41, k.width);
  // The model's attachment counts from 0, while group 71 counts from 1 (1–9).
  out.integer(71, static_cast<std::int64_t>(k.attachment) + 1);
  out.integer(72, 1);
  // Pieces of at most 250: all but the last go out as group 3, and the last as group 1.
  const auto pieces = entities::chunks(s, 250);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) out.text(3, pieces[i]);
  out.text(1, pieces.back());
  if (style != nullptr) out.text(7, *style);
  entities::ext(out, ocs);
  // The direction rotates the OCS x axis towards its y axis. Rotation 90° with the identity OCS
  // gives (0,1,0).
  if (k.rotation != 0.0 || !ocs.is_identity()) {
    const double c = std::cos(k.rotation), sn = std::sin(k.rotation);
    out.vec(11, {c * ocs.ax.x + sn * ocs.ay.x, c * ocs.ax.y + sn * ocs.ay.y, c * ocs.ax.z + sn * ocs.ay.z});
  }
  // 73 = 1 selects the line spacing style and 44 holds the factor; both are written only for a
  // positive factor other than 1.
  if (k.line_spacing != 1.0 && k.line_spacing > 0.0) {
    out.integer(73, 1);
    out.real(44, k.line_spacing);
  }
  return true;
}

// The largest value a 16-bit integer group holds.
constexpr std::uint32_t kMaxInt16Group = 32767;

void Writer::insert(out::Out& out, const model::Insert& k, const model::Entity& e, const entities::Attr& attr,
                    const std::string* group) {
  // The written name is the one block_names maps the model's block name to.
  const std::string* block = block_names.find(k.block);
  if (block == nullptr) {
    skip("INSERT", "block `" + k.block + "` is not defined");
    return;
  }
  // Column and row counts are 16-bit groups: a larger count cannot be written.
  if (k.columns > kMaxInt16Group || k.rows > kMaxInt16Group) {
    skip("INSERT", "more than " + std::to_string(kMaxInt16Group) + " columns or rows");
    return;
  }
  const auto ocs = entities::ocs_of(k.normal);
  const std::uint64_t h = head(out, "INSERT", attr, "AcDbBlockReference");
  // 66 = 1 announces the ATTRIB records, which end with a SEQEND.
  if (!e.attributes.empty()) out.integer(66, 1);
  out.text(2, *block);
  out.point(10, ocs.to_local(k.position));
  if (k.scale.x != 1.0) out.real(41, k.scale.x);
  if (k.scale.y != 1.0) out.real(42, k.scale.y);
  if (k.scale.z != 1.0) out.real(43, k.scale.z);
  if (k.rotation != 0.0) out.real(50, k.rotation * kDegreesPerRadian);
  // Array groups are written only for at least 2 columns or rows, and a zero count is written as
  // 1.
  if (k.columns >= 2 || k.rows >= 2) {
    out.integer(70, k.columns == 0 ? 1 : k.columns);
    out.integer(71, k.rows == 0 ? 1 : k.rows);
    out.real(44, k.column_spacing);
    out.real(45, k.row_spacing);
  }
  entities::ext(out, ocs);
  // The extended data belongs to the INSERT, so it comes before any ATTRIB.
  xdata(out, e.props, group);
  if (e.attributes.empty()) return;
  // The attributes carry no thickness or linetype scale of their own.
  entities::Attr a = entities::owned_by(attr, h);
  a.thickness.reset();
  a.linetype_scale.reset();
  for (const auto& at : e.attributes) {
    (void)head(out, "ATTRIB", a, "AcDbText");
    // An attribute without a position is placed at the insertion point.
    out.point(10, ocs.to_local(at.position ? *at.position : k.position));
    out.real(40, 2.5);
    out.text(1, entities::value_text(at.value));
    if (!r12) out.word(100, "AcDbAttribute");
    out.text(2, at.tag);
    out.integer(70, at.invisible ? 1 : 0);
    entities::ext(out, ocs);
  }
  seqend(out, a);
}

}  // namespace velmox_dxf::writer
