/*
 * Builds the display text of errors and the errors made from errno values and refused input sizes.
 * Each ErrorKind has one format row in kKindTexts, indexed by the kind's numeric value, and
 * display fills its "{}" slots from the fields that kind carries. from_errno picks an IoKind from
 * the errno value and keeps the number. check_input_size returns success for a size up to the
 * limit and otherwise a LimitExceeded error in the wording the caller chose.
 */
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
  // Holds zero, one or two "{}" slots, filled by display in order.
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

// Checked at compile time so that display can index kKindTexts by the kind alone.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (static_cast<std::size_t>(kKindTexts[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "kKindTexts rows must follow ErrorKind order");

// EACCES and EPERM both mean permission denied; any errno not listed gives Other.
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
  // For example ENOENT gives a NotFound error whose text ends in "(os error 2)".
  Error e = io(io_kind_of(err), std::string(msg) + " (os error " + std::to_string(err) + ")");
  e.errno_ = err;
  return e;
}

std::string Error::display() const {
  // Fills the kind's "{}" slots, in order, with what the kind carries.
  std::string args[2];
  // Only UnexpectedEof and InvalidData fill two slots; for UnknownFormat the format has no slot,
  // so its text is unused.
  switch (kind_) {
    case ErrorKind::UnexpectedEof:
      args[0] = std::to_string(offset_);
      args[1] = std::to_string(needed_);
      break;
    case ErrorKind::InvalidData:
      args[0] = std::to_string(offset_);
      args[1] = text_;
      break;
    default:
      args[0] = text_;
      break;
  }
  const std::string_view format = kKindTexts[static_cast<std::size_t>(kind_)].format;
  std::string out;
  std::size_t next = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slot = format.find("{}", pos);
    // At most two slots are filled; a third "{}" would be copied as it stands.
    if (slot == std::string_view::npos || next == 2) break;
    out.append(format.substr(pos, slot - pos));
    out += args[next++];
    pos = slot + 2;
  }
  // The text after the last filled slot, e.g. "unsupported: {}" with text "x" gives "unsupported:
  // x".
  out.append(format.substr(pos));
  return out;
}

Error Error::input_too_large(std::uint64_t size, std::uint64_t limit) {
  return Error::limit("input is " + std::to_string(size) + " bytes, limit is " + std::to_string(limit));
}

}  // namespace velmox_core::error

namespace velmox_core {

Status check_input_size(std::uint64_t size, std::uint64_t limit, InputSizeText text) {
  // A size equal to the limit passes.
  if (size <= limit) return {};
  const std::string n = std::to_string(size);
  switch (text) {
    case InputSizeText::SizeAndLimit: return std::unexpected(Error::input_too_large(size, limit));
    case InputSizeText::SizeExceedsLimit:
      return std::unexpected(Error::limit("input of " + n + " bytes exceeds the limit of " + std::to_string(limit)));
    case InputSizeText::Size: return std::unexpected(Error::limit("input of " + n + " bytes"));
    case InputSizeText::Limit: return std::unexpected(Error::limit("input exceeds " + std::to_string(limit) + " bytes"));
  }
  // Reached only for a value outside the enum's named wordings.
  return std::unexpected(Error::input_too_large(size, limit));
}

Status check_input_size(std::uint64_t size, std::uint64_t limit, std::string_view phrase) {
  if (size <= limit) return {};
  // The phrase alone becomes the text; the size and limit are not shown.
  return std::unexpected(Error::limit(std::string(phrase)));
}

}  // namespace velmox_core
