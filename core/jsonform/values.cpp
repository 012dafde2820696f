#include "core/jsonform/values.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/json/scalar.h"

namespace velmox_core::json {
namespace {

// The innermost scope of this thread, or null.
thread_local SharedNameScope* current_name_scope = nullptr;

using Kind = BufferedContent::Kind;

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum Value";
constexpr std::string_view kMap = "a map";

JsonReadError no_variant() { return JsonReadError::content(std::string(kNoVariant)); }

model::Value number_value(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      // An integer while it fits a signed 64-bit integer, a float beyond.
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return model::Value::integer(static_cast<std::int64_t>(n.u));
      }
      return model::Value::real(static_cast<double>(n.u));
    case JsonNumber::Kind::Negative: return model::Value::integer(n.i);
    case JsonNumber::Kind::Float: break;
  }
  return model::Value::real(n.f);
}

// Scalars read from text as property values; a string is copied.
struct ValueScalars {
  static model::Value boolean(bool b) { return model::Value::boolean(b); }
  static model::Value text(std::string_view s, bool /*in_text*/) { return model::Value::text(std::string(s)); }
  static model::Value number(const JsonNumber& n) { return number_value(n); }
};

// A held scalar; `v` must be neither a sequence nor a map.
model::Value held_scalar(BufferedContent& v) {
  switch (v.kind()) {
    case Kind::Bool: return model::Value::boolean(v.bool_value());
    case Kind::Unsigned: return number_value(JsonNumber::of_unsigned(v.unsigned_value()));
    case Kind::Negative: return model::Value::integer(v.negative_value());
    case Kind::Float: return model::Value::real(v.float_value());
    case Kind::Text: return model::Value::text(v.take_text());
    default: return model::Value::null();
  }
}

// The held value as a property value, lists built with an explicit stack so
// that any depth is safe. A map anywhere refuses every kind. Lists of one
// item in one another are made together, as the text reader makes them.
JsonResult<model::Value> held_value(BufferedContent& root) {
  if (root.kind() == Kind::Map) return std::unexpected(no_variant());
  if (root.kind() != Kind::Sequence) return held_scalar(root);
  struct Frame {
    std::span<BufferedContent> items;
    std::size_t next;
    model::ValueList out;
    std::size_t first_depth = 0;  // one-item lists still to wrap its first item in
  };
  // Wraps a frame's first item once a second one comes.
  auto wrap_first = [](Frame& f) {
    if (f.first_depth == 0) [[likely]]
      return;
    f.out[0] = model::Value::nested(std::move(f.out[0]), f.first_depth);
    f.first_depth = 0;
  };
  std::vector<Frame> stack;
  // The items are held already, as many nodes of the same size as a value:
  // each list gets its exact size, with no room left over.
  auto open = [&stack](BufferedContent& seq) {
    Frame f{seq.items(), 0, {}, 0};
    f.out.reserve(seq.size());
    stack.push_back(std::move(f));
  };
  open(root);
  for (;;) {
    Frame& f = stack.back();
    if (f.next == f.items.size()) {
      // A list of one item is one more level around it, made once the
      // levels are known.
      std::size_t depth = 0;
      model::Value done;
      if (f.out.size() == 1) {
        depth = f.first_depth + 1;
        done = std::move(f.out[0]);
      } else {
        done = model::Value::list(std::move(f.out));
      }
      stack.pop_back();
      if (stack.empty()) return model::Value::nested(std::move(done), depth);
      Frame& up = stack.back();
      if (depth != 0 && up.out.empty()) {
        up.first_depth = depth;
      } else {
        wrap_first(up);
        if (depth != 0) done = model::Value::nested(std::move(done), depth);
      }
      up.out.push_back(std::move(done));
      continue;
    }
    BufferedContent& item = f.items[f.next++];
    if (item.kind() == Kind::Map) return std::unexpected(no_variant());
    if (item.kind() == Kind::Sequence) {
      open(item);
    } else {
      wrap_first(f);
      f.out.push_back(held_scalar(item));
    }
  }
}

}  // namespace

// ---- values ----

JsonResult<model::Value> JsonRead<model::Value>::read(TextSource src) {
  // Built straight from the text with an explicit stack. The elements of the
  // open lists wait on one stack and move into a list of exact size when it
  // closes; a list that reaches `kOwnRoomFrom` elements counts the rest
  // ahead and gets its own list of exact size at once, so a long list is
  // neither grown by doubling nor copied when it closes. Counting passes over
  // the rest of the list once more, so at most `kMaxCounted` open lists
  // count: the text is passed over at most that many extra times, however
  // deep long lists nest. The whole value is taken in before a kind is
  // refused, so a syntax or nesting error anywhere in it wins: an object is
  // held (its syntax checked, its levels counted) and dropped, and the
  // refusal comes once the value has ended. A list that closes with one
  // element is not made at once: it is a level of one-item lists still to
  // wrap that element in, and the levels are made together, as one block
  // (model::Value::nested), once the list they are in gets a second element
  // or closes with more, or the value ends.
  constexpr std::size_t kOwnRoomFrom = 4096;
  constexpr std::size_t kMaxCounted = 2;
  struct OpenList {
    std::size_t start;        // where its elements begin on `elements`
    // The size of `elements` at which `grown` is due: its room of its own,
    // or the second element while the first waits to be wrapped.
    std::size_t due;
    model::ValueList own;     // its elements once it has room of its own
    bool has_own = false;
    std::uint32_t first_depth = 0;  // one-item lists still to wrap its first element in
  };
  JsonTextReader& r = *src.reader;
  std::vector<model::Value> elements;  // of the open lists, outermost first
  std::vector<OpenList> lists;
  std::size_t counted = 0;  // open lists with room of their own
  bool refused = false;
  auto fail = [&](JsonReadError e) -> JsonResult<model::Value> {
    for (std::size_t i = 0; i < lists.size(); ++i) r.leave();
    return std::unexpected(std::move(e));
  };
  auto grown = [&](OpenList& list) {
    if (list.first_depth != 0) {
      // A second element: the first is wrapped now.
      elements[list.start] = model::Value::nested(std::move(elements[list.start]), list.first_depth);
      list.first_depth = 0;
      list.due = list.start + kOwnRoomFrom;
      return;
    }
    if (counted == kMaxCounted) return;
    const auto first = elements.begin() + static_cast<std::ptrdiff_t>(list.start);
    list.own.reserve(kOwnRoomFrom + r.count_elements_ahead());
    list.own.assign(std::make_move_iterator(first), std::make_move_iterator(elements.end()));
    elements.erase(first, elements.end());
    list.has_own = true;
    ++counted;
  };
  auto append = [&](model::Value&& v) {
    OpenList& list = lists.back();
    if (list.has_own) {
      list.own.push_back(std::move(v));
      return;
    }
    elements.push_back(std::move(v));
    if (elements.size() >= list.due) [[unlikely]]
      grown(list);
  };
  // The list that ends, and the one-item lists still to wrap it in.
  auto close_list = [&](std::size_t& depth) {
    OpenList& list = lists.back();
    model::Value done;
    depth = 0;
    if (!list.has_own && elements.size() - list.start == 1) {
      // One more level around its one element.
      depth = list.first_depth + 1;
      done = std::move(elements.back());
      elements.pop_back();
    } else if (list.has_own) {
      done = model::Value::list(std::move(list.own));
      --counted;
    } else {
      // Moved into a box of exactly their number.
      done = model::Value::list_moved(std::span(elements).subspan(list.start));
      elements.resize(list.start);
    }
    lists.pop_back();
    return done;
  };
  for (;;) {
    // A value is due.
    model::Value v;
    std::size_t depth = 0;  // one-item lists still to wrap it in
    const int c = r.peek_nonspace();
    switch (c) {
      case '[': {
        if (auto s = r.enter(); !s) return fail(std::move(s).error());
        r.take();
        if (lists.empty()) elements.reserve(16);
        lists.push_back({elements.size(), elements.size() + kOwnRoomFrom, {}, false, 0});
        auto has = r.next_element(true);
        if (!has) return fail(std::move(has).error());
        if (*has) continue;  // the first element is due
        r.take();  // `]`
        r.leave();
        v = close_list(depth);
        break;
      }
      case '{': {
        auto held = BufferedContent::read(r);
        if (!held) return fail(std::move(held).error());
        refused = true;
        break;
      }
      default:
        if (auto s = read_scalar<ValueScalars>(r, c, v); !s) return fail(std::move(s).error());
        break;
    }
    // A value is complete: append it to its list and close the lists that end.
    for (;;) {
      if (lists.empty()) {
        if (refused) return std::unexpected(no_variant());
        return model::Value::nested(std::move(v), depth);
      }
      if (depth != 0) [[unlikely]] {
        // Still to be wrapped in one-item lists: as a list's first element,
        // once a second one comes or the list closes.
        OpenList& list = lists.back();
        if (!list.has_own && elements.size() == list.start) {
          list.first_depth = static_cast<std::uint32_t>(depth);
          list.due = list.start + 2;
        } else {
          v = model::Value::nested(std::move(v), depth);
        }
      }
      append(std::move(v));
      auto has = r.next_element(false);
      if (!has) return fail(std::move(has).error());
      if (*has) break;  // the next element is due
      r.take();  // `]`
      r.leave();
      v = close_list(depth);
    }
  }
}

JsonResult<model::Value> JsonRead<model::Value>::read(BufferedSource src) { return held_value(*src.value); }

JsonResult<model::Value> JsonRead<model::Value>::read(TreeSource src) {
  BufferedContent held = BufferedContent::from_tree(*src.value);
  return held_value(held);
}

// ---- property maps ----

namespace {

// A property map built from keys in the order of the text. Keys in
// ascending order, as the writer puts them, are appended as they come; any
// other key waits and the waiting ones are merged in at once whenever they
// are as many as the map holds (and at the end), so that many keys in a
// crafted order cost a few sorts, not a shift of the map per key, and a key
// repeated many times is held a few times, not once per repeat.
class PropsBuilder {
 public:
  void add(model::PropertyKey key, model::Value value) {
    const auto have = map_.entries();
    if (late_.empty() && (have.empty() || have.back().first < key)) {
      map_.set(std::move(key), std::move(value));
      return;
    }
    late_.emplace_back(std::move(key), std::move(value));
    if (late_.size() >= std::max<std::size_t>(kFewLate, have.size())) {
      map_.set_all(std::move(late_));
      late_.clear();
    }
  }
  model::PropertyMap finish() && {
    if (!late_.empty()) map_.set_all(std::move(late_));
    return std::move(map_);
  }

 private:
  static constexpr std::size_t kFewLate = 64;
  model::PropertyMap map_;
  std::vector<model::PropertyMap::Entry> late_;
};

}  // namespace

JsonResult<model::PropertyMap> JsonRead<model::PropertyMap>::read(TextSource src) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c != '{') return std::unexpected(r.invalid_type_here(kMap));
  PropsBuilder props;
  auto st = in_container(r, false, [&]() -> JsonStatus {
    return each_key(r, [&](std::string_view key) -> JsonStatus {
      // The key's view may live in the scratch buffer: keep it before the value.
      model::PropertyKey k(key);
      if (auto s = r.colon(); !s) return s;
      auto v = JsonRead<model::Value>::read(src);
      if (!v) return std::unexpected(std::move(v).error());
      props.add(std::move(k), std::move(*v));
      return {};
    });
  });
  if (!st) return std::unexpected(std::move(st).error());
  return std::move(props).finish();
}

JsonResult<model::PropertyMap> JsonRead<model::PropertyMap>::read(BufferedSource src) {
  BufferedContent& v = *src.value;
  if (v.kind() != Kind::Map) return std::unexpected(JsonReadError::content(msg::invalid_type(v.describe(), kMap)));
  PropsBuilder props;
  for (auto& m : v.members()) {
    auto value = held_value(m.value);
    if (!value) return std::unexpected(std::move(value).error());
    props.add(m.key.text_value(), std::move(*value));
  }
  return std::move(props).finish();
}

JsonResult<model::PropertyMap> JsonRead<model::PropertyMap>::read(TreeSource src) {
  const JsonValue& v = *src.value;
  if (v.kind() != JsonValue::Kind::Object) {
    return std::unexpected(JsonReadError::content(msg::invalid_type(v.describe(), kMap)));
  }
  PropsBuilder props;
  for (const auto& [key, node] : v.as_object()) {
    auto value = JsonRead<model::Value>::read(TreeSource{&node});
    if (!value) return std::unexpected(std::move(value).error());
    props.add(key, std::move(*value));
  }
  return std::move(props).finish();
}

SharedNameScope::SharedNameScope() : outer_(current_name_scope) { current_name_scope = this; }

SharedNameScope::~SharedNameScope() { current_name_scope = outer_; }

model::SharedName shared_name_of(std::string_view text) {
  if (current_name_scope == nullptr) return model::SharedName(text);
  // Without a budget the cache never fails.
  return *current_name_scope->names_.get(text, nullptr);
}

}  // namespace velmox_core::json
