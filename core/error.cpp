#include "core/error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace velmox_core::error {
namespace {

struct KindText {
  ErrorKind kind;
  std::string_view format;  // the fixed display text of the kind
};

// One row per kind, in kind order.
constexpr std::array<KindText, 6> kKindTexts{{
    {ErrorKind::UnexpectedEof, "unexpected end of data at offset {}: needed {} more bytes"},
    {ErrorKind::InvalidData, "invalid data at offset {}: {}"},
    {ErrorKind::Unsupported, "unsupported: {}"},
    {ErrorKind::LimitExceeded, "limit exceeded: {}"},
    {ErrorKind::UnknownFormat, "unrecognized file format"},
    {ErrorKind::Io, "{}"},
}};

constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (static_cast<std::size_t>(kKindTexts[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "kKindTexts rows must follow ErrorKind order");

IoKind io_kind_of(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTDIR: return IoKind::NotADirectory;
    case EINTR: return IoKind::Interrupted;
    default: return IoKind::Other;
  }
}

}  // namespace

Error Error::from_errno(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be `buf`.
  const char* msg = strerror_r(err, buf, sizeof buf);
  Error e = io(io_kind_of(err), std::string(msg) + " (os error " + std::to_string(err) + ")");
  e.errno_ = err;
  return e;
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::UnexpectedEof:
      return "unexpected end of data at offset " + std::to_string(offset_) + ": needed " +
             std::to_string(needed_) + " more bytes";
    case ErrorKind::InvalidData:
      return "invalid data at offset " + std::to_string(offset_) + ": " + text_;
    case ErrorKind::Unsupported:
      return "unsupported: " + text_;
    case ErrorKind::LimitExceeded:
      return "limit exceeded: " + text_;
    case ErrorKind::UnknownFormat:
      return std::string(kKindTexts[4].format);
    case ErrorKind::Io:
      return text_;
  }
  return text_;
}

}  // namespace velmox_core::error
