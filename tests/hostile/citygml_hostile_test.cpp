// Crafted CityGML: each input must end with its documented outcome (read,
// or refused with the limit that names what it counts) while the peak of
// the counting heap stays within what the row allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gml/gml.h"
#include "gml/xml/reader.h"
#include "tests/hostile/heap_watch.h"

namespace {

using velmox_hostile::HeapWatch;

constexpr std::int64_t kMiB = 1 << 20;

const std::string kRootOpen =
    "<core:CityModel xmlns:core=\"http://www.opengis.net/citygml/2.0\" xmlns:gml=\"http://www.opengis.net/gml\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:bldg=\"http://www.opengis.net/citygml/building/2.0\">";

std::string city_model(const std::string& inner) { return kRootOpen + inner + "</core:CityModel>"; }

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string nested_elements(std::size_t depth) { return repeat("<a>", depth) + repeat("</a>", depth); }

std::string attributes(std::size_t count) {
  std::string out = "<a";
  for (std::size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"\"";
  return out + "/>";
}

// One polygon whose ring lists `positions` points.
std::string long_ring(std::size_t positions) {
  std::string list = repeat("0 0 0 1 0 0 1 1 0 ", positions / 3);
  return "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>" + list + "0 0 0" +
         "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
}

// `links` surfaces, each referring to the one before it (`head_last`) or
// after it.
std::string xlink_chain(std::size_t links, bool head_last) {
  std::string out;
  for (std::size_t i = 0; i < links; ++i) {
    out += "<gml:MultiSurface gml:id=\"s" + std::to_string(i) + "\"";
    if (head_last && i > 0) out += " xlink:href=\"#s" + std::to_string(i - 1) + "\"";
    if (!head_last && i + 1 < links) out += " xlink:href=\"#s" + std::to_string(i + 1) + "\"";
    out += "/>";
  }
  return out;
}

// `n` elements, each with a gml:id and an attribute of 16 characters: one
// past what a text holds in place, so that each takes room of its own.
std::string long_ids(std::size_t n, bool members) {
  std::string out;
  out.reserve(n * 80);
  char id[24];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(id, sizeof id, "i%015zu", i % 1'000'000'000'000'000);
    const std::string element = std::string("<bldg:Building gml:id=\"") + id + "\" value_of_sixteen=\"" + id + "\"/>";
    out += members ? "<core:cityObjectMember>" + element + "</core:cityObjectMember>" : element;
  }
  return out;
}

std::string over_budget(std::size_t size) {
  return "limit exceeded: more objects than " + std::to_string(size) + " bytes of input can hold";
}

enum class Road { Native, Document };

// What a row may hold at its peak: `times` the input, at least `floor`.
struct Allowed {
  std::int64_t times;
  std::int64_t floor;
};
// The tree's budget: 8 times the input, at least 64 MiB, and the
// reallocation of the list that collects children beside it.
constexpr Allowed kTreeBudget{9, 72 * kMiB};
constexpr Allowed kLittle{0, 4 * kMiB};
// Texts of 16 bytes and more beside small elements: held below 8 times the
// input.
constexpr Allowed kLongTexts{8, 4 * kMiB};
// A ring of two-byte numbers as positions: 24 bytes for each three numbers,
// four times the input, and the tree beside it.
constexpr Allowed kRingOfDoubles{5, 4 * kMiB};

struct Row {
  const char* name;
  std::function<std::string()> make;
  Road road;
  const char* outcome;  ///< the error's display text, "budget" for the tree's budget, "" for a read
  Allowed allowed;
};

TEST(CityGmlHostile, CraftedInputsEndWithTheirOutcomeWithinTheirPeak) {
  const Row rows[] = {
      {"16,147 empty elements (65 KB)", [] { return city_model(repeat("<a/>", 16147)); }, Road::Native, "", {0, 8 * kMiB}},
      {"16,147 empty elements, as a document", [] { return city_model(repeat("<a/>", 16147)); }, Road::Document, "",
       {0, 8 * kMiB}},
      {"8 MiB of empty elements", [] { return city_model(repeat("<a/>", 2 << 20)); }, Road::Native, "budget",
       kTreeBudget},
      // The URI is held once, whatever the number of names that use it.
      {"one long namespace under a short prefix",
       [] { return city_model("<p:a xmlns:p=\"" + std::string(4000, 'u') + "\">" + repeat("<p:b/>", 100000) + "</p:a>"); },
       Road::Native, "", kTreeBudget},
      {"nesting 100,000 deep", [] { return city_model(nested_elements(100000)); }, Road::Native, "limit exceeded: XML depth",
       kLittle},
      {"nesting at the depth cap, repeated", [] { return city_model(repeat(nested_elements(63), 2000)); }, Road::Native, "",
       kTreeBudget},
      {"nesting at the depth cap, repeated beyond the budget", [] { return city_model(repeat(nested_elements(63), 20000)); },
       Road::Native, "budget", kTreeBudget},
      {"257 attributes", [] { return city_model(attributes(257)); }, Road::Native,
       "limit exceeded: XML attributes per element", kLittle},
      {"256 attributes on each of many elements", [] { return city_model(repeat(attributes(256), 2000)); },
       Road::Native, "", kTreeBudget},
      {"text longer than max_string_bytes",
       [] { return city_model("<a>" + std::string((16 << 20) + 1, 'x') + "</a>"); }, Road::Native,
       "limit exceeded: XML text bytes", kLittle},
      {"text split by many references", [] { return city_model("<a>" + repeat("&amp;", 1 << 20) + "</a>"); },
       Road::Native, "", {2, 4 * kMiB}},
      {"many comments", [] { return city_model(repeat("<!---->", 1 << 20)); }, Road::Native, "budget", kTreeBudget},
      {"many namespace declarations",
       [] {
         std::string decls;
         for (int i = 0; i < 255; ++i) decls += " xmlns:p" + std::to_string(i) + "=\"" + std::string(200, 'u') + "\"";
         return city_model(repeat("<a" + decls + "/>", 200));
       },
       Road::Native, "", {3, 8 * kMiB}},
      {"posList of two million numbers", [] { return city_model(long_ring(666666)); }, Road::Native, "", kTreeBudget},
      {"posList of two million numbers, as a document", [] { return city_model(long_ring(666666)); }, Road::Document,
       "", kRingOfDoubles},
      // Validation takes the identifiers in walk order, which visits
      // siblings from the last: a chain whose head comes last is followed
      // to its full length, one whose head comes first is met piece by piece.
      {"100,000 elements of 16-character ids and attribute values",
       [] { return city_model(long_ids(100000, false)); }, Road::Native, "", kLongTexts},
      {"100,000 city objects of 16-character ids, as a document", [] { return city_model(long_ids(100000, true)); },
       Road::Document, "", kLongTexts},
      {"xlink chain of 100,000 surfaces, head last", [] { return city_model(xlink_chain(100000, true)); }, Road::Native,
       "limit exceeded: GML reference depth", kTreeBudget},
      {"xlink chain of 100,000 surfaces, head first", [] { return city_model(xlink_chain(100000, false)); },
       Road::Native, "", kTreeBudget},
      {"xlink chain of 100,000 surfaces, as a document", [] { return city_model(xlink_chain(100000, false)); },
       Road::Document, "limit exceeded: GML mapping depth/work", kTreeBudget},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string input = row.make();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    std::string outcome;
    std::int64_t peak = 0;
    {
      const HeapWatch watch;
      if (row.road == Road::Native) {
        const auto r = velmox_gml::read_native(bytes, {});
        outcome = r ? "" : r.error().display();
      } else {
        const auto r = velmox_gml::read(bytes, {});
        outcome = r ? "" : r.error().display();
      }
      peak = watch.peak_bytes();
    }
    const std::string expected = std::string(row.outcome) == "budget" ? over_budget(input.size()) : row.outcome;
    EXPECT_EQ(outcome, expected);
    const std::int64_t size = static_cast<std::int64_t>(input.size());
    EXPECT_LE(peak, std::max(row.allowed.floor, row.allowed.times * size)) << "input of " << size << " bytes";
  }
}

}  // namespace
