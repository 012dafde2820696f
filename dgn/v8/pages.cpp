// Stream lookup, budgeted reads and inflation, and the page walks.
#include "dgn/v8/pages.h"

#include <algorithm>
#include <string>

#include "core/ascii.h"
#include "core/byte_cursor.h"
#include "dgn/zlib.h"

namespace velmox_dgn::v8 {

using velmox_core::Error;
using velmox_core::Result;

namespace detail {


// The four header words; a word the stream is too short for is 0.
std::array<std::uint32_t, 4> header_words(std::span<const std::uint8_t> raw) {
  std::array<std::uint32_t, 4> h{};
  for (std::size_t i = 0; i < 4; ++i) h[i] = u32_at(raw, i * 4);
  return h;
}

}  // namespace detail

namespace {

// The room kept from one page (inflated, or its stored bytes copied) to
// the next: pages as real files have them take a few hundred KiB; the room
// of a larger one is given back with it.
constexpr std::size_t kPageRoomKept = std::size_t{1} << 20;

// Whether two entry names are equal without letter case, compared from the
// end: names under one storage mostly differ in their last characters
// ("#00001a", "#00001b"; "$1", "$2"), which a lookup among many such
// names then reads first.
bool entry_names_equal(std::string_view a, std::string_view b) noexcept {
  // The lengths are compared first so that the backward loop can index both names at the same
  // position. For "$1" against "$2", the loop returns false on its first comparison.
  if (a.size() != b.size()) return false;
  for (std::size_t i = a.size(); i != 0; --i)
    if (velmox_core::ascii::to_upper(a[i - 1]) != velmox_core::ascii::to_upper(b[i - 1])) return false;
  return true;
}

// The message names the configured maximum, not the amount reached.
Error decompressed_limit(std::uint64_t max) {
  return Error::limit(std::string("decompressed data exceeds ") + std::to_string(max) + " bytes");
}

}  // namespace

// For example, "$+007" gives 7, while "$", "$+" and "$1a" give nullopt.
std::optional<std::uint32_t> page_number(std::string_view name) {
  if (name.empty() || name[0] != '$') return std::nullopt;
  name.remove_prefix(1);
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // The check after each digit keeps v at or below UINT32_MAX before the next multiply, so v *
    // 10 + 9 cannot wrap the 64-bit value. For example, "$4294967296" fails at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The warnings are held by pointer so that `warn_to` can send them to another list later.
Ctx::Ctx(const cfb::CompoundFile& file, ReadBudget& budget, std::vector<velmox_core::model::Warning>& warnings)
    : file_(file), budget_(budget), warnings_(&warnings) {}

Ctx::~Ctx() = default;

void Ctx::warn(std::string code, std::string message) {
  // A replayed page gives its warnings again, so they are dropped here rather than added twice.
  if (replay_) return;
  warnings_->push_back({std::move(code), std::move(message), std::nullopt, std::nullopt});
}

velmox_core::Status Ctx::too_many_objects() const {
  return std::unexpected(
      Error::limit(std::string("more than ") + std::to_string(budget_.limits.max_objects) + " objects"));
}

const std::vector<std::uint32_t>& Ctx::resolve(std::string_view path) const {
  // The storage above the last name is kept from the call before, and the
  // storage above that one as well: a model's pages are looked up a few
  // times each under one storage (".../Dgn^G", ".../Dgn^C", ...), and the
  // model headers one after the other under "Dgn-Md", whose lookup walks
  // every model's name. A walk to "a/b" then on by "c" is the walk to
  // "a/b/c". The lists are kept from call to call, with their room.
  const std::size_t cut = path.rfind('/');
  std::vector<std::uint32_t>& at = resolved_;
  // A path without "/" is looked up among the root's children: `kNoParent` seeds the walk.
  if (cut == std::string_view::npos) {
    at.assign(1, cfb::kNoParent);
  } else {
    const std::string_view above = path.substr(0, cut);
    // Example: after "Dgn-Md/#000001/Dgn^G", a lookup of "Dgn-Md/#000001/Dgn^C" finds its storage
    // path unchanged. It skips this block and walks only "Dgn^C".
    if (!resolved_above_ || *resolved_above_ != above) {
      const std::size_t up = above.rfind('/');
      if (up == std::string_view::npos) {
        resolved_at_.assign(1, cfb::kNoParent);
        walk(resolved_at_, above);
      } else {
        const std::string_view parent = above.substr(0, up);
        if (!resolved_parent_ || *resolved_parent_ != parent) {
          resolved_parent_at_.assign(1, cfb::kNoParent);
          walk(resolved_parent_at_, parent);
          resolved_parent_ = std::string(parent);
        }
        // The parent's entries are copied, then extended by the last name of `above`, so the
        // cached parent list stays as it was.
        resolved_at_ = resolved_parent_at_;
        walk(resolved_at_, above.substr(up + 1));
      }
      resolved_above_ = std::string(above);
    }
    // This copies rather than aliases, so the sort below leaves `resolved_at_` unsorted, as the
    // member comment says.
    at = resolved_at_;
    path.remove_prefix(cut + 1);
  }
  if (!at.empty()) walk(at, path);
  // The sort puts the matches in path-list order. That is the order in which `stream_view` and
  // `inflate_stream` take the first stream.
  std::sort(at.begin(), at.end());
  return at;
}

// Names are compared without letter case, so one name may match several children, and every match
// is kept for the next name.
void Ctx::walk(std::vector<std::uint32_t>& at, std::string_view path) const {
  std::vector<std::uint32_t>& next = walk_next_;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const std::string_view name = path.substr(from, slash == std::string_view::npos ? path.npos : slash - from);
    next.clear();
    for (const std::uint32_t parent : at)
      file_.for_each_child(parent, [&](std::uint32_t i) {
        if (entry_names_equal(file_.entries[file_.paths[i].index].name, name)) next.push_back(i);
      });
    std::swap(at, next);
    // The walk stops early once no entry matches, because no later name can then be found.
    if (slash == std::string_view::npos || at.empty()) break;
    from = slash + 1;
  }
}

Result<std::optional<std::span<const std::uint8_t>>> Ctx::read_view(std::size_t index, std::uint64_t size,
                                                                     std::string_view path) {
  // The size is checked before any bytes are read, so a stream too large for the remaining data
  // budget is never copied.
  if (!replay_ && size > budget_.bytes_left())
    return std::unexpected(Error::limit(std::string(path) + ": stream of " + std::to_string(size) +
                                        " bytes exceeds the remaining data budget"));
  // An empty view means the stream could not be given in place, so its bytes are copied instead.
  std::span<const std::uint8_t> bytes = file_.contiguous_stream(index);
  if (bytes.empty()) {
    auto copy = file_.read_stream(index);
    if (!copy) {
      // A stream that cannot be read is a warning and gives nullopt, not an error, so the read
      // goes on without it.
      warn("dgn.stream_unreadable", std::string(path) + ": " + copy.error().display());
      return std::optional<std::span<const std::uint8_t>>{};
    }
    stream_copy_ = std::move(*copy);
    bytes = stream_copy_;
  }
  if (!replay_) budget_.add_bytes(bytes.size());
  // The check still runs while replaying, against the total counted by the first pass.
  if (budget_.bytes > budget_.limits.max_decompressed_bytes)
    return std::unexpected(decompressed_limit(budget_.limits.max_decompressed_bytes));
  return std::optional(bytes);
}

void Ctx::done_with_stream() noexcept {
  // A copy over 1 MiB gives its room back. A smaller one keeps its capacity for the next stream.
  if (stream_copy_.capacity() > kPageRoomKept)
    std::vector<std::uint8_t>().swap(stream_copy_);
  else
    stream_copy_.clear();
}

Result<std::optional<std::span<const std::uint8_t>>> Ctx::stream_view(std::string_view path) {
  for (const std::uint32_t i : resolve(path)) {
    const auto& p = file_.paths[i];
    // A storage with the same name is passed over, and only the first stream entry in path-list
    // order is read.
    if (p.kind == cfb::EntryKind::Stream) return read_view(p.index, p.size, path);
  }
  return std::optional<std::span<const std::uint8_t>>{};
}

velmox_core::Status Ctx::inflate_to(std::string_view path, std::span<const std::uint8_t> bytes, std::size_t start,
                                    zlib::Buffer& out) {
  // A `start` at or past the end inflates an empty input.
  const auto input = start < bytes.size() ? bytes.subspan(start) : std::span<const std::uint8_t>{};
  // Whichever bound is the tightest says why an overflow is refused.
  const std::uint64_t by_ratio = ratio_limit(input.size());
  const std::uint64_t by_model = model_left();
  const std::uint64_t by_data = replay_ ? UINT64_MAX : budget_.bytes_left();
  // Example: 1000 stored bytes give a ratio limit of max(65536, 256000) = 256000. With 1000000
  // data bytes left and no model budget, the limit is 256000.
  const std::uint64_t limit = std::min({by_data, by_ratio, by_model});
  auto r = inflater_.inflate_or_refuse(input, limit, out);
  // An overflow is counted at the limit, since the inflater stopped there.
  if (!replay_) budget_.add_bytes(r.exceeded ? limit : out.size());
  if (budget_.bytes > budget_.limits.max_decompressed_bytes)
    return std::unexpected(decompressed_limit(budget_.limits.max_decompressed_bytes));
  if (r.exceeded) {
    // One byte past the limit is passed so that the inflation check or the model budget raises its
    // own error. If two bounds tie, the ratio's error comes first.
    if (limit == by_ratio) VELMOX_TRY(velmox_core::check_inflation(path, input.size(), limit + 1, kMaxInflation));
    if (limit == by_model) VELMOX_TRY(budget_.model->charge(limit + 1));
    // This is reached only when neither check above failed, for example when the data budget was
    // the tightest bound.
    return std::unexpected(Error::limit(std::string(path) + ": " + *r.problem));
  }
  // This charge is given back by `drop` or `drop_inflated`.
  if (budget_.model != nullptr) VELMOX_TRY(budget_.model->charge(out.size()));
  // A problem that is not a limit is only a warning, and the partial output is kept.
  if (r.problem) warn("dgn.zlib", std::string(path) + ": " + *r.problem);
  return {};
}

std::uint64_t Ctx::ratio_limit(std::uint64_t stored) {
  constexpr std::uint64_t kAlwaysAllowed = 64 * 1024;
  // Example: 100 stored bytes allow max(65536, 25600) = 65536. The saturating multiply keeps huge
  // sizes from wrapping.
  return std::max<std::uint64_t>(kAlwaysAllowed, velmox_core::sat::mul(stored, kMaxInflation));
}

std::uint64_t Ctx::model_left() const { return budget_.model == nullptr ? UINT64_MAX : budget_.model->remaining(); }

Result<std::vector<std::uint8_t>> Ctx::inflate(std::string_view path, std::span<const std::uint8_t> bytes,
                                               std::size_t start) {
  zlib::Buffer out;
  VELMOX_TRY(inflate_to(path, bytes, start, out));
  // The bytes are copied out of a local buffer, and the model charge for them stays in place.
  return std::vector<std::uint8_t>(out.bytes().begin(), out.bytes().end());
}

Result<std::optional<std::span<const std::uint8_t>>> Ctx::inflate_stream(std::string_view path) {
  for (const std::uint32_t i : resolve(path)) {
    const auto& p = file_.paths[i];
    if (p.kind != cfb::EntryKind::Stream) continue;
    auto view = read_view(p.index, p.size, path);
    if (!view) return std::unexpected(std::move(view).error());
    if (!*view) return std::optional<std::span<const std::uint8_t>>{};
    auto inflated = inflate_to(path, **view, 0, page_room_);
    // The stored copy is dropped before the error is checked, so it is freed on failure too.
    done_with_stream();
    if (!inflated) return std::unexpected(std::move(inflated).error());
    return std::optional(page_room_.bytes());
  }
  return std::optional<std::span<const std::uint8_t>>{};
}

void Ctx::drop_inflated(std::span<const std::uint8_t> inflated) {
  if (budget_.model != nullptr) budget_.model->release(inflated.size());
  // The page room is released only when it grew past 1 MiB, so usual pages reuse it.
  if (page_room_.capacity() > kPageRoomKept) page_room_.release();
}

void Ctx::drop(PageBody& page) {
  if (budget_.model != nullptr) budget_.model->release(page.body.size());
  // The body is emptied so that nothing reads the page room after its charge is released.
  page.body = {};
  if (page_room_.capacity() > kPageRoomKept) page_room_.release();
}

std::size_t Ctx::record_count(const PageBody& page) {
  std::size_t count = 0;
  // This steps through the body as `element_records` does and stops at the first place no record
  // fits.
  for (std::size_t k = 0, len; (len = detail::record_length(page.body, k)) != 0; k += len) ++count;
  return count;
}

std::vector<NumberedStream> Ctx::numbered(std::string_view prefix) const {
  // "Dgn-Md/#01/" and "Dgn-Md/#01" resolve alike.
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;  // number, position
  // Every storage that matches without letter case contributes its numbered streams.
  for (const std::uint32_t storage : resolve(prefix))
    file_.for_each_child(storage, [&](std::uint32_t i) {
      const auto& p = file_.paths[i];
      if (p.kind != cfb::EntryKind::Stream) return;
      // Children whose names are not page numbers, and storages, are skipped.
      if (const auto number = page_number(file_.entries[p.index].name)) found.emplace_back(*number, i);
    });
  // The pairs sort by number, then by position in the path list.
  std::sort(found.begin(), found.end());
  std::vector<NumberedStream> out;
  out.reserve(found.size());
  // A stream's path is its storage's path and its name: the storage's is
  // made once for all its streams.
  std::uint32_t above = cfb::kNoParent;
  std::string above_path;
  for (const auto& [number, i] : found) {
    const auto& p = file_.paths[i];
    // `above_path` is empty only before the first stream, since "/" is added each time it is
    // built. The path is rebuilt only when the parent changes.
    if (p.parent != above || above_path.empty()) {
      above = p.parent;
      above_path = above == cfb::kNoParent ? std::string() : file_.path(file_.paths[above]);
      above_path += '/';
    }
    std::string path;
    const std::string& name = file_.entries[p.index].name;
    // A stream directly under the root gets no leading "/".
    if (above != cfb::kNoParent) {
      path.reserve(above_path.size() + name.size());
      path = above_path;
    }
    path += name;
    out.push_back({number, std::move(path), p.index, p.size});
  }
  return out;
}

std::uint64_t Ctx::declared_records(std::span<const NumberedStream> streams) const {
  // An element record takes at least 16 inflated bytes.
  constexpr std::uint64_t kLeastRecord = 16;
  std::uint64_t total = 0;
  for (const auto& s : streams) {
    const auto head = file_.stream_head(s.index, 4);
    // A stream of 16 bytes or fewer has no body, so its declared count is not taken.
    if (head.size() < 4 || s.size <= 16) continue;
    const std::uint64_t declared = detail::u32_at(head, 0);
    // Example: 116 stored bytes allow at most (100 * 256) / 16 = 1600 records. A declared 5000 is
    // left out entirely, not capped.
    if (declared <= (s.size - 16) * kMaxInflation / kLeastRecord) total += declared;
  }
  return total;
}

std::uint32_t Ctx::declared_count(const NumberedStream& stream) const {
  // A stream head shorter than 4 bytes reads as 0.
  return detail::u32_at(file_.stream_head(stream.index, 4), 0);
}

Result<std::vector<Page>> Ctx::pages(std::string_view prefix) {
  std::vector<Page> out;
  VELMOX_TRY(each_page(prefix, true, [&](PageBody&& body) -> velmox_core::Status {
    Page page;
    page.path = body.stream.path;
    page.number = body.stream.number;
    page.header = body.header;
    auto complete = element_records(body, [&](const RecordView& r) -> velmox_core::Status {
      // Each kept record is charged to the model budget before it is stored, so a full budget
      // fails the walk before the copy is made.
      if (budget_.model != nullptr) VELMOX_TRY(budget_.model->charge(sizeof(RawElement) + r.bytes.size()));
      page.records.push_back({{r.bytes.begin(), r.bytes.end()}, r.offset, r.prefix, r.element_word, r.word_count,
                              r.attribute_offset});
      return {};
    });
    // A limit error from the walk or the charge ends the whole page list.
    if (!complete) return std::unexpected(std::move(complete).error());
    page.complete = *complete;
    // The length is taken before `drop`, which empties the body.
    page.body_length = body.body.size();
    drop(body);
    out.push_back(std::move(page));
    return {};
  }));
  return out;
}

Result<std::vector<AuxPage>> Ctx::aux_pages(std::string_view prefix) {
  std::vector<AuxPage> out;
  // Auxiliary pages pass false, so a short stream gives no "dgn.page_header" warning and an empty
  // body.
  VELMOX_TRY(each_page(prefix, false, [&](PageBody&& body) -> velmox_core::Status {
    AuxPage page;
    page.path = body.stream.path;
    page.number = body.stream.number;
    page.header = body.header;
    auto complete = aux_records(body, [&](const AuxView& r) -> velmox_core::Status {
      if (budget_.model != nullptr) VELMOX_TRY(budget_.model->charge(sizeof(AuxRecord) + r.payload.size()));
      page.records.push_back({{r.payload.begin(), r.payload.end()}, r.offset, r.group_key, r.record_type, r.value});
      return {};
    });
    if (!complete) return std::unexpected(std::move(complete).error());
    page.complete = *complete;
    // The body is dropped inside `take`, as `each_page` requires, before the next page is inflated
    // into the same room.
    drop(body);
    out.push_back(std::move(page));
    return {};
  }));
  return out;
}

}  // namespace velmox_dgn::v8
