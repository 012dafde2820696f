// The V8 file structure: summary properties, model index, model storages
// with their headers and pages, and the file-wide named element pages.
#include "dgn/v8/file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <string>

#include "core/byte_cursor.h"
#include "core/error.h"
#include "core/hex.h"
#include "dgn/cfb.h"
#include "dgn/linkage.h"
#include "dgn/text.h"
#include "dgn/v8/pages.h"

namespace velmox_dgn::v8 {

using velmox_core::Error;
using velmox_core::Result;
using Span = std::span<const std::uint8_t>;
using velmox_core::model::Warning;

namespace {

// The first 32-bit word that parse_model_index requires of a non-empty index stream; any other
// value gives a warning and no entries.
constexpr std::uint32_t kIndexSignature = 0xAA00BA11;
// Joined with a model storage's name to form the path of that storage, as in "Dgn-Md/#00001a".
constexpr std::string_view kModelPrefix = "Dgn-Md/";
// Only root storages with exactly this name are searched for model storages.
constexpr std::string_view kModelStorage = "Dgn-Md";
// find_model_header matches these two bytes, low then high, at offsets 4 and 5 of each candidate
// record.
constexpr std::uint16_t kModelHeaderType = 66;
// A header element shorter than this is rejected: the furthest field read, the double at 224, ends
// at byte 232.
constexpr std::size_t kUsableHeaderBytes = 232;

// A position past the end gives no value here, so a 64-bit position is never narrowed. Any other
// position goes to peek_le, and its result is returned as it is.
template <class T>
std::optional<T> at(Span b, std::uint64_t pos) {
  if (pos > b.size()) return std::nullopt;
  return velmox_core::peek_le<T>(b, static_cast<std::size_t>(pos));
}
// A read that gives no value becomes zero, so truncated data yields zero fields rather than a
// failure.
template <class T>
T at_or_zero(Span b, std::uint64_t pos) {
  return at<T>(b, pos).value_or(T{});
}
// NaN and infinities also become 0.0, so later arithmetic never sees them.
double finite_or_zero(Span b, std::size_t pos) {
  const double v = at_or_zero<double>(b, pos);
  return std::isfinite(v) ? v : 0.0;
}

// Checks `from` first so that `b.size() - from` cannot wrap. With a size of 10 and `from` 6, an
// `n` of 4 fits and an `n` of 5 does not.
bool fits(Span b, std::uint64_t from, std::uint64_t n) { return from <= b.size() && n <= b.size() - from; }

// Strips space and the characters tab through carriage return from both ends. A string made only
// of these becomes empty.
std::string trim_ascii_space(std::string s) {
  const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t a = 0, e = s.size();
  while (a < e && space(s[a])) ++a;
  while (e > a && space(s[e - 1])) --e;
  return s.substr(a, e - a);
}

// A field stays empty when its property is absent, has another type or, for the name, does not
// fit.
struct Summary {
  std::optional<std::string> application;
  std::optional<std::uint32_t> locale;
  std::optional<std::uint16_t> codepage;
};

// The OLE property set: the first section's code page (1), locale
// (0x80000000) and application name (18).
Summary parse_summary(Span b) {
  Summary out;
  // The first section's offset is the 32-bit word at 44, so a shorter stream has no section.
  if (b.size() < 48) return out;
  const std::uint64_t s = at_or_zero<std::uint32_t>(b, 44);
  if (!fits(b, s, 8)) return out;
  // The property count is capped at 256 so a corrupt count cannot make the loop run long.
  const std::uint32_t count = std::min<std::uint32_t>(at_or_zero<std::uint32_t>(b, s + 4), 256);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Pair i is the property id, then its offset. The offset is relative to the section start `s`,
    // not to the stream.
    const std::uint64_t pair = s + 8 + 8ull * i;
    if (!fits(b, pair, 8)) break;
    const std::uint32_t id = at_or_zero<std::uint32_t>(b, pair);
    const std::uint64_t p = s + at_or_zero<std::uint32_t>(b, pair + 4);
    const std::uint32_t type = at_or_zero<std::uint32_t>(b, p);
    // For string types this word is the length. It is capped at 4096 characters.
    const std::uint32_t n = std::min<std::uint32_t>(at_or_zero<std::uint32_t>(b, p + 4), 4096);
    // Type 2 is a 16-bit integer. Types 3 and 0x13 are 32-bit integers. Types 0x1E and 0x1F are
    // 8-bit and UTF-16 strings.
    if (id == 1 && type == 2) {
      out.codepage = at<std::uint16_t>(b, p + 4);
    } else if (id == 0x80000000u && (type == 3 || type == 0x13)) {
      out.locale = at<std::uint32_t>(b, p + 4);
    } else if (id == 18 && (type == 0x1E || type == 0x1F)) {
      // A UTF-16 length counts 2-byte units: n = 5 means 10 bytes.
      const std::uint64_t len = type == 0x1E ? n : 2ull * n;
      // A name that does not fit clears any name taken from an earlier pair, and the loop goes on.
      if (!fits(b, p + 8, len)) {
        out.application.reset();
        continue;
      }
      const Span bytes = b.subspan(static_cast<std::size_t>(p + 8), static_cast<std::size_t>(len));
      // 8-bit names are decoded as Windows-1252 whatever code page the set declares.
      out.application = trim_ascii_space(type == 0x1E ? text::decode_8bit(bytes, velmox_core::encoding::windows_1252())
                                                      : text::decode_utf16(bytes));
    }
  }
  // A name that is blank after trimming counts as absent.
  if (out.application && out.application->empty()) out.application.reset();
  return out;
}

// The model header record at the end of the inflated stream: prefix 0, then
// a type-66 element reaching exactly to the end. Only the first candidate
// position is tried.
std::optional<ModelHeader> find_model_header(Span b, const velmox_core::encoding::Encoding& enc) {
  const std::size_t n = b.size();
  using velmox_core::peek_le;
  const std::uint8_t* d = b.data();
  // Position p (below n - 16, so that its three words are inside) holds the
  // record when its type word is 66, its prefix 0 and its element of 2W
  // bytes ends exactly at n.
  const auto holds = [&](std::size_t p) {
    if (d[p + 4] != (kModelHeaderType & 0xFF) || d[p + 5] != (kModelHeaderType >> 8)) return false;
    // This word is the element's size W in words, so the element spans 2W bytes after the 4-byte
    // prefix.
    const std::uint32_t w = *peek_le<std::uint32_t>(b, p + 8);
    // For example, with n = 1000, p = 500 and W = 248: 500 + 4 + 496 = 1000, so the record
    // matches.
    return *peek_le<std::uint32_t>(b, p) == 0 && w >= 16 && p + 4 + 2ull * w == n;
  };
  // Candidates are 4-byte aligned: both loops advance p in multiples of 4 from 0.
  std::size_t p = 0;
  bool found = false;
#if defined(__SSE2__)
  // Four positions at a time while all four are below n - 16: the type
  // bytes of p, p + 4, p + 8 and p + 12 are among the 16 bytes from p + 4,
  // and most blocks hold none of them.
  const __m128i type_bytes = _mm_setr_epi8(kModelHeaderType & 0xFF, kModelHeaderType >> 8, 0, 0,
                                           kModelHeaderType & 0xFF, kModelHeaderType >> 8, 0, 0,
                                           kModelHeaderType & 0xFF, kModelHeaderType >> 8, 0, 0,
                                           kModelHeaderType & 0xFF, kModelHeaderType >> 8, 0, 0);
  // p < n - 28 keeps p + 12, the last of the four candidates, below n - 16, so `holds` reads
  // inside the span.
  for (; !found && n > 28 && p < n - 28; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 4));
    const unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, type_bytes)));
    // A bit 4k of `eq & (eq >> 1)` is set only when bytes 4k and 4k + 1 both match, which is the
    // type word of candidate p + 4k.
    if ((eq & (eq >> 1) & 0x1111u) == 0) continue;
    for (std::size_t k = 0; k < 16; k += 4)
      if (holds(p + k)) {
        p += k;
        found = true;
        break;
      }
    // This break is needed. Without it, the loop's `p += 16` would run before the `!found` test
    // and move p off the record.
    if (found) break;
  }
#endif
  // Resumes from where the block loop stopped, or from 0, and tests the remaining positions one at
  // a time.
  for (; !found && n > 16 && p < n - 16; p += 4) {
    if (holds(p)) {
      found = true;
      break;
    }
  }
  if (found) {
    // The element starts after the 4-byte prefix and, by `holds`, reaches the end of the stream.
    const Span el = b.subspan(p + 4);
    // Units of resolution per master unit. A value that is missing, not finite or not positive
    // rejects the header.
    const double uor = at_or_zero<double>(el, 224);
    if (el.size() < kUsableHeaderBytes || !std::isfinite(uor) || uor <= 0) return std::nullopt;
    ModelHeader h;
    h.element.assign(el.begin(), el.end());
    // The attribute area is 2A bytes, clamped to the element: with A = 150, the first 300 bytes.
    // The linkages are parsed from what follows.
    const std::size_t area =
        static_cast<std::size_t>(std::min<std::uint64_t>(2ull * at_or_zero<std::uint32_t>(el, 8), el.size()));
    h.linkages = linkage::parse(el.subspan(area), area, linkage::Mode::V8, enc);
    h.type_word = at_or_zero<std::uint32_t>(el, 0);
    // Bit 0 of the word at 68 tells 3D models from 2D ones: it agrees with the
    // 3D flag of the elements in every sample model that holds elements, while
    // bit 23 of the element word is clear in 2D models as well ("Model2D",
    // "2dMetricGeneral"). A header too short for the word keeps the bit-23 rule.
    h.is_3d = el.size() >= 72 ? (at_or_zero<std::uint32_t>(el, 68) & 1u) != 0 : (h.type_word & 0x800000u) == 0;
    // Each unit set takes its name from a linkage (19 for master, 20 for sub), two doubles with
    // non-finite values read as zero, and a 32-bit word.
    h.master = {linkage::string(h.linkages, 19), finite_or_zero(el, 80), finite_or_zero(el, 88),
                at_or_zero<std::uint32_t>(el, 72)};
    h.sub = {linkage::string(h.linkages, 20), finite_or_zero(el, 96), finite_or_zero(el, 104),
             at_or_zero<std::uint32_t>(el, 76)};
    h.name = linkage::string(h.linkages, 1);
    h.description = linkage::string(h.linkages, 2);
    h.uor_per_master = uor;
    const double ox = at_or_zero<double>(el, 200), oy = at_or_zero<double>(el, 208), oz = at_or_zero<double>(el, 216);
    // The origin is set only when all three doubles are finite; otherwise it keeps its default.
    if (std::isfinite(ox) && std::isfinite(oy) && std::isfinite(oz)) h.global_origin = {ox, oy, oz};
    // The six 64-bit range values lie at offsets 144 through 191.
    for (std::size_t i = 0; i < 6; ++i) h.range[i] = at_or_zero<std::int64_t>(el, 144 + 8 * i);
    return h;
  }
  return std::nullopt;
}

}  // namespace

// All leading '#' characters are dropped. At most 16 hex digits are accepted, so the value cannot
// overflow 64 bits: "#00001a" gives 26, and "#" alone gives nothing.
std::optional<std::uint64_t> storage_number(std::string_view name) {
  while (!name.empty() && name.front() == '#') name.remove_prefix(1);
  if (name.empty() || name.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name) {
    const int d = velmox_core::hex::value(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

std::vector<ModelIndexEntry> parse_model_index(Span data, std::vector<velmox_core::model::Warning>& warnings) {
  std::vector<ModelIndexEntry> out;
  // An empty stream gives no entries and no warning. Only a non-empty stream with the wrong
  // signature warns.
  if (data.empty()) return out;
  if (data.size() < 4 || at_or_zero<std::uint32_t>(data, 0) != kIndexSignature) {
    warnings.push_back({"dgn.model_index", "model index has an unexpected signature", 0, std::nullopt});
    return out;
  }
  const std::size_t n = data.size();
  // Every entry is at least 32 bytes, so the declared count is capped at n / 32.
  const std::uint64_t count = std::min<std::uint64_t>(n / 32, at_or_zero<std::uint32_t>(data, 8));
  std::size_t e = 16;
  for (std::uint64_t i = 0; i < count && e < n; ++i) {
    const std::uint16_t size = at_or_zero<std::uint16_t>(data, e + 16);
    // A size below 32 ends the loop. This also guarantees that `e` grows on every pass.
    if (n - e < 24 || size < 32) break;
    // The name and description lie inside the entry's own `size` bytes.
    const Span entry_bytes = data.subspan(e, std::min<std::size_t>(size, n - e));
    ModelIndexEntry entry;
    entry.id = at_or_zero<std::uint16_t>(data, e);
    entry.number = at_or_zero<std::uint16_t>(data, e + 2);
    entry.flags = at_or_zero<std::uint32_t>(data, e + 4);
    entry.value = at_or_zero<std::uint64_t>(data, e + 8);
    // The name's byte length is 16 bits at 18 and the description's is 32 bits at 20. The name
    // starts at 32 and the description follows it, read only when the name fits.
    const std::uint64_t f = at_or_zero<std::uint16_t>(data, e + 18);
    const std::uint64_t g = at_or_zero<std::uint32_t>(data, e + 20);
    if (fits(entry_bytes, 32, f)) {
      entry.name = text::decode_utf16(entry_bytes.subspan(32, static_cast<std::size_t>(f)));
      if (fits(entry_bytes, 32 + f, g))
        entry.description =
            text::decode_utf16(entry_bytes.subspan(static_cast<std::size_t>(32 + f), static_cast<std::size_t>(g)));
    }
    out.push_back(std::move(entry));
    e += size;
  }
  return out;
}

Result<cfb::CompoundFile> open(Span bytes, ReadBudget& budget) {
  // The input size is checked against the limit before any parsing.
  VELMOX_TRY(velmox_core::check_input_size(bytes.size(), budget.limits.max_input_bytes,
                                           velmox_core::InputSizeText::Limit));
  auto cf = cfb::CompoundFile::parse(bytes, true, budget.model);
  if (!cf) return std::unexpected(std::move(cf).error());
  // A compound file without a root child "Dgn~H" is reported as an unknown format.
  if (!cf->child(cfb::kNoParent, "Dgn~H", true)) return std::unexpected(Error::unknown_format());
  return cf;
}

velmox_core::Status read_head(const cfb::CompoundFile& cf, Ctx& ctx, const velmox_core::encoding::Encoding& enc,
                              bool list_streams, V8File& file, std::vector<std::vector<Warning>>& header_warnings) {
  file.cfb_version = cf.version;
  for (const auto& p : cf.paths)
    if (p.kind == cfb::EntryKind::Stream) {
      ++file.stream_count;
      if (list_streams) file.streams.push_back({cf.path(p), p.size});
    }

  // An error aborts the read. An absent stream leaves the summary fields unset.
  auto summary = ctx.stream_view("\x05SummaryInformation");
  if (!summary) return std::unexpected(std::move(summary).error());
  if (*summary) {
    auto s = parse_summary(**summary);
    file.application = std::move(s.application);
    file.locale = s.locale;
    file.codepage = s.codepage;
  }

  auto index = ctx.inflate_stream("Dgn^Ix/Dgn~Mix");
  if (!index) return std::unexpected(std::move(index).error());
  if (*index) {
    file.model_index = parse_model_index(**index, file.warnings);
    // The inflated index is dropped once parsed. Only what the entries keep, their structs and
    // their name and description bytes, is charged.
    ctx.drop_inflated(**index);
    if (auto* model = ctx.budget().model) {
      std::uint64_t held = file.model_index.size() * sizeof(ModelIndexEntry);
      for (const auto& e : file.model_index) held += e.name.size() + e.description.size();
      VELMOX_TRY(model->charge(held));
    }
  }

  // Model storages: the "#" children of every root storage called "Dgn-Md".
  std::vector<std::string> names;
  cf.for_each_child(cfb::kNoParent, [&](std::uint32_t md) {
    const auto& m = cf.paths[md];
    if (m.kind != cfb::EntryKind::Storage || cf.entries[m.index].name != kModelStorage) return;
    cf.for_each_child(md, [&](std::uint32_t i) {
      const auto& p = cf.paths[i];
      const std::string& name = cf.entries[p.index].name;
      if (p.kind != cfb::EntryKind::Storage || name.empty() || name.front() != '#' ||
          name.find('/') != std::string::npos)
        return;
      names.push_back(name);
    });
  });
  // Sorting and removing duplicates merges names found under several "Dgn-Md" storages and puts
  // models in name order.
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // Each model header inflated, decoded and dropped in turn; what is kept
  // of it stays charged.
  header_warnings.assign(names.size(), {});
  file.models.resize(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    V8Model& model = file.models[k];
    model.name = std::move(names[k]);
    // Warnings while reading this header go to the model's own list. read_with later merges each
    // list in model order, and the file list is restored at the end.
    ctx.warn_to(header_warnings[k]);
    // Model storages are named by the model's id in hexadecimal ("#00001a"),
    // and the index carries that id in the 32-bit word at entry offset 4
    // (`flags`); the 16-bit word at offset 0 is 0 or 1 in every file seen.
    if (const auto number = storage_number(model.name)) {
      for (const auto& entry : file.model_index)
        if (entry.flags == *number) {
          model.index_entry = entry;
          break;
        }
    }
    const std::string storage = std::string(kModelPrefix) + model.name;
    const std::string header_path = storage + "/Dgn~Mh";
    auto header = ctx.inflate_stream(header_path);
    if (!header) return std::unexpected(std::move(header).error());
    if (!*header) {
      // A model without a header stream is kept, with no header.
      ctx.warn("dgn.model_header", storage + ": model header stream missing");
    } else {
      model.header = find_model_header(**header, enc);
      ctx.drop_inflated(**header);
      if (!model.header) ctx.warn("dgn.model_header", storage + ": no decodable model header");
      // The charge is made only for a decoded header: the struct, its element bytes and its
      // linkage records.
      if (auto* budget = ctx.budget().model; budget && model.header)
        VELMOX_TRY(budget->charge(sizeof(ModelHeader) + model.header->element.size() +
                                  model.header->linkages.size() * sizeof(linkage::Linkage)));
    }
  }
  ctx.warn_to(file.warnings);
  return {};
}

Result<V8File> read_with(Span bytes, ReadBudget& budget, const velmox_core::encoding::Encoding& enc) {
  auto cf = open(bytes, budget);
  if (!cf) return std::unexpected(std::move(cf).error());
  V8File file;
  Ctx ctx(*cf, budget, file.warnings);
  std::vector<std::vector<Warning>> header_warnings;
  // Stream paths are listed on this path, unlike callers that pass false.
  VELMOX_TRY(read_head(*cf, ctx, enc, true, file, header_warnings));

  for (std::size_t k = 0; k < file.models.size(); ++k) {
    V8Model& model = file.models[k];
    // Header warnings of model k come before the warnings of reading its pages, so each model's
    // warnings stay together.
    for (auto& w : header_warnings[k]) file.warnings.push_back(std::move(w));
    const std::string storage = std::string(kModelPrefix) + model.name;
    // A failure in any model's pages aborts the whole read; no partial file is returned.
    auto graphic = ctx.pages(storage + "/Dgn^G/");
    if (!graphic) return std::unexpected(std::move(graphic).error());
    auto control = ctx.pages(storage + "/Dgn^C/");
    if (!control) return std::unexpected(std::move(control).error());
    auto graphic_aux = ctx.aux_pages(storage + "/Dgn^GA/");
    if (!graphic_aux) return std::unexpected(std::move(graphic_aux).error());
    auto control_aux = ctx.aux_pages(storage + "/Dgn^CA/");
    if (!control_aux) return std::unexpected(std::move(control_aux).error());
    model.graphic_pages = std::move(*graphic);
    model.control_pages = std::move(*control);
    model.graphic_aux_pages = std::move(*graphic_aux);
    model.control_aux_pages = std::move(*control_aux);
  }

  // The file-wide named pages are read once, after all models.
  auto named = ctx.pages("Dgn^Nm/");
  if (!named) return std::unexpected(std::move(named).error());
  file.named_pages = std::move(*named);
  auto named_aux = ctx.aux_pages("Dgn^NmA/");
  if (!named_aux) return std::unexpected(std::move(named_aux).error());
  file.named_aux_pages = std::move(*named_aux);
  return file;
}

}  // namespace velmox_dgn::v8
