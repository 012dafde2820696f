// Results as Python objects: every structured value is written as compact
// JSON with the interpreter lock released and parsed by the interpreter's
// own json.loads with the lock held, so Python sees exactly the JSON shape.
#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/text_store.h"
#include "front/front.h"
#include "python/errors.h"
#include "python/gil.h"
#include "python/py.h"

namespace _velmox {

/// Interned names the module looks up, created once and kept.
enum class Name { Builtins, Bytes, Memoryview, Os, Fspath, Fsdecode, Json, Loads };
/// A borrowed reference to the interned name, or nullptr with an exception.
PyObject* interned(Name name);

/// What `json.loads(text)` returns (the json module found through the import
/// machinery), or nullptr with its exception.
PyObject* from_json(std::string_view text);

/// A new str from UTF-8 text.
PyObject* new_str(std::string_view text);

/// A text store whose memory is that of the str finally returned: a writer
/// fills it with the interpreter lock released, and `finish` hands it over
/// without a copy when the text is ASCII. Growing it takes the lock back for
/// the moment of the resize (python/gil.h); it is made and finished with the
/// lock held.
class StrStore final : public velmox_core::TextStore {
 public:
  StrStore() = default;
  StrStore(const StrStore&) = delete;
  StrStore& operator=(const StrStore&) = delete;
  ~StrStore() override = default;  // the str is released with the lock held, by Ref

  char* grow(std::size_t used, std::size_t capacity) override;

  /// The str of the first `size` bytes written, which are UTF-8; `ascii`
  /// tells that none is above 0x7F, so that the block itself becomes the
  /// str. Otherwise the text is decoded into a new str (strict UTF-8).
  /// Nullptr with an exception on failure.
  PyObject* finish(std::size_t size, bool ascii);

 private:
  Ref str_;
};

/// Raises VelmoxError "serialization failed: {}".
PyObject* raise_serialization_failed(const velmox_core::Error& error);

/// Converts `value` through its compact JSON text (written with the lock
/// released) and json.loads. `write` is called unlocked and returns
/// Result<std::string>.
template <class Write>
PyObject* to_py_with(Write&& write) {
  auto text = unlocked(std::forward<Write>(write));
  if (!text) return nullptr;
  if (!*text) return raise_serialization_failed(text->error());
  return from_json(**text);
}

/// A report (anything with `serialize(std::string&)` appending its compact
/// JSON object) as a Python dict, through `to_py_with`.
template <class Report>
PyObject* report_to_py(const Report& report) {
  return to_py_with([&]() -> velmox_core::Result<std::string> {
    std::string text;
    text.reserve(128);
    report.serialize(text);
    return text;
  });
}

/// The text between double quotes with \" \\ \t \r \n \0 escaped and
/// characters that do not print (or extend a grapheme) written \u{x}.
/// Needs the interpreter lock; nullopt with an exception set on failure.
std::optional<std::string> quoted(std::string_view utf8);

/// The bytes of a source, read in place: a `bytes` object held for the call.
/// Its contents never change, so they may be read without the interpreter
/// lock; the reference itself is dropped with the lock held.
struct HeldBytes {
  Ref object;
  std::span<const std::uint8_t> span() const {
    return {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object.get())),
            static_cast<std::size_t>(PyBytes_GET_SIZE(object.get()))};
  }
};
/// A byte array or memory view larger than the input limit: refused by its
/// size, before any copy is made.
struct OversizedBytes {
  std::uint64_t size = 0;
};
/// A source of `read`: bytes, an oversized byte source, or a path.
using Source = std::variant<HeldBytes, OversizedBytes, std::string>;
/// Takes `obj` as bytes (`bytes` held in place; bytearray and memoryview
/// converted through `bytes()` once their size is within `max_input_bytes`)
/// or as a path through os.fspath and os.fsdecode. False with the exception
/// set.
[[nodiscard]] bool take_source(PyObject* obj, std::uint64_t max_input_bytes, Source& out);

}  // namespace _velmox
