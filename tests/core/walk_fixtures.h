// Small documents built in code for the walker, colour, bbox, text store and
// SVG tests.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/model.h"

namespace walk_fixtures {

using namespace velmox_core::model;

// Builds an entity of the given kind; with no layer given it has none, and its colour is by-layer
// unless one is passed.
inline Entity entity(EntityKind kind, std::optional<std::string> layer = std::nullopt, Color color = Color::by_layer()) {
  Entity e;
  e.kind = std::move(kind);
  e.layer = std::move(layer);
  e.color = color;
  return e;
}

inline Entity point(double x, double y = 0, double z = 0, std::optional<std::string> layer = std::nullopt) {
  return entity(Point{{x, y, z}}, std::move(layer));
}

// An insert that names its block only by string; the name is not checked against any block, so a
// test can point it at a block that does not exist.
inline Entity insert(std::string block, Point3 at = {}, std::optional<std::string> layer = std::nullopt,
                     Color color = Color::by_layer()) {
  Insert ins;
  ins.block = std::move(block);
  ins.position = at;
  return entity(std::move(ins), std::move(layer), color);
}

inline Block block(std::string name, std::vector<Entity> entities = {}) {
  Block b;
  b.name = std::move(name);
  b.entities = std::move(entities);
  return b;
}

// A layer with colour index 7 unless another colour is given, and with its frozen and visible
// flags as Layer leaves them.
inline Layer layer(std::string name, Color color = Color::aci(7)) {
  Layer l;
  l.name = std::move(name);
  l.color = color;
  return l;
}

// A document whose only model, at index 0, is named "Model" and holds the given entities, next to
// the block and layer tables as given; the walker tests always walk model 0.
inline Document doc_with(std::vector<Entity> entities, std::vector<Block> blocks = {},
                         std::vector<Layer> layers = {}) {
  Document d;
  Model m;
  m.name = "Model";
  m.entities = std::move(entities);
  d.models.push_back(std::move(m));
  d.blocks = std::move(blocks);
  d.layers = std::move(layers);
  return d;
}

}  // namespace walk_fixtures
