// Name collection: every layer, linetype, style, dimension style, block and
// extended-data application the output will use, gathered before anything
// is written so that the tables can declare them all.
#include <algorithm>
#include <unordered_set>

#include "dxf/writer/state.h"
#include "core/ascii.h"
#include "core/utf8.h"

namespace velmox_dxf::writer {
namespace {


// A spelling of the continuous linetype: exactly "continuous" after
// trimming, ignoring ASCII case.
bool is_continuous_spelling(std::string_view name) {
  // Trimming comes first so padded names still match, and the lower-casing only runs when the
  // trimmed name is exactly 10 bytes long.
  const std::string_view t = velmox_core::utf8::trim_white_space(name);
  return t.size() == 10 && velmox_core::ascii::lower(t) == "continuous";
}

}  // namespace

void Writer::gather_apps(const model::PropertyMap& props) {
  const auto& entries = props.entries();
  // The binary search relies on the entries being sorted by key. All keys that start with the
  // prefix then sit together from the first key not below it, so the loop stops at the first key
  // without the prefix.
  auto it = std::lower_bound(entries.begin(), entries.end(), kXdataPrefix,
                             [](const model::PropertyMap::Entry& e, std::string_view k) { return e.first < k; });
  for (; it != entries.end() && it->first.starts_with(kXdataPrefix); ++it) {
    // The rest of the key is the application name, for example "dxf.xdata.ACAD" gives "ACAD".
    // `apps` is a set, so an application that repeats is kept once.
    apps.insert(clean_name(std::string_view(it->first).substr(kXdataPrefix.size())));
  }
}

std::optional<std::string_view> Writer::linetype_name(std::string_view name) {
  if (auto it = linetype_cache_.find(name); it != linetype_cache_.end()) return it->second;
  // Lookup works on the trimmed, lower-cased name. For example, "  ByLayer " becomes "bylayer" and
  // gives none. A name that is blank after trimming also gives none.
  const std::string key = lower(velmox_core::utf8::trim_white_space(name));
  std::optional<std::string_view> result;
  if (key == "continuous") {
    result = default_linetype;
  } else if (key == "bylayer" || key.empty()) {
    result = std::nullopt;
  } else if (key == "byblock") {
    result = std::string_view("ByBlock");
  } else {
    // Other names are registered with their raw spelling, and the view returned is the one `add`
    // hands back.
    result = std::string_view(linetype_names.add(name));
  }
  // The cache is keyed by the raw name and stores every result, none included, so later uses skip
  // the trimming and lower-casing.
  linetype_cache_.emplace(std::string(name), result);
  return result;
}

void Writer::collect_references() {
  // The spelling of the continuous linetype: the document's own, if any.
  std::optional<std::string_view> spelling;
  for (const auto& lt : doc.linetypes) {
    if (is_continuous_spelling(lt.name)) {
      spelling = lt.name;
      break;
    }
  }
  auto from_entities = [&](const std::vector<model::Entity>& list) {
    for (const auto& e : list) {
      if (e.linetype && is_continuous_spelling(*e.linetype)) {
        spelling = *e.linetype;
        // The lambda stops at the first match in a list, and the `!spelling` checks below skip the
        // lists that remain.
        return;
      }
    }
  };
  for (const auto& m : doc.models) {
    if (!spelling) from_entities(m.entities);
  }
  for (const auto& b : doc.blocks) {
    if (!spelling) from_entities(b.entities);
  }
  for (const auto& l : doc.layers) {
    if (!spelling && l.linetype && is_continuous_spelling(*l.linetype)) spelling = *l.linetype;
  }
  // `default_linetype` must be settled here, before the first `linetype_name` call below. That
  // call caches views of it.
  if (spelling) default_linetype = clean_name(*spelling);

  (void)layer_names.add("0");
  for (const auto& l : doc.layers) {
    (void)layer_names.add(l.name);
    if (l.linetype) (void)linetype_name(*l.linetype);
    gather_apps(l.props);
    // Outside R12, a non-empty layer description needs its extended-data application to be
    // registered.
    if (!r12 && l.description && !l.description->empty()) apps.insert(std::string(kLayerStandardApp));
  }
  for (const auto& lt : doc.linetypes) (void)linetype_name(lt.name);
  (void)style_names.add("Standard");
  for (const auto& s : doc.text_styles) (void)style_names.add(s.name);
  (void)dimstyle_names.add("Standard");
  for (const auto& b : doc.blocks) {
    const std::string key = lower(clean_name(b.name));
    // Model and paper space blocks are compared after cleaning and lower-casing. They are left out
    // of the block names, so "*Paper_Space0" is skipped too.
    if (key == "*model_space" || key.starts_with("*paper_space")) continue;
    (void)block_names.add(b.name);
  }

  // The table references are gathered here, in the one pass over the
  // entities, per part (models, blocks) and put in table order below.
  TableRefs part_refs[2];  // models, blocks
  // One set per part removes repeated layers within that part. Linetypes and styles are recorded
  // again at each use.
  std::unordered_set<std::string_view, TextHash> layers_seen[2];
  std::size_t part = 0;
  auto visit = [&](const model::Entity& e) {
    entity_bytes += estimated_bytes(e);
    TableRefs& refs = part_refs[part];
    if (e.linetype) refs.linetypes.push_back(*e.linetype);
    // An entity with no layer counts as layer "0".
    const std::string_view layer = e.layer ? std::string_view(*e.layer) : std::string_view("0");
    if (layers_seen[part].insert(layer).second) refs.layers.push_back(layer);
    if (const auto* t = e.kind.get_if<model::Text>(); t != nullptr && t->style) {
      // The style is held as a pointer into the entity's own string, so it stays valid only as
      // long as the document does.
      refs.styles.push_back(&*t->style);
    } else if (const auto* m = e.kind.get_if<model::MText>(); m != nullptr && m->style) {
      refs.styles.push_back(&*m->style);
    }
    (void)layer_names.add(e.layer ? std::string_view(*e.layer) : std::string_view("0"));
    if (e.linetype) (void)linetype_name(*e.linetype);
    if (!e.props.empty()) gather_apps(e.props);
    if (const auto* t = e.kind.get_if<model::Text>()) {
      if (t->style && !velmox_core::utf8::trim_white_space(*t->style).empty()) (void)style_names.add(*t->style);
    } else if (const auto* m = e.kind.get_if<model::MText>()) {
      if (m->style && !velmox_core::utf8::trim_white_space(*m->style).empty()) (void)style_names.add(*m->style);
    } else if (const auto* d = e.kind.get_if<model::Dimension>()) {
      if (d->style && !velmox_core::utf8::trim_white_space(*d->style).empty()) (void)dimstyle_names.add(*d->style);
    } else if (!r12 && e.kind.get_if<model::Leader>() != nullptr) {  // R12 leaders are polylines
      if (const auto style = entities::leader_style(e.props)) (void)dimstyle_names.add(*style);
    } else if (const auto* g = e.kind.get_if<model::Group>()) {
      if (g->name) apps.insert("VELMOX_GROUP");
    }
  };
  // `part` picks where `visit` records references: 0 while walking the models, 1 for the blocks.
  for (const auto& m : doc.models) walk(m.entities, visit, 0);
  part = 1;
  for (const auto& b : doc.blocks) walk(b.entities, visit, 0);
  for (const auto& b : doc.blocks) gather_apps(b.props);

  // Blocks first, then models: a layer first used in a block counts there.
  TableRefs& models = part_refs[0];
  TableRefs& blocks = part_refs[1];
  // Block references come first. A model layer already seen in a block is dropped, so a layer "A"
  // used in both keeps only its place among the blocks. Linetypes and styles from both parts are
  // all appended.
  table_refs = std::move(blocks);
  table_refs.linetypes.insert(table_refs.linetypes.end(), models.linetypes.begin(), models.linetypes.end());
  table_refs.styles.insert(table_refs.styles.end(), models.styles.begin(), models.styles.end());
  for (const std::string_view layer : models.layers) {
    if (!layers_seen[1].contains(layer)) table_refs.layers.push_back(layer);
  }
}

}  // namespace velmox_dxf::writer
