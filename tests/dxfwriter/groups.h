// Test helpers: DXF text taken apart into (code, value) groups.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "dxf/writer.h"

namespace velmox_test {

struct Group {
  int code = 0;
  std::string value;
  friend bool operator==(const Group&, const Group&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Group& g) { return os << g.code << ":" << g.value; }

/// Splits DXF text into groups; every line must end in CR LF.
inline std::vector<Group> parse_groups(std::string_view text) {
  std::vector<Group> out;
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t e = text.find("\r\n", pos);
    if (e == std::string_view::npos) {
      ADD_FAILURE() << "line without CR LF at " << pos;
      break;
    }
    lines.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    Group g;
    g.code = std::stoi(std::string(lines[i]));
    g.value = std::string(lines[i + 1]);
    out.push_back(std::move(g));
  }
  return out;
}

inline std::string write_text(const velmox_core::model::Document& doc, std::uint8_t version,
                              std::vector<velmox_core::model::Warning>* warnings = nullptr) {
  auto r = velmox_dxf::writer::write(doc, version);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  if (warnings != nullptr) *warnings = r->warnings;
  return r->text;
}

/// The groups of one section (from its 0 SECTION to its 0 ENDSEC, both
/// excluded), empty when absent.
inline std::vector<Group> section(const std::vector<Group>& all, std::string_view name) {
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i].code == 0 && all[i].value == "SECTION" && all[i + 1].code == 2 && all[i + 1].value == name) {
      std::vector<Group> out;
      for (std::size_t k = i + 2; k < all.size(); ++k) {
        if (all[k].code == 0 && all[k].value == "ENDSEC") break;
        out.push_back(all[k]);
      }
      return out;
    }
  }
  return {};
}

/// The records of a group list: each starts at a code 0 group.
inline std::vector<std::vector<Group>> records(const std::vector<Group>& groups) {
  std::vector<std::vector<Group>> out;
  for (const auto& g : groups) {
    if (g.code == 0 || out.empty()) out.emplace_back();
    out.back().push_back(g);
  }
  return out;
}

/// The records whose code 0 value is `type`.
inline std::vector<std::vector<Group>> records_of(const std::vector<Group>& groups, std::string_view type) {
  std::vector<std::vector<Group>> out;
  for (auto& r : records(groups)) {
    if (!r.empty() && r[0].code == 0 && r[0].value == type) out.push_back(std::move(r));
  }
  return out;
}

/// The entity records of the ENTITIES section, written in `version`.
inline std::vector<std::vector<Group>> entity_records(const velmox_core::model::Document& doc,
                                                      std::uint8_t version,
                                                      std::vector<velmox_core::model::Warning>* warnings = nullptr) {
  return records(section(parse_groups(write_text(doc, version, warnings)), "ENTITIES"));
}

/// The value of the first group with `code` in `groups`, or "<none>".
inline std::string value_of(const std::vector<Group>& groups, int code) {
  for (const auto& g : groups) {
    if (g.code == code) return g.value;
  }
  return "<none>";
}

inline bool has_code(const std::vector<Group>& groups, int code) {
  for (const auto& g : groups) {
    if (g.code == code) return true;
  }
  return false;
}

/// A one-model document holding `entities`.
inline velmox_core::model::Document doc_with(std::vector<velmox_core::model::Entity> entities) {
  velmox_core::model::Document doc;
  velmox_core::model::Model m;
  m.name = "Model";
  m.entities = std::move(entities);
  doc.models.push_back(std::move(m));
  return doc;
}

inline velmox_core::model::Entity entity(velmox_core::model::EntityKind kind) {
  velmox_core::model::Entity e;
  e.kind = std::move(kind);
  return e;
}

}  // namespace velmox_test
