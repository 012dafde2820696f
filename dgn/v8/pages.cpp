// Stream lookup, budgeted reads and inflation, and the page walks.
#include "dgn/v8/pages.h"

#include <algorithm>
#include <string>

#include "core/byte_cursor.h"
#include "dgn/zlib.h"

namespace velmox_dgn::v8 {

using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::uint32_t kAuxSignature = 0xA11B;

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t pos) {
  auto v = velmox_core::ByteCursor(b).le_at<std::uint32_t>(pos);
  return v ? *v : 0;
}
std::uint64_t u64_at(std::span<const std::uint8_t> b, std::size_t pos) {
  auto v = velmox_core::ByteCursor(b).le_at<std::uint64_t>(pos);
  return v ? *v : 0;
}

// The four header words; a word the stream is too short for is 0.
std::array<std::uint32_t, 4> header_words(std::span<const std::uint8_t> raw) {
  std::array<std::uint32_t, 4> h{};
  for (std::size_t i = 0; i < 4; ++i) h[i] = u32_at(raw, i * 4);
  return h;
}

Error too_many_objects(std::uint64_t max) {
  return Error::limit(std::string("more than ") + std::to_string(max) + " objects");
}

}  // namespace

std::optional<std::uint32_t> page_number(std::string_view name) {
  if (name.empty() || name[0] != '$') return std::nullopt;
  name.remove_prefix(1);
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

Ctx::Ctx(const cfb::CompoundFile& file, ReadBudget& budget, std::vector<velmox_core::model::Warning>& warnings)
    : file_(file), budget_(budget), warnings_(warnings) {
  for (std::size_t i = 0; i < file.paths.size(); ++i) {
    const auto& p = file.paths[i];
    if (p.kind != cfb::EntryKind::Stream) continue;
    by_path_.try_emplace(cfb::ascii_lower(p.path), i);
    const auto slash = p.path.rfind('/');
    if (slash == std::string::npos) continue;
    const auto number = page_number(std::string_view(p.path).substr(slash + 1));
    if (!number) continue;
    children_[cfb::ascii_lower(std::string_view(p.path).substr(0, slash + 1))].emplace_back(*number, i);
  }
  for (auto& [key, list] : children_) std::sort(list.begin(), list.end());
}

void Ctx::warn(std::string code, std::string message) {
  warnings_.push_back({std::move(code), std::move(message), std::nullopt, std::nullopt});
}

Result<std::optional<std::vector<std::uint8_t>>> Ctx::read_entry(std::size_t index, std::uint64_t size,
                                                                 std::string_view path) {
  if (size > budget_.bytes_left())
    return std::unexpected(Error::limit(std::string(path) + ": stream of " + std::to_string(size) +
                                        " bytes exceeds the remaining data budget"));
  auto bytes = file_.read_stream(index);
  if (!bytes) {
    warn("dgn.stream_unreadable", std::string(path) + ": " + bytes.error().display());
    return std::optional<std::vector<std::uint8_t>>{};
  }
  budget_.add_bytes(bytes->size());
  if (budget_.bytes > budget_.limits.max_decompressed_bytes)
    return std::unexpected(Error::limit(std::string("decompressed data exceeds ") +
                                        std::to_string(budget_.limits.max_decompressed_bytes) + " bytes"));
  return std::optional(std::move(*bytes));
}

Result<std::optional<std::vector<std::uint8_t>>> Ctx::stream(std::string_view path) {
  const auto it = by_path_.find(cfb::ascii_lower(path));
  if (it == by_path_.end()) return std::optional<std::vector<std::uint8_t>>{};
  const auto& p = file_.paths[it->second];
  return read_entry(p.index, p.size, path);
}

Result<std::vector<std::uint8_t>> Ctx::inflate(std::string_view path, std::span<const std::uint8_t> bytes,
                                               std::size_t start) {
  const auto input = start < bytes.size() ? bytes.subspan(start) : std::span<const std::uint8_t>{};
  auto r = zlib::inflate(input, budget_.bytes_left());
  budget_.add_bytes(r.data.size());
  if (budget_.model != nullptr) budget_.model->add_source(r.data.size());
  if (budget_.bytes > budget_.limits.max_decompressed_bytes)
    return std::unexpected(Error::limit(std::string("decompressed data exceeds ") +
                                        std::to_string(budget_.limits.max_decompressed_bytes) + " bytes"));
  if (r.problem) {
    if (r.problem->find("exceeds") != std::string::npos)
      return std::unexpected(Error::limit(std::string(path) + ": " + *r.problem));
    warn("dgn.zlib", std::string(path) + ": " + *r.problem);
  }
  return std::move(r.data);
}

std::vector<NumberedStream> Ctx::numbered(std::string_view prefix) const {
  std::vector<NumberedStream> out;
  const auto it = children_.find(cfb::ascii_lower(prefix));
  if (it == children_.end()) return out;
  out.reserve(it->second.size());
  for (const auto& [number, pos] : it->second) {
    const auto& p = file_.paths[pos];
    out.push_back({number, p.path, p.index, p.size});
  }
  return out;
}

Result<std::vector<Page>> Ctx::pages(std::string_view prefix) {
  std::vector<Page> out;
  for (const auto& child : numbered(prefix)) {
    auto raw = read_entry(child.index, child.size, child.path);
    if (!raw) return std::unexpected(std::move(raw).error());
    if (!*raw) continue;
    const std::span<const std::uint8_t> stream(**raw);
    Page page;
    page.path = child.path;
    page.number = child.number;
    page.header = header_words(stream);
    std::vector<std::uint8_t> body;
    if (stream.size() < 16) {
      warn("dgn.page_header", std::string(child.path) + ": page header truncated");
    } else if (stream.size() > 16) {
      auto inflated = inflate(child.path, stream, 16);
      if (!inflated) return std::unexpected(std::move(inflated).error());
      body = std::move(*inflated);
    }
    raw->reset();  // the stored bytes are no longer needed

    // Records: a 32-bit prefix, then the element of 2W bytes.
    const std::span<const std::uint8_t> b(body);
    const std::size_t n = b.size();
    std::size_t k = 0;
    while (k + 16 <= n) {
      const std::uint32_t w = u32_at(b, k + 8);
      if (w < 6 || static_cast<std::uint64_t>(w) * 2 > n - k - 4) break;
      if (++budget_.objects > budget_.limits.max_objects)
        return std::unexpected(too_many_objects(budget_.limits.max_objects));
      if (budget_.model != nullptr) VELMOX_TRY(budget_.model->charge(sizeof(RawElement) + 2 * std::uint64_t{w}));
      RawElement rec;
      rec.prefix = u32_at(b, k);
      rec.element_word = u32_at(b, k + 4);
      rec.word_count = w;
      rec.attribute_offset = u32_at(b, k + 12);
      rec.offset = k + 4;
      rec.bytes.assign(b.begin() + k + 4, b.begin() + k + 4 + 2 * static_cast<std::size_t>(w));
      page.records.push_back(std::move(rec));
      k += 4 + 2 * static_cast<std::size_t>(w);
    }
    if (k != n)
      warn("dgn.page_records", std::string(child.path) + ": record walk stopped at " + std::to_string(k) + " of " +
                                   std::to_string(n) + " bytes");
    if (page.header[0] != page.records.size())
      warn("dgn.page_count", std::string(child.path) + ": header declares " + std::to_string(page.header[0]) +
                                 " records, found " + std::to_string(page.records.size()));
    page.complete = k == n && page.header[0] == page.records.size();
    page.body_length = n;
    out.push_back(std::move(page));
  }
  return out;
}

Result<std::vector<AuxPage>> Ctx::aux_pages(std::string_view prefix) {
  std::vector<AuxPage> out;
  for (const auto& child : numbered(prefix)) {
    auto raw = read_entry(child.index, child.size, child.path);
    if (!raw) return std::unexpected(std::move(raw).error());
    if (!*raw) continue;
    const std::span<const std::uint8_t> stream(**raw);
    AuxPage page;
    page.path = child.path;
    page.number = child.number;
    page.header = header_words(stream);
    std::vector<std::uint8_t> body;
    if (stream.size() > 16) {
      auto inflated = inflate(child.path, stream, 16);
      if (!inflated) return std::unexpected(std::move(inflated).error());
      body = std::move(*inflated);
    }
    raw->reset();

    const std::span<const std::uint8_t> b(body);
    const std::size_t n = b.size();
    std::size_t k = 0;
    while (k + 28 <= n) {
      if (u32_at(b, k) != kAuxSignature) break;
      const std::uint32_t len = u32_at(b, k + 4);
      if (len > n - k - 28) break;
      if (++budget_.objects > budget_.limits.max_objects)
        return std::unexpected(too_many_objects(budget_.limits.max_objects));
      if (budget_.model != nullptr) VELMOX_TRY(budget_.model->charge(sizeof(AuxRecord) + std::uint64_t{len}));
      AuxRecord rec;
      rec.offset = k;
      rec.record_type = u64_at(b, k + 8);
      rec.group_key = u64_at(b, k + 16);
      rec.value = u32_at(b, k + 24);
      rec.payload.assign(b.begin() + k + 28, b.begin() + k + 28 + len);
      page.records.push_back(std::move(rec));
      k += 28 + static_cast<std::size_t>(len);
    }
    if (k != n)
      warn("dgn.aux_records", std::string(child.path) + ": auxiliary record walk stopped at " + std::to_string(k));
    page.complete = k == n;
    out.push_back(std::move(page));
  }
  return out;
}

}  // namespace velmox_dgn::v8
