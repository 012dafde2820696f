// The Python class Document: a drawing in the format-neutral model, held
// through an immutable shared handle.
#pragma once

#include <memory>

#include "core/model.h"
#include "python/handle_class.h"
#include "python/py.h"

namespace _velmox {

using DocumentObject = HandleObject<velmox_core::model::Document>;

/// The class object, built on first use and kept; nullptr with an exception
/// set when it cannot be built. Borrowed.
PyObject* document_type();

/// A new Document object holding `doc`, or nullptr with an exception.
PyObject* wrap_document(velmox_core::model::Document&& doc);

}  // namespace _velmox
