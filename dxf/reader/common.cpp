/*
 * Converts scanned DXF groups into model values shared by the readers. The record handle comes
 * from code 5, or from code 105 when code 5 is missing or fails to parse. Group values map to
 * model values by variant, and points map to three-element lists. Extended data is split at each
 * 1001 pair into one "dxf.xdata.{app}" property per application, built through xdata_list and
 * to_value. Linetype names are normalised so that ByLayer means none.
 */
#include "dxf/reader/common.h"
#include "core/ascii.h"

#include <vector>

namespace velmox_dxf::reader::common {
namespace {

namespace model = velmox_core::model;
}  // namespace

std::optional<std::uint64_t> handle(std::span<const native::Pair> pairs) {
  const records::Group g(pairs);
  return handle(g.find(5), g.find(105));
}

std::optional<std::uint64_t> handle(const native::Pair* first_5, const native::Pair* first_105) {
  std::uint64_t h = 0;
  // A code-5 text that fails to parse does not end the lookup; code 105 is tried next.
  if (first_5 != nullptr && first_5->value.text() != nullptr && records::parse_handle_to(*first_5->value.text(), h)) {
    return h;
  }
  if (first_105 != nullptr && first_105->value.text() != nullptr && records::parse_handle_to(*first_105->value.text(), h)) {
    return h;
  }
  return std::nullopt;
}

model::Value to_value(const native::Value& v) {
  switch (v.index()) {
    case native::Value::kStr: return model::Value::text(*v.text());
    case native::Value::kInt: return model::Value::integer(v.int_value());
    case native::Value::kFloat: return model::Value::real(v.real_value());
    case native::Value::kBool: return model::Value::boolean(v.bool_value());
    // Every variant index other than the four above is read as bytes and copied into an owned
    // vector.
    default: {
      const std::span<const std::uint8_t> b = v.bytes_value();
      return model::Value::bytes(std::vector<std::uint8_t>(b.begin(), b.end()));
    }
  }
}

model::Value point_value(const model::Point3& p) {
  return model::Value::list({model::Value::real(p.x), model::Value::real(p.y), model::Value::real(p.z)});
}

namespace {

// The [code, value] lists of one application's extended data.
model::Value xdata_list(std::span<const native::Pair* const> pairs) {
  model::ValueList list;
  list.reserve(pairs.size());
  for (const native::Pair* p : pairs) {
    // Each pair becomes a two-element list, e.g. (1000, "abc") gives [1000, "abc"].
    list.push_back(model::Value::list({model::Value::integer(p->code), to_value(p->value)}));
  }
  return model::Value::list(std::move(list));
}

}  // namespace

void xdata_pairs_to_props(const std::string& app, std::span<const native::Pair* const> pairs,
                          model::PropertyMap& props) {
  props.set(model::PropertyKey::concat("dxf.xdata.", app), xdata_list(pairs));
}

void xdata_props(const records::Record& record, model::PropertyMap& props) {
  // Groups before the first 1001 belong to no application.
  const std::span<const native::Pair> rest = std::span(record.pairs).subspan(record.body().size());
  if (rest.empty()) return;
  // Collected first and merged into the map once (a later block of the
  // same application replaces an earlier one): inserting many keys into the
  // sorted map in file order could take quadratic time.
  std::vector<model::PropertyMap::Entry> by_app;
  std::optional<std::string> app;
  std::vector<const native::Pair*> pairs;
  auto flush = [&] {
    // Before the first 1001, app is empty, so nothing is emitted.
    if (app) by_app.emplace_back(model::PropertyKey::concat("dxf.xdata.", *app), xdata_list(pairs));
  };
  for (const native::Pair& p : rest) {
    if (p.code == 1001) {
      flush();
      // A 1001 pair without text names the application "", giving the key "dxf.xdata.".
      app = p.value.text() != nullptr ? *p.value.text() : std::string();
      pairs.clear();
    } else if (app) {
      // Pointers into record.pairs are stored. Groups after the body but before any 1001 are
      // dropped.
      pairs.push_back(&p);
    }
  }
  // The last application's block is only emitted here, since no 1001 follows it.
  flush();
  props.set_all(std::move(by_app));
}

std::optional<std::string> normalize_linetype(const std::optional<std::string>& name) {
  return normalize_linetype(name ? &*name : nullptr);
}

std::optional<std::string> normalize_linetype(const std::string* name) {
  // None means the linetype is inherited.
  if (name == nullptr || name->empty() || velmox_core::ascii::equals_nocase(*name, "ByLayer")) return std::nullopt;
  if (velmox_core::ascii::equals_nocase(*name, "ByBlock")) return std::string("ByBlock");
  return *name;
}

}  // namespace velmox_dxf::reader::common
