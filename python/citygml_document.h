// The Python class CityGmlDocument: the native CityGML tree, held through an
// immutable shared handle.
#pragma once

#include <memory>

#include "gml/native.h"
#include "python/handle_class.h"
#include "python/py.h"

namespace _velmox {

using CityGmlDocumentObject = HandleObject<velmox_gml::native::CityGmlDocument>;

/// The class object, built on first use and kept. Borrowed.
PyObject* citygml_document_type();

/// A new CityGmlDocument object holding `doc`, or nullptr with an exception.
PyObject* wrap_citygml(velmox_gml::native::CityGmlDocument&& doc);

}  // namespace _velmox
