/*
 * Moves data between the library and the interpreter. It keeps a lazily interned table of the
 * names the module looks up, turns UTF-8 into str objects, and offers StrStore, a text store whose
 * block is the str finally returned; a writer grows it with the lock released, and it briefly
 * takes the lock back for each resize. JSON text becomes Python objects through json.loads. quoted
 * builds escaped texts for messages, and take_source sorts a read() argument into held bytes, an
 * oversized marker or a path string. Failures come back as nullptr, false or nullopt with a Python
 * exception set, except StrStore::grow, which throws std::bad_alloc.
 */
#include "python/convert.h"
#include "core/json/messages.h"
#include "core/utf8.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace _velmox {
namespace {

// The order must match the enum Name, because interned indexes this array by the enum's value. For
// example, Name::Json is 6, giving "json", and Name::Loads is 7.
constexpr std::array<const char*, 8> kNames{"builtins", "bytes", "memoryview", "os",
                                            "fspath",   "fsdecode", "json",    "loads"};
// One slot per name, filled on first use and never released.
PyObject* g_names[kNames.size()] = {};

// Goes through the import machinery, which returns the module already in sys.modules after the
// first import. The result is a new reference or nullptr with an exception.
PyObject* import(Name name) { 
  PyObject* n = interned(name);
  return n != nullptr ? PyImport_Import(n) : nullptr;
}
// Combining marks (Mn, Me) and the two halfwidth sound marks extend the
// grapheme before them; shown escaped so the quotes stay readable.
bool extends_grapheme(PyObject* unicodedata, Py_UCS4 c, bool& failed) {
  // These two are accepted without a category lookup.
  if (c == 0xFF9E || c == 0xFF9F) return true;
  Ref ch(PyUnicode_FromOrdinal(static_cast<int>(c)));
  if (!ch) {
    failed = true;
    return false;
  }
  // unicodedata.category gives the two-letter general category. For example, U+0301 gives "Mn", so
  // it is escaped, while U+00E9 gives "Ll" and is kept.
  Ref cat(PyObject_CallMethod(unicodedata, "category", "O", ch.get()));
  if (!cat) {
    failed = true;
    return false;
  }
  const char* s = PyUnicode_AsUTF8(cat.get());
  if (s == nullptr) {
    failed = true;
    return false;
  }
  return s[0] == 'M' && (s[1] == 'n' || s[1] == 'e');
}

}  // namespace

PyObject* interned(Name name) {
  const auto i = static_cast<std::size_t>(name);
  if (g_names[i] == nullptr) {
    PyObject* s = PyUnicode_InternFromString(kNames[i]);
    if (s == nullptr) return nullptr;
    // Checked again after the creation. A slot that was already filled keeps its first str and the
    // new one is dropped, so each name keeps one str.
    if (g_names[i] == nullptr) {
      g_names[i] = s;  // kept for the life of the process
    } else {
      Py_DECREF(s);
    }
  }
  return g_names[i];
}

PyObject* new_str(std::string_view text) {
  // With "strict", invalid UTF-8 raises UnicodeDecodeError and gives nullptr.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

char* StrStore::grow(std::size_t used, std::size_t capacity) {
  (void)used;  // a resize keeps every byte of the block
  // The requested capacity must fit in Py_ssize_t before the cast. A larger request is reported as
  // std::bad_alloc.
  if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
  const auto n = static_cast<Py_ssize_t>(capacity);
  char* data = relocked([&]() -> char* {
    if (!str_) {
      // An ASCII str: one byte per character, the characters right after
      // the object's head. Never the shared empty str: capacity is above 0.
      str_ = Ref(PyUnicode_New(n > 0 ? n : 1, 127));
    } else {
      PyObject* s = str_.release();
      // A resize may move the object, so the data pointer is fetched again after each grow. A
      // writer must use only the pointer that grow returns.
      if (PyUnicode_Resize(&s, n) != 0) {
        Py_XDECREF(s);  // on failure the object is left as it was
        s = nullptr;
      }
      str_ = Ref(s);
    }
    if (!str_) {
      PyErr_Clear();  // reported as MemoryError by the caller's boundary
      return nullptr;
    }
    return static_cast<char*>(PyUnicode_DATA(str_.get()));
  });
  // Thrown after the lock has been given back, so the failure reaches the writer as an ordinary
  // allocation failure.
  if (data == nullptr) throw std::bad_alloc();
  return data;
}

PyObject* StrStore::finish(std::size_t size, bool ascii) {
  // Nothing was ever grown, so nothing was written and the result is an empty str.
  if (!str_) return PyUnicode_New(0, 0);
  // The block is an ASCII-kind str that holds raw UTF-8 bytes, so text above 0x7F must be decoded
  // into a new str. The block is then dropped.
  if (!ascii) {
    const char* data = static_cast<const char*>(PyUnicode_DATA(str_.get()));
    PyObject* text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
    str_ = Ref();
    return text;
  }
  PyObject* s = str_.release();
  // An ASCII text becomes the block itself, shrunk to its length. For example, a capacity of 65536
  // with 1200 bytes written is resized to 1200 characters. On failure the block is released and
  // nullptr is returned with the exception.
  if (PyUnicode_Resize(&s, static_cast<Py_ssize_t>(size)) != 0) {
    Py_XDECREF(s);
    return nullptr;
  }
  return s;
}

PyObject* from_json(std::string_view text) {
  // The str is built first, so a text that is not UTF-8 fails before the json module is imported.
  Ref str(new_str(text));
  if (!str) return nullptr;
  Ref json(import(Name::Json));
  if (!json) return nullptr;
  PyObject* loads = interned(Name::Loads);
  if (loads == nullptr) return nullptr;
  return PyObject_CallMethodOneArg(json.get(), loads, str.get());
}

PyObject* raise_serialization_failed(const velmox_core::Error& error) {
  const std::string msg = "serialization failed: " + error.display();
  return raise(ExcKind::VelmoxError, msg.c_str());
}

std::optional<std::string> quoted(std::string_view utf8) {
  Ref str(new_str(utf8));
  if (!str) return std::nullopt;
  Ref unicodedata;
  std::string out = "\"";
  const Py_ssize_t n = PyUnicode_GET_LENGTH(str.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(str.get(), i);
    // The short escapes take priority. For example, a double quote becomes \" and a newline
    // becomes \n.
    if (const std::string_view e = velmox_core::json::msg::short_escape(c); !e.empty()) {
      out += e;
      continue;
    }
    bool escape = !Py_UNICODE_ISPRINTABLE(c);
    // The category lookup is done only for printable code points at or above U+0300. The
    // unicodedata module is imported at most once per call.
    if (!escape && c >= 0x300) {
      if (!unicodedata) {
        unicodedata = Ref(PyImport_ImportModule("unicodedata"));
        if (!unicodedata) return std::nullopt;
      }
      bool failed = false;
      escape = extends_grapheme(unicodedata.get(), c, failed);
      if (failed) return std::nullopt;
    }
    if (escape) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      velmox_core::utf8::append(out, c);
    }
  }
  out += '"';
  return out;
}

bool take_source(PyObject* obj, std::uint64_t max_input_bytes, Source& out) {
  // PyBytes_Check also accepts subclasses of bytes. Their contents are read in place through the
  // reference taken here.
  if (PyBytes_Check(obj)) {
    Py_INCREF(obj);
    out = HeldBytes{Ref(obj)};
    return true;
  }
  Ref builtins(import(Name::Builtins));
  if (!builtins) return false;
  // The size a byte array or view declares, read before anything is copied.
  std::optional<std::uint64_t> declared;
  // A bytearray's size is read directly from the object.
  if (PyByteArray_Check(obj)) {
    declared = static_cast<std::uint64_t>(PyByteArray_GET_SIZE(obj));
  } else {
    PyObject* name = interned(Name::Memoryview);
    if (name == nullptr) return false;
    Ref memoryview(PyObject_GetAttr(builtins.get(), name));
    if (!memoryview) return false;
    // A negative result means isinstance raised. Zero means obj is neither a bytearray nor a
    // memoryview, so it is treated as a path below.
    const int is = PyObject_IsInstance(obj, memoryview.get());
    if (is < 0) return false;
    if (is != 0) {
      // nbytes is the view's total size in bytes, which is item size times item count, not its
      // length.
      Ref nbytes(PyObject_GetAttrString(obj, "nbytes"));
      if (!nbytes) return false;
      const unsigned long long n = PyLong_AsUnsignedLongLong(nbytes.get());
      // PyLong_AsUnsignedLongLong returns (unsigned long long)-1 on error, which is also a valid
      // size, so only the error indicator tells them apart.
      if (PyErr_Occurred()) return false;
      declared = n;
    }
  }
  if (declared) {
    // The source is refused by its size before it is copied. For example, with a limit of 1000, a
    // 1001-byte view gives OversizedBytes{1001} and true, and the caller decides how to report it.
    if (*declared > max_input_bytes) {
      out = OversizedBytes{*declared};
      return true;
    }
    PyObject* name = interned(Name::Bytes);
    if (name == nullptr) return false;
    Ref bytes_type(PyObject_GetAttr(builtins.get(), name));
    if (!bytes_type) return false;
    // bytes(obj) copies the contents, so later changes to the bytearray or view do not reach the
    // read.
    Ref bytes(PyObject_CallOneArg(bytes_type.get(), obj));
    if (!bytes) return false;
    if (!PyBytes_Check(bytes.get())) {
      PyErr_SetString(PyExc_TypeError, "bytes() did not return bytes");
      return false;
    }
    out = HeldBytes{std::move(bytes)};
    return true;
  }
  Ref os(import(Name::Os));
  if (!os) return false;
  PyObject* fspath = interned(Name::Fspath);
  PyObject* fsdecode = interned(Name::Fsdecode);
  if (fspath == nullptr || fsdecode == nullptr) return false;
  // os.fspath accepts str, bytes or an os.PathLike and raises TypeError for anything else.
  // os.fsdecode then turns a bytes path into str.
  Ref path(PyObject_CallMethodOneArg(os.get(), fspath, obj));
  if (!path) return false;
  Ref text(PyObject_CallMethodOneArg(os.get(), fsdecode, path.get()));
  if (!text) return false;
  if (!PyUnicode_Check(text.get())) {
    PyErr_SetString(PyExc_TypeError, "os.fsdecode() did not return str");
    return false;
  }
  Py_ssize_t len = 0;
  // A name that fsdecode decoded into lone surrogates has no UTF-8 form, so it fails here with the
  // exception set.
  const char* s = PyUnicode_AsUTF8AndSize(text.get(), &len);
  if (s == nullptr) return false;
  out = std::string(s, static_cast<std::size_t>(len));
  return true;
}

}  // namespace _velmox
