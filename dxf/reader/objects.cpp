// OBJECTS: LAYOUT objects name and order the paper-space models; IMAGEDEF
// objects give image entities their file names. Everything else is dropped.
#include "dxf/reader/common.h"
#include "dxf/reader/state.h"

namespace velmox_dxf::reader {
namespace {

LayoutInfo layout_of(std::span<const native::Pair> body) {
  // The layout part starts at the 100 "AcDbLayout" marker, else it is the body.
  std::span<const native::Pair> part = body;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const std::string* s = body[i].value.text();
    if (body[i].code == 100 && s != nullptr && *s == "AcDbLayout") {
      part = body.subspan(i);
      break;
    }
  }
  const records::Group g(part);
  LayoutInfo info;
  info.name = g.string(1).value_or(std::string());
  info.handle = common::handle(body);
  info.tab_order = g.i64(71).value_or(0);
  // The last 330 of the layout part: the owner comes first, the block record last.
  for (auto it = part.rbegin(); it != part.rend(); ++it) {
    if (it->code != 330) continue;
    if (const std::string* s = it->value.text()) info.block_record = records::parse_handle(*s);
    break;
  }
  return info;
}

// The objects whose pairs are read, and the records that end the section
// (the driver reads the name of the next section from its pairs).
bool object_pairs_kept(std::string_view type_name) {
  return type_name == "LAYOUT" || type_name == "IMAGEDEF" || type_name == "SECTION" || type_name == "ENDSEC" ||
         type_name == "EOF";
}

}  // namespace

velmox_core::Status State::objects(records::RecordReader& reader) {
  // The other objects (dictionaries, extension records, proxy objects) may
  // be made of many tiny groups: they are read without holding them.
  reader.keep_pairs_of(object_pairs_kept);
  auto done = for_each_in_section(reader, [&](records::Record& r) -> velmox_core::Status {
    if (r.type_name == "LAYOUT") {
      // A layout may become a model of its own.
      VELMOX_TRY(charge(sizeof(LayoutInfo) + sizeof(model::Model)));
      layouts.push_back(layout_of(r.body()));
    } else if (r.type_name == "IMAGEDEF") {
      VELMOX_TRY(charge(sizeof(LayoutInfo)));
      const records::Group body(r.body());
      const auto h = common::handle(body.pairs());
      auto file = body.string(1);
      if (h && file) image_defs[*h] = std::move(*file);
    }
    return {};
  });
  reader.keep_pairs_of(nullptr);
  return done;
}

}  // namespace velmox_dxf::reader
