#include "gml/crs.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

namespace velmox_gml::crs {
namespace {

// Geographic CRSs (2D and 3D) and compound CRSs on a geographic base whose
// first axis is latitude, sorted.
constexpr std::uint32_t kLatitudeFirst[] = {
    4019,  // Unknown datum based upon the GRS 1980 ellipsoid
    4167,  // NZGD2000
    4230,  // ED50
    4258,  // ETRS89
    4267,  // NAD27
    4269,  // NAD83
    4275,  // NTF
    4277,  // OSGB36
    4283,  // GDA94
    4301,  // Tokyo
    4314,  // DHDN
    4326,  // WGS 84
    4490,  // CGCS2000
    4612,  // JGD2000
    4617,  // NAD83(CSRS)
    4619,  // SWEREF99
    4674,  // SIRGAS 2000
    4937,  // ETRS89 3D
    4959,  // NZGD2000 3D
    4979,  // WGS 84 3D
    6667,  // JGD2011 3D
    6668,  // JGD2011
    6697,  // JGD2011 + JGD2011 (vertical) height
    7843,  // GDA2020 3D
    7844,  // GDA2020
};

constexpr std::string_view kUrnPrefixes[] = {"urn:ogc:def:crs:EPSG:", "urn:x-ogc:def:crs:EPSG:"};
constexpr std::string_view kUrnCompound[] = {"urn:ogc:def:crs,crs:EPSG:", "urn:x-ogc:def:crs,crs:EPSG:"};
constexpr std::string_view kHttpPrefixes[] = {"http://www.opengis.net/def/crs/EPSG/",
                                              "https://www.opengis.net/def/crs/EPSG/"};
constexpr std::string_view kHttpCompound[] = {"http://www.opengis.net/def/crs-compound?1=",
                                              "https://www.opengis.net/def/crs-compound?1="};

bool strip(std::string_view& s, std::string_view prefix) noexcept {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

template <std::size_t N>
bool strip_any(std::string_view& s, const std::string_view (&prefixes)[N]) noexcept {
  return std::any_of(std::begin(prefixes), std::end(prefixes), [&](std::string_view p) { return strip(s, p); });
}

bool whole_number(std::string_view s, std::uint32_t& code) noexcept {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), code);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// `s` begins with "{version}/{code}"; the code ends at '&' or the end.
bool code_after_version(std::string_view s, std::uint32_t& code) noexcept {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  s.remove_prefix(slash + 1);
  return whole_number(s.substr(0, std::min(s.find('&'), s.size())), code);
}

// `s` begins with "{code}" or "{version}:{code}" (the version may be
// empty); the code ends at ',' or the end.
bool urn_code(std::string_view s, std::uint32_t& code) noexcept {
  s = s.substr(0, std::min(s.find(','), s.size()));
  if (const auto colon = s.find(':'); colon != std::string_view::npos) s.remove_prefix(colon + 1);
  return whole_number(s, code);
}

}  // namespace

bool latitude_first(std::string_view s) noexcept {
  std::uint32_t code = 0;
  bool found = false;
  if (strip(s, "EPSG:")) {
    found = whole_number(s, code);
  } else if (strip_any(s, kUrnCompound) || strip_any(s, kUrnPrefixes)) {
    found = urn_code(s, code);
  } else {
    strip_any(s, kHttpCompound);  // then the first component decides
    found = strip_any(s, kHttpPrefixes) && code_after_version(s, code);
  }
  return found && std::binary_search(std::begin(kLatitudeFirst), std::end(kLatitudeFirst), code);
}

}  // namespace velmox_gml::crs
