#include "dxf/reader/records.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/ascii.h"
#include "core/utf8.h"
#include "core/hex.h"
#include "dxf/scan.h"

namespace velmox_dxf::reader::records {
namespace {

using velmox_core::Error;

constexpr std::size_t kCommentChars = 200;
constexpr std::size_t kKeepScratchPairs = 4096;

// The first `n` Unicode scalar values of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// Whether `s` is printable ASCII without lower-case letters: a type name
// as it stays, with nothing to trim or upper-case.
bool upper_printable(std::string_view s) {
  bool ok = true;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    ok &= u > ' ' && u < 0x7F && !(u >= 'a' && u <= 'z');
  }
  return ok;
}

// Sets `out` to the type name of `v`, reusing the room of `out`.
void type_name_of(const Value& v, std::string& out) {
  const std::string* s = v.text();
  if (s == nullptr) {
    out.clear();
    return;
  }
  // The usual name (LINE, LWPOLYLINE, ...) is copied as it is.
  if (s->size() <= 16 && upper_printable(*s)) {
    // (The room passed to the callback may be more than asked for.)
    out.resize_and_overwrite(s->size(), [s](char* d, std::size_t) {
      native::copy_short(d, s->data(), s->size());
      return s->size();
    });
    return;
  }
  out.assign(velmox_core::utf8::trim_white_space(*s));
  velmox_core::ascii::upper_in_place(out);
}

// The value of each hex digit byte; 16 for the other bytes.
constexpr auto kHexDigit = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int d = velmox_core::hex::value(static_cast<char>(c));
    t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(d < 0 ? 16 : d);
  }
  return t;
}();

// Whether `p` lies in an application block ("102 {NAME" to "102 }"), whose
// groups the limit does not count; `in_app_block` follows the block's edges.
[[gnu::always_inline]] inline bool in_application_block(const Pair& p, bool& in_app_block) {
  const std::string* s = p.value.text();
  if (p.code == 102 && s != nullptr && !s->empty()) {
    if (s->front() == '{') {
      in_app_block = true;
      return true;
    }
    if (in_app_block || s->front() == '}') {
      in_app_block = s->front() != '}';
      return true;
    }
    return false;
  }
  return in_app_block;
}

}  // namespace

std::span<const Pair> Record::body() const {
  if (body_end <= pairs.size()) return {pairs.data(), body_end};
  const auto end = std::find_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.code == 1001 || p.code == 101; });
  return {pairs.data(), static_cast<std::size_t>(end - pairs.begin())};
}

std::optional<std::string> Group::string(std::int32_t c) const {
  const Pair* p = find(c);
  if (p == nullptr || p->value.text() == nullptr) return std::nullopt;
  return *p->value.text();
}

std::vector<const Pair*> Group::all(std::int32_t c) const {
  std::vector<const Pair*> out;
  if (find(c) == nullptr) return out;
  for (const Pair& p : pairs_) {
    if (p.code == c) out.push_back(&p);
  }
  return out;
}

bool parse_handle_to(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text.size() <= 16) {
    // The usual handle: hex digits alone.
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      const std::uint8_t d = kHexDigit[static_cast<unsigned char>(text[i])];
      if (d > 15) break;
      v = (v << 4) | d;
    }
    if (i == text.size()) {
      out = v;
      return true;
    }
  }
  std::string_view t = velmox_core::utf8::trim_white_space(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : t) {
    const int d = velmox_core::hex::value(c);
    if (d < 0) return false;
    if (v > (UINT64_MAX >> 4)) return false;  // a 17th significant digit
    v = (v << 4) | static_cast<unsigned>(d);
  }
  out = v;
  return true;
}

void RecordReader::recycle(Record&& record) {
  if (record.pairs.capacity() > 2 * kKeepScratchPairs) return;
  // The pairs stay, those past the record's too: a later record reads over
  // them, keeping the room of their strings.
  if (record.pairs.capacity() > spare_.capacity()) record.pairs.release_into(spare_);
}

std::uint64_t max_groups_for(std::uint64_t input_len, std::uint32_t max_vertices) {
  const std::uint64_t by_input = input_len / 2 + 16;
  const std::uint64_t by_vertices = std::min<std::uint64_t>(8ULL * max_vertices, 7995904) + 4096;
  return std::min(by_input, by_vertices);
}

std::uint64_t xdata_budget_for(std::uint64_t input_len) { return input_len / 24 + 4096; }

bool RecordReader::pull(Pair& out) {
  if (pending_error_) return false;
  if (tokenizer_.binary() && tokenizer_.next_in_place(out)) return true;
  auto r = tokenizer_.next_into(out);
  if (!r) {
    pending_error_ = std::move(r).error();
    return false;
  }
  return *r;
}

velmox_core::Result<std::optional<Record>> RecordReader::next_record() {
  if (put_back_) return std::exchange(put_back_, std::nullopt);
  if (const std::uint64_t at = tokenizer_.position(); at >= next_release_) {
    done_before_(at - release_lag_);
    next_release_ = at + release_step_;
  }

  if (charged_ != 0) {
    budget_->release(charged_);
    charged_ = 0;
  }

  // Outside a record: comments and stray groups until a code-0 pair.
  // Built where it is returned from: one move of the record on the way out.
  velmox_core::Result<std::optional<Record>> out{std::in_place, std::in_place};
  Record& rec = **out;
  for (;;) {
    const std::uint64_t candidate = tokenizer_.position();
    if (zero_ahead_) {
      zero_ahead_ = false;
    } else if (!pull(outside_)) {
      return std::nullopt;
    }
    if (outside_.code == 999) {
      if (!first_comment_ && outside_.value.text() != nullptr) {
        first_comment_ = first_chars(*outside_.value.text(), kCommentChars);
      }
      continue;
    }
    if (outside_.code != 0) {
      ++stray_groups_;
      continue;
    }
    rec.offset = candidate;
    type_name_of(outside_.value, rec.type_name);
    break;
  }
  if (keep_ != nullptr && !keep_(rec.type_name)) {
    rec.body_end = 0;
    if (auto skipped = skip_pairs(rec); !skipped) return std::unexpected(std::move(skipped).error());
    return out;
  }

  // Inside the record: up to the next code-0 pair. Application blocks
  // (102 "{NAME" ... 102 "}") are dropped; braces do not nest.
  // Pairs are read over the pairs `scratch_` holds from earlier records
  // (the usual ones by the tokenizer in one call); measured: growing each
  // record's own vector made allocation the largest cost of a read. When a
  // recycled list is at hand, or the record is large, the record takes the
  // scratch list whole, with the pairs past its own, and the recycled list
  // becomes the scratch list: no pair is destroyed here and made again for
  // the next record. Otherwise (the record is kept, as sub-records are) it
  // gets one allocation of its exact size.
  auto finish = [&]() {
    if (used_ > kKeepScratchPairs) {
      rec.pairs.adopt(std::move(scratch_), used_);
      scratch_.clear();  // moved from, and empty
    } else if (spare_.capacity() > 0) {
      rec.pairs.adopt(std::move(scratch_), used_);
      scratch_.swap(spare_);  // and the spare list, moved from, is empty
    } else {
      std::vector<Pair> pairs;
      pairs.reserve(used_);
      std::move(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(used_), std::back_inserter(pairs));
      rec.pairs.adopt(std::move(pairs), used_);
    }
    if (rec.body_end > rec.pairs.size()) rec.body_end = rec.pairs.size();
  };
  used_ = 0;
  bool in_app_block = false;
  bool in_xdata = false;
  for (;;) {
    if (!in_app_block && !in_xdata) {
      // The pairs up to the next one that needs a look here, in one call;
      // past `kFreePairs` in steps of as many, each charged as it is held.
      const std::size_t most =
          budget_ == nullptr ? max_groups_ + 1 : std::min<std::size_t>(max_groups_ + 1, used_ + kFreePairs);
      auto run = tokenizer_.read_run(scratch_, used_, most);
      if (!run) {
        pending_error_ = std::move(run).error();
        finish();
        return out;
      }
      if (!*run) {
        finish();
        return out;
      }
    } else {
      Pair& p = used_ < scratch_.size() ? scratch_[used_] : scratch_.emplace_back();
      if (!pull(p)) {
        finish();
        return out;
      }
      ++used_;
    }
    Pair& p = scratch_[used_ - 1];
    if (p.code == 0) {
      outside_ = std::move(p);
      zero_ahead_ = true;
      --used_;
      finish();
      return out;
    }
    if (in_application_block(p, in_app_block)) {
      --used_;
      continue;
    }
    if (used_ > max_groups_) {
      return std::unexpected(Error::limit("record `" + rec.type_name + "` at offset " + std::to_string(rec.offset) +
                                          " has more than " + std::to_string(max_groups_) + " groups"));
    }
    if (used_ > kFreePairs && budget_ != nullptr) {
      const std::uint64_t held = std::uint64_t{used_} * sizeof(Pair);
      if (held > charged_) {
        const auto st = budget_->charge(held - charged_);
        charged_ = held;
        if (!st) return std::unexpected(st.error());
      }
    }
    if (in_xdata) {
      if (xdata_left_ == 0) return std::unexpected(Error::limit("DXF extended data values"));
      --xdata_left_;
    }
    if ((p.code == 1001 || p.code == 101) && rec.body_end == SIZE_MAX) rec.body_end = used_ - 1;
    in_xdata = in_xdata || p.code == 1001;
  }
}

velmox_core::Status RecordReader::skip_pairs(const Record& rec) {
  // As the pairs of a held record are read, over the first `kDropRun` pairs
  // of `scratch_`: `count` is the groups read, application blocks aside.
  std::uint64_t count = 0;
  bool in_app_block = false;
  bool in_xdata = false;
  for (;;) {
    used_ = 0;
    if (!in_app_block && !in_xdata) {
      // No further than the pair that passes the limit.
      const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(max_groups_ + 1 - count, kDropRun));
      auto run = tokenizer_.read_run(scratch_, used_, most);
      if (!run) {
        pending_error_ = std::move(run).error();
        return {};
      }
      if (!*run) return {};
    } else {
      if (scratch_.empty()) scratch_.emplace_back();
      if (!pull(scratch_[0])) return {};
      used_ = 1;
    }
    Pair& p = scratch_[used_ - 1];
    if (p.code == 0) {
      outside_ = std::move(p);
      zero_ahead_ = true;
      used_ = 0;
      return {};
    }
    count += used_;
    used_ = 0;
    if (in_application_block(p, in_app_block)) {
      --count;
      continue;
    }
    if (count > max_groups_) {
      return std::unexpected(Error::limit("record `" + rec.type_name + "` at offset " + std::to_string(rec.offset) +
                                          " has more than " + std::to_string(max_groups_) + " groups"));
    }
    if (in_xdata) {
      if (xdata_left_ == 0) return std::unexpected(Error::limit("DXF extended data values"));
      --xdata_left_;
    }
    in_xdata = in_xdata || p.code == 1001;
  }
}

}  // namespace velmox_dxf::reader::records
