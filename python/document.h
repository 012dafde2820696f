// The Python class Document: a drawing in the format-neutral model, held
// through an immutable shared handle.
#pragma once

#include <memory>

#include "core/model.h"
#include "python/py.h"

namespace _velmox {

struct DocumentObject {
  PyObject_HEAD
  std::shared_ptr<const velmox_core::model::Document> doc;
};

/// The class object, built on first use and kept; nullptr with an exception
/// set when it cannot be built. Borrowed.
PyObject* document_type();

/// A new Document object holding `doc`, or nullptr with an exception.
PyObject* wrap_document(velmox_core::model::Document&& doc);

}  // namespace _velmox
