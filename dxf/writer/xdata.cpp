// Attribute definitions and extended data: DXF data that the model keeps
// only as "dxf.*" properties, written back as it was read.
#include <algorithm>

#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

// Application name for the group name that `xdata` writes when no stored entry already used it.
constexpr std::string_view kGroupApp = "VELMOX_GROUP";

// Where each reader keeps the values of an attribute definition.
struct AttdefKeys {
  // Property keys under which one reader stored each ATTDEF value. An empty key means that reader
  // stores no such value.
  std::string_view tag, prompt, default_value, position, height, style, flags;
};
constexpr AttdefKeys kDxfAttdef{"dxf.attdef.tag",     "dxf.attdef.prompt", "dxf.attdef.default", "dxf.attdef.position",
                                "dxf.attdef.height",  "dxf.attdef.style",  "dxf.attdef.flags"};
// The DWG mapping names no style.
constexpr AttdefKeys kDwgAttdef{"dwg.tag", "dwg.prompt", "dwg.default", "dwg.insertion_point", "dwg.height", "",
                                "dwg.flags"};

}  // namespace

bool Writer::attdef(out::Out& out, const model::Entity& e, const entities::Attr& attr) {
  const auto* u = e.kind.get_if<model::Unknown>();
  // Entities read from DWG as unknown "dwg.ATTDEF" use the DWG keys; everything else uses the DXF
  // keys.
  const AttdefKeys& keys = u != nullptr && u->type_name == "dwg.ATTDEF" ? kDwgAttdef : kDxfAttdef;
  const auto tag = entities::prop_text(e.props, keys.tag);
  // Without a tag nothing is written and the result is false.
  if (!tag) return false;
  // A missing position becomes the origin, and a missing height becomes 2.5.
  const Point3 position = entities::prop_point(e.props, keys.position).value_or(Point3{});
  const double height = entities::prop_f64(e.props, keys.height).value_or(2.5);
  const auto def = entities::prop_text(e.props, keys.default_value);
  // The DWG keys name no style, so no property lookup is made for it.
  const auto style = keys.style.empty() ? std::nullopt : entities::prop_text(e.props, keys.style);
  const auto prompt = entities::prop_text(e.props, keys.prompt);
  const std::int64_t flags = entities::prop_int(e.props, keys.flags).value_or(0);

  (void)head(out, "ATTDEF", attr, "AcDbText");
  entities::thickness(out, attr);
  out.point(10, position);
  out.real(40, height);
  // A missing default value still writes group 1, as empty text.
  out.text(1, def ? std::string_view(*def) : std::string_view());
  // Looked up, never registered: the STYLE table must declare it already.
  if (style) {
    // If the style name is not already registered, group 7 is left out rather than naming an
    // undeclared style.
    if (const std::string* name = style_names.find(*style)) out.text(7, *name);
  }
  if (!r12) out.word(100, "AcDbAttributeDefinition");
  out.text(3, prompt ? std::string_view(*prompt) : std::string_view());
  out.text(2, *tag);
  out.integer(70, flags);
  return true;
}

// Writes each stored xdata application with its items, then the group name under `kGroupApp`
// unless one of the stored applications already used that name.
void Writer::xdata(out::Out& out, const model::PropertyMap& props, const std::string* group) {
  bool group_app_given = false;
  const auto& entries = props.entries();
  // Assumes `entries` is sorted by key. Binary search finds the first key at or after the prefix,
  // and the loop stops at the first key without it.
  auto it = std::lower_bound(entries.begin(), entries.end(), kXdataPrefix,
                             [](const model::PropertyMap::Entry& e, std::string_view k) { return e.first < k; });
  for (; it != entries.end() && it->first.starts_with(kXdataPrefix); ++it) {
    const auto* items = it->second.if_list();
    // An entry that is not a list writes nothing, not even its 1001 name.
    if (items == nullptr) continue;
    const std::string_view app = std::string_view(it->first).substr(kXdataPrefix.size());
    if (app == kGroupApp) group_app_given = true;
    out.text(1001, clean_name(app));
    for (const auto& item : *items) {
      const auto* pair = item.if_list();
      // Each item must be a list whose first element is an integer code and whose second is the
      // value.
      if (pair == nullptr || pair->size() < 2) continue;
      const auto code = (*pair)[0].if_int();
      // Only codes 1000 to 1071 are written. Code 1001 is excluded because it would start another
      // application.
      if (!code || *code < 1000 || *code > 1071 || *code == 1001) continue;
      const auto c = static_cast<std::int32_t>(*code);
      const model::Value& v = (*pair)[1];
      if (c == 1004) {
        if (const auto* b = v.if_bytes()) out.bytes(c, *b);
      } else if (c >= 1010 && c <= 1059) {
        if (const auto i = v.if_int()) {
          out.real(c, static_cast<double>(*i));
        } else if (const auto d = v.if_real()) {
          out.real(c, *d);
        }
      } else if (c >= 1060) {
        if (const auto i = v.if_int()) out.integer(c, *i);
      } else {
        // Codes 1000 to 1003 and 1005 to 1009 are written as the value's text form.
        out.text(c, entities::value_text(v));
      }
    }
  }
  if (group != nullptr && !group_app_given) {
    out.word(1001, kGroupApp);
    out.text(1000, *group);
  }
}

}  // namespace velmox_dxf::writer
