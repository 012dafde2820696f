// Which srsName values name a CRS whose first axis is latitude.
#include "gml/crs.h"

#include <gtest/gtest.h>

#include <string_view>

namespace velmox_gml::crs {
namespace {

// Each row pairs an srsName with whether latitude_first must call its first axis latitude. The
// true rows cover the bare EPSG form, URNs with an empty, numbered or missing version, http and
// https URIs, and both compound notations, where only the first component decides.
TEST(CrsTest, LatitudeFirstInEveryFormOfTheName) {
  struct Case {
    std::string_view srs;
    bool latitude_first;
  };
  // The false rows show that the whole name must be an EPSG code: a trailing letter, a fifth
  // digit, lowercase, a sign or a missing version segment each leave it taken as easting first.
  const Case cases[] = {
      {"EPSG:6697", true},
      {"EPSG:4326", true},
      {"EPSG:4258", true},
      {"EPSG:4612", true},
      {"EPSG:6668", true},
      {"urn:ogc:def:crs:EPSG::6697", true},
      {"urn:ogc:def:crs:EPSG:6.12:4326", true},
      {"urn:x-ogc:def:crs:EPSG:4979", true},
      {"urn:ogc:def:crs:EPSG:6697", true},
      {"http://www.opengis.net/def/crs/EPSG/0/6697", true},
      {"https://www.opengis.net/def/crs/EPSG/0/4937", true},
      {"urn:ogc:def:crs,crs:EPSG::6668,crs:EPSG::6695", true},
      {"urn:ogc:def:crs,crs:EPSG:6.12:4258,crs:EPSG:6.12:7837", true},
      {"http://www.opengis.net/def/crs-compound?1=http://www.opengis.net/def/crs/EPSG/0/6668&2="
       "http://www.opengis.net/def/crs/EPSG/0/6695",
       true},
      // Projected CRSs, and compounds whose first part is projected.
      {"EPSG:25832", false},
      {"EPSG:31466", false},
      {"EPSG:23632", false},
      {"http://www.opengis.net/def/crs/EPSG/0/6677", false},
      {"urn:ogc:def:crs,crs:EPSG:6.12:25833,crs:EPSG:6.12:5783", false},
      {"urn:ogc:def:crs,crs:EPSG::25832,crs:EPSG::6697", false},
      {"http://www.opengis.net/def/crs-compound?1=http://www.opengis.net/def/crs/EPSG/0/25832&2="
       "http://www.opengis.net/def/crs/EPSG/0/4326",
       false},
      // Names that are not an EPSG code as a whole: taken as easting first.
      {"", false},
      {"EPSG:", false},
      {"EPSG:6697x", false},
      {"EPSG:66970", false},
      {"epsg:6697", false},
      {"EPSG:-6697", false},
      {"http://www.opengis.net/def/crs/EPSG/6697", false},
      {"urn:adv:crs:ETRS89_UTM32*DE_DHHN92_NH", false},
      {"CRS:84", false},
  };
  for (const Case& c : cases) {
    // The srsName is streamed on failure so that the report names the row that disagreed.
    EXPECT_EQ(latitude_first(c.srs), c.latitude_first) << c.srs;
  }
}

}  // namespace
}  // namespace velmox_gml::crs
