#include "core/jsonform/entities.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/jsonform/raw.h"
#include "core/jsonform/attributes.h"
#include "core/jsonform/geometry.h"
#include "core/jsonform/group.h"
#include "core/jsonform/kinds.h"
#include "core/jsonform/style.h"
#include "core/jsonform/values.h"

namespace velmox_core::json {
namespace {

constexpr Field kEntityFields[] = {{"id", kOpt},
                                   {"layer", kOpt},
                                   {"color"},
                                   {"linetype", kOpt},
                                   {"lineweight"},
                                   {"visible"},
                                   {"kind"},
                                   {"attributes"},
                                   {"props"},
                                   {"raw", Presence::Defaulted}};
constexpr RecordShape kEntity{"struct Entity", kEntityFields};

constexpr Field kGroupFields[] = {{"group_kind"}, {"name", kOpt}, {"origin", kOpt}, {"children"}};
constexpr RecordShape kGroup{"struct variant EntityKind::Group", kGroupFields};

// Group levels being read on the held roads on this thread. They recurse
// once per level (entity, kind, group, children), so the entity list reader
// refuses entities deeper than any document holds. On the text road the
// nesting budget, which the direct way spends as the held way does, stops
// at that depth (core/group_depth.h).
thread_local std::size_t group_depth = 0;

// One more on a counter of this thread while it lives.
class Counted {
 public:
  explicit Counted(std::size_t& n) : n_(n) { ++n_; }
  ~Counted() { --n_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::size_t& n_;
};

// Groups being read straight from the text on this thread. Inside one, a
// part that does not take the writer's shape gives up at once instead of
// being read again the general way: the outermost such group is read again
// the general way as a whole, so the text is passed over at most twice
// however deep groups nest.
thread_local std::size_t direct_groups = 0;
// Child lists inside those groups that counted their length ahead; each
// count passes over the rest of its list, so at most `kMaxCounted` count.
thread_local std::size_t counted_lists = 0;
constexpr std::size_t kMaxCounted = 2;

// Reads an entity into `e`, which is left partly filled on error.
template <class Src>
JsonStatus read_entity_record(Src src, model::Entity& e) {
  return read_record(src, kEntity, [&e](std::size_t field, Src value) -> JsonStatus {
    switch (field) {
      case 0: return read_into(value, e.id);
      case 1: return read_into(value, e.layer);
      case 2: return read_into(value, e.color);
      case 3: return read_into(value, e.linetype);
      case 4: return read_into(value, e.lineweight);
      case 5: return read_into(value, e.visible);
      case 6: return JsonRead<model::EntityKind>::read_in_place(value, e.kind);
      case 7: return read_into(value, e.attributes);
      case 8: return read_into(value, e.props);
      default: return read_into(value, e.raw);
    }
  });
}

// The entity as the writer writes it: its keys in declared order without
// blanks, found as literal text rather than read and looked up; each value
// is read by its own reader, as the general way does. False on any other
// shape or fault, with the reader and `e` in any state.
bool direct_entity(JsonTextReader& r, model::Entity& e) {
  const TextSource src{&r};
  if (r.budget() <= 1 || !r.take_literal(R"({"id":)")) return false;
  (void)r.enter();  // the unit the general way spends on the object
  const bool ok =
      read_into(src, e.id) && r.take_literal(R"(,"layer":)") && read_into(src, e.layer) &&
      r.take_literal(R"(,"color":)") && read_into(src, e.color) && r.take_literal(R"(,"linetype":)") &&
      read_into(src, e.linetype) && r.take_literal(R"(,"lineweight":)") && read_into(src, e.lineweight) &&
      r.take_literal(R"(,"visible":)") && read_into(src, e.visible) && r.take_literal(R"(,"kind":)") &&
      JsonRead<model::EntityKind>::read_in_place(src, e.kind) && r.take_literal(R"(,"attributes":)") &&
      read_into(src, e.attributes) && r.take_literal(R"(,"props":)") && read_into(src, e.props) &&
      (!r.take_literal(R"(,"raw":)") || read_into(src, e.raw)) && r.take_literal("}");
  r.leave();
  return ok;
}

// From text the writer's shape is tried first; anything else, and every
// fault, is read again the general way from where the entity starts, so
// results, messages and positions are the general way's.
template <class Src>
JsonStatus read_entity_into(Src src, model::Entity& e) {
  if constexpr (std::is_same_v<Src, TextSource>) {
    JsonTextReader& r = *src.reader;
    r.peek_nonspace();
    const JsonTextReader::Mark start = r.mark();
    if (direct_entity(r, e)) return {};
    if (kinds::inside_direct_group()) return std::unexpected(kinds::gave_up());
    r.reset(start);
    e = model::Entity{};
  }
  return read_entity_record(src, e);
}

template <class Src>
JsonResult<model::Entity> read_entity(Src src) {
  model::Entity e;
  auto st = read_entity_into(src, e);
  if (!st) return std::unexpected(std::move(st).error());
  return e;
}

// Gives a full entity list more room: four times as much while it is short;
// once it holds 4096 entities, room for the rest of the text at the bytes per
// entity read so far (a tenth more), between four and sixteen times its
// size. One large list then moves once or twice instead of at every
// fourfold step, and short lists (a block's) never reserve far ahead. (The
// new room is not advised onto transparent huge pages: measured on a 227 MB
// text, faulting them in cost three to five times the system time of small
// pages.)
void grow(std::vector<model::Entity>& list, std::size_t text_read, std::size_t text_left) {
  constexpr std::size_t kEstimateFrom = 4096;
  if (list.empty()) {
    list.reserve(16);
    return;
  }
  const std::size_t size = list.size();
  std::size_t room = size * 4;
  if (size >= kEstimateFrom) {
    const std::size_t per_entity = std::max<std::size_t>(1, text_read / size);
    const std::size_t rest = text_left / per_entity;
    room = std::clamp(size + rest + rest / 10, size * 4, size * 16);
  }
  std::vector<model::Entity> bigger;
  bigger.reserve(room);
  for (auto& e : list) bigger.push_back(std::move(e));
  list.swap(bigger);
}

// Room for the children of a group read from text: four times as much while
// the list is short; once it holds 4096 children, the exact count found by
// passing over the rest of the list (while few lists count), else twice as
// much. A group's list is one of many in the text, so the rest of the text
// tells nothing of its length.
void grow_children(std::vector<model::Entity>& list, JsonTextReader& r, std::optional<Counted>& counted) {
  constexpr std::size_t kCountFrom = 4096;
  const std::size_t size = list.size();
  std::size_t room = size == 0 ? 16 : size * (size < kCountFrom ? 4 : 2);
  if (size >= kCountFrom && !counted && counted_lists < kMaxCounted) {
    // The reader stands at the next child: it and the children after it.
    const JsonTextReader::Mark at = r.mark();
    const bool whole = r.skip_value().has_value();
    const std::size_t ahead = whole ? 1 + r.count_elements_ahead() : 1;
    r.reset(at);
    room = size + ahead;
    counted.emplace(counted_lists);
  }
  std::vector<model::Entity> bigger;
  bigger.reserve(room);
  for (auto& e : list) bigger.push_back(std::move(e));
  list.swap(bigger);
}

}  // namespace

namespace kinds {

bool inside_direct_group() { return direct_groups > 0; }

JsonReadError gave_up() { return JsonReadError::content("read again the general way"); }

bool direct_group(JsonTextReader& r, model::Group& g) {
  const Counted direct(direct_groups);
  const TextSource src{&r};
  return r.take_next_key("group_kind") && read_into(src, g.group_kind) && r.take_next_key("name") &&
         read_into(src, g.name) && r.take_next_key("origin") && read_into(src, g.origin) &&
         r.take_next_key("children") && read_into(src, g.children) && r.peek() == '}';
}

JsonStatus read_group(rest::Rest held, model::Group& g) {
  const Counted level(group_depth);
  return rest::read_rest(held, kGroup, [&g](std::size_t field, BufferedSource v) -> JsonStatus {
    switch (field) {
      case 0: return read_into(v, g.group_kind);
      case 1: return read_into(v, g.name);
      case 2: return read_into(v, g.origin);
      default: return read_into(v, g.children);
    }
  });
}

}  // namespace kinds

JsonResult<std::vector<model::Entity>> JsonRead<std::vector<model::Entity>>::read(TextSource src) {
  std::vector<model::Entity> out;
  const std::size_t start = src.reader->position();
  const bool children = kinds::inside_direct_group();
  std::optional<Counted> counted;  // while this list has counted its length
  auto st = read_sequence(src, [&](TextSource el) -> JsonStatus {
    // Read in place: an entity is large, and moving it costs as much as
    // reading its smaller fields.
    if (out.size() == out.capacity()) {
      const std::size_t at = el.reader->position();
      if (children) {
        grow_children(out, *el.reader, counted);
      } else {
        grow(out, at - start, el.reader->text().size() - at);
      }
    }
    return read_entity_into(el, out.emplace_back());
  });
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

template <class Src>
JsonResult<std::vector<model::Entity>> read_held_entities(Src src) {
  std::vector<model::Entity> out;
  out.reserve(cautious_reserve<model::Entity>(held_length(src)));
  auto st = read_sequence(src, [&out](Src el) -> JsonStatus {
    if (group_depth > kMaxDocumentGroupDepth) {
      return std::unexpected(JsonReadError::content(std::string(msg::kRecursionLimit)));
    }
    auto e = read_entity(el);
    if (!e) return std::unexpected(std::move(e).error());
    out.push_back(std::move(*e));
    return {};
  });
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

JsonResult<std::vector<model::Entity>> JsonRead<std::vector<model::Entity>>::read(BufferedSource src) {
  return read_held_entities(src);
}
JsonResult<std::vector<model::Entity>> JsonRead<std::vector<model::Entity>>::read(TreeSource src) {
  return read_held_entities(src);
}

JsonResult<model::Entity> JsonRead<model::Entity>::read(TextSource src) { return read_entity(src); }
JsonResult<model::Entity> JsonRead<model::Entity>::read(BufferedSource src) { return read_entity(src); }
JsonResult<model::Entity> JsonRead<model::Entity>::read(TreeSource src) { return read_entity(src); }

}  // namespace velmox_core::json
