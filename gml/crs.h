// Axis order of the coordinate reference systems named by srsName.
//
// Geographic CRSs of the EPSG registry list latitude before longitude, so
// coordinates written in them form a left-handed frame when read as
// (x, y, z): a closed shell that encloses its volume the right way round
// then has a negative signed volume. Orientation checks swap the first two
// axes for these CRSs.
#pragma once

#include <string_view>

namespace velmox_gml::crs {

/// Whether `srs_name` names a CRS whose first axis is latitude. Recognises
/// "EPSG:6697", "urn:ogc:def:crs:EPSG::6697" (with or without a version,
/// also "urn:x-ogc:..."), "http://www.opengis.net/def/crs/EPSG/0/6697", and
/// the compound forms "urn:ogc:def:crs,crs:EPSG::6668,crs:EPSG::6695" and
/// "http://www.opengis.net/def/crs-compound?1=...&2=...", where the first
/// component decides. Anything else is taken as easting first.
///   crs::latitude_first("EPSG:6697") == true
///   crs::latitude_first("EPSG:25832") == false
[[nodiscard]] bool latitude_first(std::string_view srs_name) noexcept;

}  // namespace velmox_gml::crs
