// Builders of DGN V8 test files: elements, linkages, pages, model headers,
// the model index, and whole files on the compound-file builder.
#pragma once

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cfb_builder.h"

namespace v8_test {

using cfb_test::Bytes;

// Stores the double's eight-byte bit pattern through put_u64, so doubles land in the same byte
// order that the 64-bit integer writer uses.
inline void put_f64(Bytes& b, std::size_t at, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  cfb_test::put_u64(b, at, u);
}

inline Bytes deflate(const Bytes& in) {
  // compressBound sizes the room for the worst case, and compress2 at level 6 sets n to the bytes
  // it wrote, so the cut below leaves a full zlib stream: two-byte header, deflate data and
  // Adler-32 trailer.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
  out.resize(n);
  return out;
}

/// Each warning as "code: message", in order.
template <class Warnings>
std::vector<std::string> warning_lines(const Warnings& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(w.code + ": " + w.message);
  return out;
}

/// One element: a zeroed body of `body` bytes with the element word, level
/// and id set; linkages are appended after the body.
struct El {
  Bytes b;
  Bytes linkages;
  // Each field is written only when the body reaches past its end, so tiny bodies can stand for
  // cut-short elements: a body of 10 bytes gets only the element word, and one of 20 bytes gets
  // the word and level but no id.
  El(std::uint32_t element_word, std::size_t body, std::uint32_t level = 0, std::uint64_t id = 0) : b(body, 0) {
    if (body >= 4) cfb_test::put_u32(b, 0, element_word);
    if (body >= 16) cfb_test::put_u32(b, 12, level);
    if (body >= 24) cfb_test::put_u64(b, 16, id);
  }
  El& u16(std::size_t at, std::uint16_t v) { return cfb_test::put_u16(b, at, v), *this; }
  El& u32(std::size_t at, std::uint32_t v) { return cfb_test::put_u32(b, at, v), *this; }
  El& u64(std::size_t at, std::uint64_t v) { return cfb_test::put_u64(b, at, v), *this; }
  El& f64(std::size_t at, double v) { return put_f64(b, at, v), *this; }
  // Grows the body when the string runs past its end; no terminator is added, so callers include
  // one in `s` when they need it.
  El& raw(std::size_t at, const std::string& s) {
    if (b.size() < at + s.size()) b.resize(at + s.size());
    std::memcpy(b.data() + at, s.data(), s.size());
    return *this;
  }
  El& link(const Bytes& l) {
    linkages.insert(linkages.end(), l.begin(), l.end());
    return *this;
  }
  /// A 3D graphic element: properties bit 11 and a range.
  El& graphic3d() { return u32(40, 0x800); }
  /// The element bytes: W and the attribute offset filled in.
  Bytes bytes() const {
    // The body and then body-plus-linkages are each padded to an even length, because both sizes
    // are stored in 16-bit words. For example, a 64-byte body with text_linkage(1, "set") (16
    // bytes) gives 40 at offset 4 and 32 at offset 8. Bodies under 12 bytes get neither word.
    Bytes out = b;
    if (out.size() % 2) out.push_back(0);
    const std::size_t body = out.size();
    out.insert(out.end(), linkages.begin(), linkages.end());
    if (out.size() % 2) out.push_back(0);
    if (out.size() >= 12) {
      cfb_test::put_u32(out, 4, static_cast<std::uint32_t>(out.size() / 2));
      cfb_test::put_u32(out, 8, static_cast<std::uint32_t>(body / 2));
    }
    return out;
  }
};

/// A V8 text linkage (id 22226) with an 8-bit text.
inline Bytes text_linkage(std::uint32_t string_id, const std::string& text) {
  // The 12-byte header is followed by the 8-bit text, a zero terminator and even padding. The
  // first byte counts the 16-bit words after the first word: "abc" makes 16 bytes, so l[0] is 7,
  // and an empty text makes 14 bytes, so l[0] is 6. The word at 8 holds the text length without
  // the terminator.
  Bytes l(12, 0);
  for (char c : text) l.push_back(static_cast<std::uint8_t>(c));
  l.push_back(0);
  while (l.size() % 2) l.push_back(0);
  if (l.size() < 12) l.resize(12);
  l[0] = static_cast<std::uint8_t>((l.size() - 2) / 2);
  l[1] = 0x10;
  cfb_test::put_u16(l, 2, 22226);
  cfb_test::put_u32(l, 4, string_id);
  cfb_test::put_u32(l, 8, static_cast<std::uint32_t>(text.size()));
  return l;
}

/// A V8 dependency linkage (id 22224) of 64-bit element ids.
inline Bytes dependency_linkage(std::uint16_t key, const std::vector<std::uint64_t>& values) {
  // Each id is written as eight bytes at the current end after the 12-byte header. One target
  // gives 20 bytes, so the first byte is 9 and the count at offset 10 is 1.
  Bytes l(12, 0);
  for (auto v : values) {
    const std::size_t at = l.size();
    cfb_test::put_u64(l, at, v);
  }
  l[0] = static_cast<std::uint8_t>((l.size() - 2) / 2);
  l[1] = 0x10;
  cfb_test::put_u16(l, 2, 22224);
  cfb_test::put_u16(l, 4, key);
  l[9] = 2;  // 64-bit values from offset 12
  cfb_test::put_u16(l, 10, static_cast<std::uint16_t>(values.size()));
  return l;
}

/// A page stream: four header words, then the zlib body of the records.
inline Bytes page(const std::vector<Bytes>& elements, std::optional<std::uint32_t> declared = std::nullopt,
                  const Bytes& trailing = {}) {
  // Each record is a zero four-byte word followed by the element bytes; `trailing` goes after the
  // last record inside the compressed body. The header's word 0 holds `declared`, which defaults
  // to the real count, and word 12 always holds the real count. This lets a page claim more or
  // fewer records than its body holds.
  Bytes body;
  for (const auto& e : elements) {
    const std::size_t at = body.size();
    cfb_test::put_u32(body, at, 0);
    body.insert(body.end(), e.begin(), e.end());
  }
  body.insert(body.end(), trailing.begin(), trailing.end());
  Bytes out(16, 0);
  cfb_test::put_u32(out, 0, declared.value_or(static_cast<std::uint32_t>(elements.size())));
  cfb_test::put_u32(out, 4, 1);
  cfb_test::put_u32(out, 12, static_cast<std::uint32_t>(elements.size()));
  const Bytes z = deflate(body);
  out.insert(out.end(), z.begin(), z.end());
  return out;
}

struct AuxRec {
  std::uint64_t record_type = 0;
  std::uint64_t group_key = 0;
  Bytes payload;
  std::uint32_t signature = 0xA11B;
};
inline Bytes aux_page(const std::vector<AuxRec>& records) {
  // Each record gets a 28-byte header (signature, payload size, record type, group key, a zero
  // word) followed by its payload. The page's 16-byte header is left all zero.
  Bytes body;
  for (const auto& r : records) {
    const std::size_t at = body.size();
    cfb_test::put_u32(body, at, r.signature);
    cfb_test::put_u32(body, at + 4, static_cast<std::uint32_t>(r.payload.size()));
    cfb_test::put_u64(body, at + 8, r.record_type);
    cfb_test::put_u64(body, at + 16, r.group_key);
    cfb_test::put_u32(body, at + 24, 0);
    body.insert(body.end(), r.payload.begin(), r.payload.end());
  }
  Bytes out(16, 0);
  const Bytes z = deflate(body);
  out.insert(out.end(), z.begin(), z.end());
  return out;
}

// The defaults give a master unit of 1/1, a sub unit of 1/1000, 10000 for uor, a zero origin, a 3D
// model and a 240-byte element.
struct HeaderSpec {
  double master_num = 1, master_den = 1, sub_num = 1, sub_den = 1000;
  double uor = 10000;
  double origin[3] = {0, 0, 0};
  bool is_2d = false;                 ///< bit 0 of the word at 68 clear
  std::uint32_t extra_word_bits = 0;  ///< more bits of the element word
  std::optional<std::string> name;
  std::optional<std::string> master_label, sub_label;
  std::size_t element_bytes = 240;
};

/// The model header element (type 66).
inline Bytes model_header_element(const HeaderSpec& h) {
  // Each group of fields is written only when element_bytes covers its end, so a shorter header
  // drops the later fields: 100 bytes keeps the 2D/3D word at 68 but loses the unit ratios. Each
  // ratio's denominator is stored before its numerator.
  El e(66u | h.extra_word_bits, h.element_bytes);
  if (h.element_bytes >= 72) e.u32(68, h.is_2d ? 0u : 1u);
  if (h.element_bytes >= 112) e.f64(80, h.master_den).f64(88, h.master_num).f64(96, h.sub_den).f64(104, h.sub_num);
  if (h.element_bytes >= 232) e.f64(200, h.origin[0]).f64(208, h.origin[1]).f64(216, h.origin[2]).f64(224, h.uor);
  if (h.name) e.link(text_linkage(1, *h.name));
  if (h.master_label) e.link(text_linkage(19, *h.master_label));
  if (h.sub_label) e.link(text_linkage(20, *h.sub_label));
  return e.bytes();
}

/// The model header stream: zlib of a record of prefix 0 and the element.
inline Bytes model_header_stream(const HeaderSpec& h, const Bytes& extra = {}) {
  // The stream is a single record without any page header: a zero four-byte prefix, the element
  // and any `extra` bytes, all deflated together.
  Bytes rec(4, 0);
  const Bytes el = model_header_element(h);
  rec.insert(rec.end(), el.begin(), el.end());
  rec.insert(rec.end(), extra.begin(), extra.end());
  return deflate(rec);
}

struct IndexEntry {
  std::uint16_t id = 0;
  std::uint16_t number = 0;
  std::uint32_t model_id = 0;  ///< the word at entry offset 4
  std::string name, description;
};
inline Bytes model_index_stream(const std::vector<IndexEntry>& entries) {
  // The 16-byte header holds the marker at 0 and the entry count at 8. Each entry has a 32-byte
  // fixed part followed by its name and description, each char widened to two bytes with a zero
  // high byte. Offset 16 holds the entry length, and 18 and 20 hold the byte lengths of the name
  // and description: name "#0" with no description makes a 36-byte entry.
  Bytes d(16, 0);
  cfb_test::put_u32(d, 0, 0xAA00BA11);
  cfb_test::put_u32(d, 8, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    Bytes name, desc;
    for (char c : e.name) name.push_back(static_cast<std::uint8_t>(c)), name.push_back(0);
    for (char c : e.description) desc.push_back(static_cast<std::uint8_t>(c)), desc.push_back(0);
    const std::size_t at = d.size();
    d.resize(at + 32 + name.size() + desc.size(), 0);
    cfb_test::put_u16(d, at, e.id);
    cfb_test::put_u16(d, at + 2, e.number);
    cfb_test::put_u32(d, at + 4, e.model_id);
    cfb_test::put_u16(d, at + 16, static_cast<std::uint16_t>(32 + name.size() + desc.size()));
    cfb_test::put_u16(d, at + 18, static_cast<std::uint16_t>(name.size()));
    cfb_test::put_u32(d, at + 20, static_cast<std::uint32_t>(desc.size()));
    std::copy(name.begin(), name.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 32));
    std::copy(desc.begin(), desc.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 32 + name.size()));
  }
  return deflate(d);
}

/// A V8 file: "Dgn~H" plus whatever streams the test adds by path.
struct File {
  cfb_test::Builder cfb{9};
  // Every file gets a 68-byte "Dgn~H" stream of 0x01 bytes.
  File() { cfb.stream_at("Dgn~H", Bytes(68, 1)); }
  File& stream(const std::string& path, Bytes data) {
    cfb.stream_at(path, std::move(data));
    return *this;
  }
  // Writes the model header under Dgn-Md/<storage>. Graphic and control elements each become a
  // single page "$1", and that page is written only when its list is non-empty.
  File& model(const std::string& storage, const HeaderSpec& h, const std::vector<Bytes>& graphic = {},
              const std::vector<Bytes>& control = {}) {
    stream("Dgn-Md/" + storage + "/Dgn~Mh", model_header_stream(h));
    if (!graphic.empty()) stream("Dgn-Md/" + storage + "/Dgn^G/$1", page(graphic));
    if (!control.empty()) stream("Dgn-Md/" + storage + "/Dgn^C/$1", page(control));
    return *this;
  }
  File& named(const std::vector<Bytes>& elements) { return stream("Dgn^Nm/$1", page(elements)); }
  Bytes bytes() const { return cfb.build().bytes; }
};

inline Bytes read_file(const std::string& path) {
  // Reads every byte of the file in binary mode, with no text translation.
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

}  // namespace v8_test
