// Small CityGML documents for the gml/ tests, built from text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "gml/native.h"
#include "gml/xml/reader.h"

namespace velmox_gml::testing {

inline const std::string kRootOpen =
    "<core:CityModel xmlns:core=\"http://www.opengis.net/citygml/2.0\" xmlns:gml=\"http://www.opengis.net/gml\" "
    "xmlns:gen=\"http://www.opengis.net/citygml/generics/2.0\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:bldg=\"http://www.opengis.net/citygml/building/2.0\">";

inline std::string model(const std::string& inner) { return kRootOpen + inner + "</core:CityModel>"; }

/// The tree of `model(inner)`; fails the test when it does not parse.
inline native::CityGmlDocument document(const std::string& inner) {
  const std::string text = model(inner);
  auto r = xml::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {});
  EXPECT_TRUE(r) << r.error().display() << "\n" << text;
  if (!r) return {};
  return std::move(*r);
}

/// The first child element of the root.
inline const native::Element& first(const native::CityGmlDocument& doc) {
  for (const auto& e : doc.root.elements()) return e;
  ADD_FAILURE() << "no child element";
  return doc.root;
}

}  // namespace velmox_gml::testing
