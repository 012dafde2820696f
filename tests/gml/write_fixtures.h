// Shared helpers of the CityGML writing tests: trees built in memory, the
// corpus files, and errors as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "gml/gml.h"
#include "gml/native.h"

namespace velmox_gml::testing {

namespace ns = native::ns;

/// The whole text written for a document with no city objects.
constexpr std::string_view kEmptyModel =
    R"(<?xml version="1.0" encoding="UTF-8"?><core:CityModel)"
    R"( xmlns:core="http://www.opengis.net/citygml/2.0" xmlns:gml="http://www.opengis.net/gml")"
    R"( xmlns:bldg="http://www.opengis.net/citygml/building/2.0")"
    R"( xmlns:gen="http://www.opengis.net/citygml/generics/2.0")"
    R"( xmlns:grp="http://www.opengis.net/citygml/cityobjectgroup/2.0")"
    R"( xmlns:xlink="http://www.w3.org/1999/xlink"></core:CityModel>)";

inline native::Element el(std::string_view uri, std::string_view qualified) {
  return native::Element::create(uri, qualified);
}

inline native::Node text_node(std::string s) { return native::Node{native::Text{std::move(s)}}; }
inline native::Node comment_node(std::string s) { return native::Node{native::Comment{std::move(s)}}; }

inline std::string as_text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::vector<std::uint8_t> as_bytes(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

template <class T>
std::string outcome(const velmox_core::Result<T>& r) {
  return r ? "<ok>" : r.error().display();
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// The CityGML 2.0 files of the corpus whose XML declares UTF-8, which the
/// reader accepts. Fails (empty list) when the corpus is missing.
inline std::vector<std::filesystem::path> citygml_corpus() {
  const std::filesystem::path root = VELMOX_TESTDATA_DIR;
  std::ifstream manifest(root / "MANIFEST.tsv");
  std::vector<std::filesystem::path> out;
  std::string line;
  while (std::getline(manifest, line)) {
    if (!line.starts_with("citygml/")) continue;
    if (line.find("CityGML ns 2.0; encoding utf-8") == std::string::npos &&
        line.find("CityGML ns 2.0; encoding UTF-8") == std::string::npos) {
      continue;
    }
    out.push_back(root / line.substr(0, line.find('\t')));
  }
  return out;
}

/// Hands the bytes of each file of `citygml_corpus()` to `check(bytes)`
/// under the file's name as trace; a missing corpus fails the test.
template <class F>
void each_corpus_file(F&& check) {
  const auto files = citygml_corpus();
  EXPECT_FALSE(files.empty()) << "corpus missing";
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::vector<std::uint8_t> bytes = read_file(path);
    check(std::span<const std::uint8_t>(bytes));
  }
}

/// `each_corpus_file` with the tree read from the bytes: `check(bytes,
/// tree)`; a file that does not read fails the test. Returns how many read.
template <class F>
std::size_t each_corpus_tree(F&& check) {
  std::size_t read = 0;
  each_corpus_file([&](std::span<const std::uint8_t> bytes) {
    auto tree = read_native(bytes, {});
    ASSERT_TRUE(tree) << outcome(tree);
    ++read;
    check(bytes, *tree);
  });
  return read;
}

}  // namespace velmox_gml::testing

namespace velmox_gml::testing {

/// A CityGML document: the declarations of the six prefixes on the root,
/// then `body`.
inline std::string citygml(std::string_view body) {
  return std::string(R"(<core:CityModel xmlns:core="http://www.opengis.net/citygml/2.0")"
                     R"( xmlns:gml="http://www.opengis.net/gml" xmlns:bldg="http://www.opengis.net/citygml/building/2.0")"
                     R"( xmlns:gen="http://www.opengis.net/citygml/generics/2.0")"
                     R"( xmlns:grp="http://www.opengis.net/citygml/cityobjectgroup/2.0")"
                     R"( xmlns:xlink="http://www.w3.org/1999/xlink">)") +
         std::string(body) + "</core:CityModel>";
}

/// A closed square ring of gml:pos at height z.
inline std::string square_polygon(std::string_view id = "", double z = 0) {
  const std::string zs = std::to_string(static_cast<int>(z));
  std::string out = "<gml:Polygon";
  if (!id.empty()) out += " gml:id=\"" + std::string(id) + "\"";
  out += "><gml:exterior><gml:LinearRing>";
  for (const char* xy : {"0 0", "1 0", "1 1", "0 1", "0 0"}) out += "<gml:pos>" + std::string(xy) + " " + zs + "</gml:pos>";
  out += "</gml:LinearRing></gml:exterior></gml:Polygon>";
  return out;
}

}  // namespace velmox_gml::testing
