// Section dispatch, BLOCKS, ENTITIES and the entity list that gathers
// sub-records and counts entities against the object limit.
#include "dxf/reader/common.h"
#include "dxf/reader/state.h"
#include "core/ascii.h"
#include "core/memory.h"

namespace velmox_dxf::reader {
namespace {

using velmox_core::Error;

// Entities read before the ENTITIES section's list is sized for the rest.
constexpr std::size_t kSampleEntities = 1024;
// Entities of the sized list mapped in at a time, ahead of those written.
constexpr std::size_t kPopulateEntities = 8192;

// "*Model_Space" and "*Paper_Space" both have 12 bytes; "$" may stand for "*".
bool space_prefix(std::string_view name, std::string_view rest) {
  return name.size() >= 12 && (name[0] == '*' || name[0] == '$') && velmox_core::ascii::starts_with_nocase(name.substr(1), rest);
}
bool is_entity_terminator(std::string_view t) {
  switch (t.size()) {
    case 3: return t == "EOF";
    case 5: return t == "BLOCK";
    case 6: return t == "ENDSEC" || t == "ENDBLK";
    case 7: return t == "SECTION";
    default: return false;
  }
}

// Only POLYLINE, and INSERT with a non-zero first 66 in its body, own the
// VERTEX / ATTRIB / SEQEND records that follow them.
bool owns_sub_records(const records::Record& r) {
  const std::string_view t = r.type_name;  // compared by length first
  if (t == "POLYLINE") return true;
  if (t != "INSERT") return false;
  const auto follows = records::Group(r.body()).i64(66);
  return follows && *follows != 0;
}

}  // namespace

bool is_model_space(std::string_view name) { return name.size() == 12 && space_prefix(name, "Model_Space"); }

bool is_paper_space(std::string_view name) {
  // The suffix must start on a character boundary.
  return space_prefix(name, "Paper_Space") &&
         (name.size() == 12 || (static_cast<unsigned char>(name[12]) & 0xC0) != 0x80);
}

bool ends_section(const records::Record& r) {
  return r.type_name == "ENDSEC" || r.type_name == "SECTION" || r.type_name == "EOF";
}

velmox_core::Status for_each_in_section(records::RecordReader& reader,
                                        velmox_core::FunctionRef<velmox_core::Status(records::Record&)> visit) {
  for (;;) {
    auto next = reader.next_record();
    if (!next) return std::unexpected(std::move(next).error());
    if (!*next) return {};
    records::Record& r = **next;
    if (ends_section(r)) {
      reader.put_back(std::move(r));
      return {};
    }
    VELMOX_TRY(visit(r));
  }
}

velmox_core::Status State::section(records::RecordReader& reader, const std::string& name,
                                   std::span<const native::Pair> section_pairs) {
  if (name == "HEADER") {
    header(section_pairs);
    return {};
  }
  if (name == "TABLES") return tables(reader);
  if (name == "BLOCKS") return blocks_section(reader);
  if (name == "ENTITIES") return entities_section(reader);
  if (name == "OBJECTS") return objects(reader);
  // Any other section is read and dropped record by record, without the
  // pairs of any record but the one that starts the next section.
  reader.keep_pairs_of([](std::string_view type_name) { return type_name == "SECTION"; });
  auto done = for_each_in_section(reader, [](records::Record&) -> velmox_core::Status { return {}; });
  reader.keep_pairs_of(nullptr);
  return done;
}

velmox_core::Status State::entity_list(records::RecordReader& reader, std::vector<model::Entity>& out,
                                      PlacedRun* run) {
  const velmox_core::Limits& limits = ctx.options.limits;
  const bool owned = run != nullptr && run->place.kind == Place::Kind::EntitiesSection;
  const std::uint64_t start = reader.tokenizer().position();
  std::size_t populated = kSampleEntities;
  // Made once: a fresh list in every turn costs a string instruction.
  std::vector<records::Record> subs;
  for (;;) {
    auto next = reader.next_record();
    if (!next) return std::unexpected(std::move(next).error());
    if (!*next) return {};
    records::Record& record = **next;  // handed back to the reader when done with
    if (is_entity_terminator(record.type_name)) {
      reader.put_back(std::move(record));
      return {};
    }

    subs.clear();
    if (owns_sub_records(record)) {
      for (;;) {
        auto sub = reader.next_record();
        if (!sub) return std::unexpected(std::move(sub).error());
        if (!*sub) break;
        records::Record& s = **sub;
        if (s.type_name == "VERTEX" || s.type_name == "ATTRIB") {
          if (subs.size() >= limits.max_vertices) return std::unexpected(Error::limit("too many sub-records in one entity"));
          subs.push_back(std::move(s));
        } else if (s.type_name == "SEQEND") {
          break;
        } else {
          reader.put_back(std::move(s));
          break;
        }
      }
    }

    ++entity_count;
    if (entity_count > limits.max_objects) {
      return std::unexpected(Error::limit("more than " + std::to_string(limits.max_objects) + " entities"));
    }
    // Each entity record becomes an entity and each sub-record an attribute
    // or a vertex (a position; its bulge and widths are charged once built),
    // however few bytes the record takes.
    std::uint64_t cost = sizeof(model::Entity);
    for (const records::Record& s : subs) {
      cost += s.type_name == "ATTRIB" ? sizeof(model::Attribute) : model::VertexList::kPositionBytes;
    }
    VELMOX_TRY(charge(cost));
    const entities::TypeKind kind = entities::kind_of(record.type_name);
    if (!kind.entity) {
      reader.recycle(std::move(record));
      continue;
    }

    // The ENTITIES section's list: once the first entities show how many
    // bytes an entity takes, it is sized for the rest of the input at that
    // rate, so it is written once and never copied by growing. Capacity
    // never touched costs no memory; it is held to the entities the input
    // may hold all the same.
    if (owned && out.size() == kSampleEntities) {
      const std::uint64_t at = reader.tokenizer().position();
      const std::uint64_t per_entity = std::max<std::uint64_t>((at - start) / kSampleEntities, 1);
      const std::uint64_t rest = input_size > at ? (input_size - at) / per_entity : 0;
      const std::uint64_t most = model_budget.limit() / sizeof(model::Entity);
      const std::uint64_t want = std::min(kSampleEntities + rest + rest / 8, most);
      if (want > out.capacity()) out.reserve(want);
    }
    // The list's room is the read's own: it is mapped in by one call per
    // chunk, ahead of the entities written into it (core/memory.h).
    if (owned && out.size() == populated && out.capacity() > out.size() + kPopulateEntities) {
      populated = out.size() + kPopulateEntities;
      velmox_core::memory::populate(out.data() + out.size(), kPopulateEntities * sizeof(model::Entity));
    }
    // Built where it stays.
    model::Entity& e = out.emplace_back();
    std::optional<std::uint64_t> owner;
    bool paper_space = false;
    VELMOX_TRY(entities::convert_into(ctx, record, kind, subs, e, owner, paper_space));
    if (e.linetype) VELMOX_TRY(charge(sizeof(std::string)));  // as a string of its own (core/model_budget.cpp)
    if (const auto* pl = e.kind.get_if<model::Polyline>(); pl != nullptr && pl->vertices.has_extras()) {
      VELMOX_TRY(charge(pl->vertices.held_bytes() - pl->vertices.size() * model::VertexList::kPositionBytes));
    }
    if (run != nullptr) run->note_last();
    if (owned) {
      const Owner o{owner.value_or(0), owner.has_value(), paper_space};
      if (run->owners.empty() || !(run->owners.back().owner == o)) run->owners.push_back({o, 0});
      ++run->owners.back().count;
    }
    reader.recycle(std::move(record));
  }
}

velmox_core::Status State::entities_section(records::RecordReader& reader) {
  PlacedRun& run = runs.emplace_back();
  VELMOX_TRY(entity_list(reader, run.entities, &run));
  // entity_list stops at any terminator; what follows up to the next
  // SECTION or EOF belongs to no section and is dropped by the driver.
  return {};
}

velmox_core::Status State::blocks_section(records::RecordReader& reader) {
  for (;;) {
    auto next = reader.next_record();
    if (!next) return std::unexpected(std::move(next).error());
    if (!*next) return {};
    records::Record block = std::move(**next);
    if (ends_section(block)) {
      reader.put_back(std::move(block));
      return {};
    }
    if (block.type_name != "BLOCK") continue;  // stray ENDBLK, entities outside a block
    VELMOX_TRY(charge(sizeof(model::Block) + sizeof(PlacedRun) + 2 * sizeof(model::PropertyMap::Entry)));

    const records::Group body(block.body());
    std::string name = body.string(2).value_or(body.string(3).value_or(std::string()));
    const std::int64_t flags = body.i64(70).value_or(0);

    // The entities of model and paper space are placed in models later;
    // those of an ordinary block are its own.
    const bool is_space = is_model_space(name) || is_paper_space(name);
    model::Block b;
    if (is_space) {
      PlacedRun& run = runs.emplace_back();
      run.place = is_model_space(name) ? Place{Place::Kind::ModelSpace, {}}
                                       : Place{Place::Kind::PaperSpace, velmox_core::ascii::lower(name)};
      VELMOX_TRY(entity_list(reader, run.entities, &run));
    } else {
      VELMOX_TRY(entity_list(reader, b.entities, nullptr));
    }
    auto end = reader.next_record();
    if (!end) return std::unexpected(std::move(end).error());
    if (*end && (*end)->type_name != "ENDBLK") reader.put_back(std::move(**end));
    if (is_space) continue;

    b.id = common::handle(body.pairs());
    b.base_point = body.point(10).value_or(model::Point3{});
    b.is_xref = (flags & 4) != 0;
    if (b.is_xref) {
      if (auto path = body.string(1); path && !path->empty()) b.xref_path = std::move(path);
    }
    if (auto d = body.string(4); d && !d->empty()) b.description = std::move(d);
    b.props.set("dxf.block_flags", model::Value::integer(flags));
    if (auto layer = body.string(8)) b.props.set("dxf.layer", model::Value::text(std::move(*layer)));
    common::xdata_props(block, b.props);
    b.name = std::move(name);
    // A full list grows to twice its room, the old room held until the
    // blocks have moved: the new half is charged before it is taken (each
    // block in it is charged again as it comes, which errs on the safe side).
    if (blocks.size() == blocks.capacity()) VELMOX_TRY(charge(blocks.capacity() * sizeof(model::Block)));
    blocks.push_back(std::move(b));
  }
}

}  // namespace velmox_dxf::reader
