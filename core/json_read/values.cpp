#include "core/json_read/values.h"

#include <limits>
#include <string>
#include <vector>

namespace velmox_core::json {
namespace {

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
// that any depth is safe. A map anywhere refuses every kind.
JsonResult<model::Value> held_value(BufferedContent& root) {
  if (root.kind() == Kind::Map) return std::unexpected(no_variant());
  if (root.kind() != Kind::Sequence) return held_scalar(root);
  struct Frame {
    std::span<BufferedContent> items;
    std::size_t next;
    model::ValueList out;
  };
  std::vector<Frame> stack;
  auto open = [&stack](BufferedContent& seq) {
    Frame f{seq.items(), 0, {}};
    f.out.reserve(cautious_reserve<model::Value>(seq.size()));
    stack.push_back(std::move(f));
  };
  open(root);
  for (;;) {
    Frame& f = stack.back();
    if (f.next == f.items.size()) {
      model::Value done = model::Value::list(std::move(f.out));
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().out.push_back(std::move(done));
      continue;
    }
    BufferedContent& item = f.items[f.next++];
    if (item.kind() == Kind::Map) return std::unexpected(no_variant());
    if (item.kind() == Kind::Sequence) {
      open(item);
    } else {
      f.out.push_back(held_scalar(item));
    }
  }
}

}  // namespace

// ---- values ----

JsonResult<model::Value> JsonRead<model::Value>::read(TextSource src) {
  JsonTextReader& r = *src.reader;
  // Scalars are read straight from the text; they always match a kind, and
  // the text reader gives the same errors as when holding them first.
  switch (r.peek_nonspace()) {
    case 'n':
      r.take();
      if (auto s = r.literal_rest("ull"); !s) return std::unexpected(std::move(s).error());
      return model::Value::null();
    case 't':
    case 'f': {
      auto b = read_bool(src);
      if (!b) return std::unexpected(std::move(b).error());
      return model::Value::boolean(*b);
    }
    case '"': {
      auto s = r.read_string();
      if (!s) return std::unexpected(std::move(s).error());
      return model::Value::text(std::string(*s));
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = r.read_number();
      if (!n) return std::unexpected(std::move(n).error());
      return number_value(*n);
    }
    default:
      break;
  }
  // Arrays and objects are held whole first, so a syntax error anywhere in
  // them wins over the kind test.
  auto held = BufferedContent::read(r);
  if (!held) return std::unexpected(std::move(held).error());
  return held_value(*held);
}

JsonResult<model::Value> JsonRead<model::Value>::read(BufferedSource src) { return held_value(*src.value); }

JsonResult<model::Value> JsonRead<model::Value>::read(TreeSource src) {
  BufferedContent held = BufferedContent::from_tree(*src.value);
  return held_value(held);
}

// ---- property maps ----

JsonResult<model::PropertyMap> JsonRead<model::PropertyMap>::read(TextSource src) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c != '{') return std::unexpected(r.invalid_type_here(kMap));
  model::PropertyMap props;
  auto st = in_container(r, false, [&]() -> JsonStatus {
    for (bool first = true;; first = false) {
      auto has = r.next_key(first);
      if (!has) return std::unexpected(std::move(has).error());
      if (!*has) return {};
      auto key = r.read_string();
      if (!key) return std::unexpected(std::move(key).error());
      // The key's view may live in the scratch buffer: keep it before the value.
      std::string k(*key);
      if (auto s = r.colon(); !s) return s;
      auto v = JsonRead<model::Value>::read(src);
      if (!v) return std::unexpected(std::move(v).error());
      props.set(std::move(k), std::move(*v));
    }
  });
  if (!st) return std::unexpected(std::move(st).error());
  return props;
}

JsonResult<model::PropertyMap> JsonRead<model::PropertyMap>::read(BufferedSource src) {
  BufferedContent& v = *src.value;
  if (v.kind() != Kind::Map) return std::unexpected(JsonReadError::content(msg::invalid_type(v.describe(), kMap)));
  model::PropertyMap props;
  for (auto& m : v.members()) {
    auto value = held_value(m.value);
    if (!value) return std::unexpected(std::move(value).error());
    props.set(m.key.take_text(), std::move(*value));
  }
  return props;
}

JsonResult<model::PropertyMap> JsonRead<model::PropertyMap>::read(TreeSource src) {
  const JsonValue& v = *src.value;
  if (v.kind() != JsonValue::Kind::Object) {
    return std::unexpected(JsonReadError::content(msg::invalid_type(v.describe(), kMap)));
  }
  model::PropertyMap props;
  for (const auto& [key, node] : v.as_object()) {
    auto value = JsonRead<model::Value>::read(TreeSource{&node});
    if (!value) return std::unexpected(std::move(value).error());
    props.set(key, std::move(*value));
  }
  return props;
}

}  // namespace velmox_core::json
