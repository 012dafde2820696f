/*
 * Turns a model document into DXF text in a caller's store. Writer::run first picks the model
 * space and the paper-space layouts, reserves fixed handles, and accepts document blocks. It then
 * writes ENTITIES straight into a reserved room and each other section into its own buffer. Last,
 * it moves ENTITIES up and copies HEADER, CLASSES, TABLES and BLOCKS in front of it, with OBJECTS
 * and EOF behind. write_to rejects unknown versions and returns the size, an ASCII flag and the
 * warnings; write does the same into a heap store and copies the bytes into a string. Handles come
 * from one counter, so the order of take_handle calls fixes every handle value.
 */
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "dxf/writer.h"
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

// Indexed by version number; version 0 is the R12 form, which the constructor also treats as r12.
constexpr std::string_view kAcadVer[kVersionCount] = {"AC1009", "AC1015", "AC1018", "AC1021",
                                                      "AC1024", "AC1027", "AC1032"};

// Shared by spaces without a model, so every Space's entities pointer can be dereferenced.
const std::vector<model::Entity> kNoEntities;

}  // namespace

// Gives a rough byte cost: 300 per entity plus a per-item charge for kinds with lists, and more
// for attributes and properties; e.g. a polyline with 10 vertices, 2 attributes and no properties
// gives 300 + 1000 + 360 = 1660.
std::size_t estimated_bytes(const model::Entity& e) {
  std::size_t n = 300;
  e.kind.visit([&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, model::Polyline>) {
          n += 100 * k.vertices.size();
        } else if constexpr (std::is_same_v<T, model::Spline>) {
          n += 80 * (k.control_points.size() + k.fit_points.size()) + 24 * k.knots.size();
        } else if constexpr (std::is_same_v<T, model::Text>) {
          n += k.value.size();
        } else if constexpr (std::is_same_v<T, model::MText>) {
          n += k.value.size() + k.plain.size();
        } else if constexpr (std::is_same_v<T, model::Hatch>) {
          for (const auto& l : k.loops) n += 120 * l.edges.size();
        } else if constexpr (std::is_same_v<T, model::Polygon>) {
          n += 60 * k.exterior.size();
          for (const auto& r : k.interiors) n += 60 * r.size();
        } else if constexpr (std::is_same_v<T, model::Mesh>) {
          n += 140 * (k.vertices.size() + k.faces.size());
        } else if constexpr (std::is_same_v<T, model::Leader>) {
          n += 80 * k.vertices.size();
        }
      });
  return n + 180 * e.attributes.size() + 40 * e.props.size();
}

// An out-of-range version falls back to index 6, the last entry, so the lookup cannot read past
// the table.
std::string_view acad_version(std::uint8_t version) { return kAcadVer[version < kVersionCount ? version : 6]; }

// Version 0 means R12 (upper-case default linetype, no handles); 2 and up allows true colour
// (group 420); 3 and up writes UTF-8 text.
Writer::Writer(const model::Document& d, std::uint8_t v)
    : default_linetype(v == 0 ? "CONTINUOUS" : "Continuous"),
      doc(d),
      r12(v == 0),
      r2004(v >= 2),
      utf8(v >= 3),
      version(v) {}

// Warnings only accumulate here; write_to hands them to the caller along with the output.
void Writer::warn(std::string code, std::string message) {
  model::Warning w;
  w.code = std::move(code);
  w.message = std::move(message);
  warnings.push_back(std::move(w));
}

// In R12 every call returns 0 and the counter does not advance, so callers may take handles
// without checking the version.
std::uint64_t Writer::take_handle() {
  if (r12) return 0;
  return next_handle++;
}

Writer::Stored Writer::run(velmox_core::TextStore& store) {
  collect_references();

  // Spaces: the first model of kind "model" is model space; every other
  // model becomes a paper-space layout, in document order.
  std::optional<std::size_t> model_index;
  for (std::size_t i = 0; i < doc.models.size(); ++i) {
    if (doc.models[i].kind == model::ModelKind::Model) {
      model_index = i;
      break;
    }
  }
  model_space.layout_name = "Model";
  model_space.block_name = "*Model_Space";
  model_space.entities = model_index ? &doc.models[*model_index].entities : &kNoEntities;
  // "model" is claimed first, so no paper layout can be given that name.
  UniqueNames layout_names;
  (void)layout_names.make("model");
  for (std::size_t i = 0; i < doc.models.size(); ++i) {
    if (model_index && i == *model_index) continue;
    Space s;
    s.layout_name = layout_names.make(clean_name(doc.models[i].name));
    s.entities = &doc.models[i].entities;
    paper_spaces.push_back(std::move(s));
  }
  // At least one paper space always exists; with no other models it is an empty Layout1.
  if (paper_spaces.empty()) {
    Space s;
    s.layout_name = "Layout1";
    s.entities = &kNoEntities;
    paper_spaces.push_back(std::move(s));
  }
  // The first layout gets *Paper_Space, later ones are numbered from 0; e.g. three layouts give
  // *Paper_Space, *Paper_Space0, *Paper_Space1.
  for (std::size_t i = 0; i < paper_spaces.size(); ++i) {
    paper_spaces[i].block_name = i == 0 ? "*Paper_Space" : "*Paper_Space" + std::to_string(i - 1);
  }

  // Fixed handles, reserved before anything is written.
  if (!r12) {
    model_space.record = take_handle();
    model_space.layout = take_handle();
    for (auto& s : paper_spaces) {
      s.record = take_handle();
      s.layout = take_handle();
    }
    root_dict = take_handle();
    group_dict = take_handle();
    layout_dict = take_handle();
    placeholder = take_handle();
  }

  // Document blocks: the first definition of each registered name.
  std::unordered_set<std::string> accepted;
  // Blocks are compared lower-cased, so names that differ only in case count as duplicates; each
  // accepted block takes its record handle in document order.
  for (const auto& b : doc.blocks) {
    const std::string* name = block_names.find(b.name);
    if (name == nullptr) continue;  // a space block name: never written
    if (!accepted.insert(lower(*name)).second) {
      warn("dxf.write.duplicate_block", "block " + *name + " defined twice; the first definition is kept");
      continue;
    }
    BlockEntry entry;
    entry.name = *name;
    entry.record = take_handle();
    entry.block = &b;
    block_entries.push_back(std::move(entry));
  }

  // ENTITIES is usually most of the file: it is written straight into the
  // block that becomes the result, and the other sections are put around it
  // at the end.
  velmox_core::TextRoom room(store, (std::size_t{1} << 16) + entity_bytes);
  out::Out ents(utf8, room, 0);
  ents.word(0, "SECTION");
  ents.word(2, "ENTITIES");
  // Hints memory four entities ahead of the one being written.
  for (std::size_t i = 0; i < model_space.entities->size(); ++i) {
    prefetch(*model_space.entities, i + 4);
    write_entity(ents, (*model_space.entities)[i], model_space.record, false, nullptr, 0);
  }
  for (std::size_t i = 0; i < paper_spaces.size(); ++i) {
    if (i != 0 && !r12) continue;  // later layouts keep their entities in their blocks
    // Entities written here carry paper_space = true, so head adds group 67.
    for (const auto& e : *paper_spaces[i].entities) write_entity(ents, e, paper_spaces[i].record, true, nullptr, 0);
  }
  ents.word(0, "ENDSEC");

  // The remaining sections are written only after the entity writers have added layer names and
  // image uses and taken their handles.
  out::Out blocks(utf8);
  write_blocks(blocks);

  const out::Out tables = write_tables(model_space.record, model_space.layout);

  out::Out objects(utf8);
  if (!r12) write_objects(objects);

  out::Out header(utf8);
  write_header(header);

  out::Out classes(utf8);
  if (!r12) write_classes(classes);

  // The sections in file order: ENTITIES moves up behind the sections
  // before it (one move within the block, whose pages are in memory
  // already), they and OBJECTS are copied in around it.
  static constexpr std::string_view kEof = "  0\r\nEOF\r\n";
  const out::Out* before[] = {&header, &classes, &tables, &blocks};
  std::size_t front = 0;
  for (const out::Out* o : before) front += o->size();
  const std::size_t entities_size = ents.size();
  // The reservation asks only for growth beyond the bytes ENTITIES already fills; the guard keeps
  // that subtraction from wrapping.
  const std::size_t total = front + entities_size + objects.size() + kEof.size();
  (void)room.reserve(entities_size, total > entities_size ? total - entities_size : 0);
  char* data = room.data();
  // memmove, not memcpy: ENTITIES and its new place overlap whenever front is smaller than its
  // size.
  std::memmove(data + front, data, entities_size);
  char* p = data;
  // The result is ASCII only if every section buffer is.
  bool ascii = ents.ascii() && objects.ascii();
  for (const out::Out* o : before) {
    const std::string_view v = o->view();
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p += v.size();
    ascii = ascii && o->ascii();
  }
  p += entities_size;
  const std::string_view rest = objects.view();
  if (!rest.empty()) std::memcpy(p, rest.data(), rest.size());
  p += rest.size();
  std::memcpy(p, kEof.data(), kEof.size());
  return {total, ascii};
}

// Nothing is written for an unknown version; the error names the rejected number.
velmox_core::Result<Stored> write_to(const model::Document& doc, std::uint8_t version, velmox_core::TextStore& store) {
  if (version >= kVersionCount) {
    return std::unexpected(velmox_core::Error::unsupported("DXF version number " + std::to_string(version)));
  }
  Writer w(doc, version);
  const Writer::Stored r = w.run(store);
  return Stored{r.size, r.ascii, std::move(w.warnings)};
}

velmox_core::Result<Written> write(const model::Document& doc, std::uint8_t version) {
  velmox_core::HeapTextStore heap;
  auto r = write_to(doc, version, heap);
  if (!r) return std::unexpected(std::move(r).error());
  // Only the first r->size bytes of the heap store belong to the result.
  return Written{std::string(heap.data(), r->size), std::move(r->warnings)};
}

}  // namespace velmox_dxf::writer
