// The one error type of the system and the result alias every fallible
// operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velmox_core::error {

/// The six kinds, in their fixed order; `kError::kind_index` follows it.
enum class ErrorKind : std::uint8_t {
  UnexpectedEof,  ///< more input was needed at `offset`
  InvalidData,    ///< the input (or a checked document) is wrong at `offset`
  Unsupported,    ///< valid, but not implemented
  LimitExceeded,  ///< a limit of `Limits` or a budget was passed
  UnknownFormat,  ///< no reader recognised the input
  Io,             ///< an operating-system input/output error
};

/// What an I/O error was about; chooses the Python OSError subclass.
enum class IoKind : std::uint8_t {
  Other,
  NotFound,
  PermissionDenied,
  IsADirectory,
  NotADirectory,
  Interrupted,
  InvalidInput,  ///< refused before the OS was asked (a NUL in a path)
};

class Error {
 public:
  static Error eof(std::uint64_t offset, std::uint64_t needed) {
    Error e(ErrorKind::UnexpectedEof);
    e.offset_ = offset;
    e.needed_ = needed;
    return e;
  }
  static Error invalid(std::uint64_t offset, std::string message) {
    Error e(ErrorKind::InvalidData);
    e.offset_ = offset;
    e.text_ = std::move(message);
    return e;
  }
  static Error unsupported(std::string what) {
    Error e(ErrorKind::Unsupported);
    e.text_ = std::move(what);
    return e;
  }
  static Error limit(std::string what) {
    Error e(ErrorKind::LimitExceeded);
    e.text_ = std::move(what);
    return e;
  }
  /// The input-size limit: "input is {size} bytes, limit is {limit}".
  static Error input_too_large(std::uint64_t size, std::uint64_t limit);
  static Error unknown_format() { return Error(ErrorKind::UnknownFormat); }
  /// An I/O error with its own text (no OS error number).
  static Error io(IoKind kind, std::string text) {
    Error e(ErrorKind::Io);
    e.io_kind_ = kind;
    e.text_ = std::move(text);
    return e;
  }
  /// An I/O error from an errno value: "<strerror> (os error N)".
  static Error from_errno(int err);

  ErrorKind kind() const noexcept { return kind_; }
  std::uint64_t offset() const noexcept { return offset_; }
  std::uint64_t needed() const noexcept { return needed_; }
  /// The message of InvalidData, the text of Unsupported / LimitExceeded / Io.
  const std::string& text() const noexcept { return text_; }
  IoKind io_kind() const noexcept { return io_kind_; }
  int os_errno() const noexcept { return errno_; }

  /// The display text of the kind's table.
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(ErrorKind k) : kind_(k) {}
  ErrorKind kind_;
  IoKind io_kind_ = IoKind::Other;
  int errno_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t needed_ = 0;
  std::string text_;
};

}  // namespace velmox_core::error

namespace velmox_core {
using error::Error;
template <class T>
using Result = std::expected<T, Error>;
/// Success with no value.
using Status = std::expected<void, Error>;

/// The wording of a refused input size: each reader keeps its own text.
enum class InputSizeText : std::uint8_t {
  SizeAndLimit,      ///< "input is {size} bytes, limit is {limit}" (the front end)
  SizeExceedsLimit,  ///< "input of {size} bytes exceeds the limit of {limit}" (DXF)
  Size,              ///< "input of {size} bytes" (DWG)
  Limit,             ///< "input exceeds {limit} bytes" (DGN)
};

/// The one check of `Limits::max_input_bytes`: LimitExceeded, worded as
/// `text` says, when `size` passes `limit`; an input of exactly the limit
/// passes.
///   check_input_size(3, 2) -> "input is 3 bytes, limit is 2"
[[nodiscard]] Status check_input_size(std::uint64_t size, std::uint64_t limit,
                                      InputSizeText text = InputSizeText::SizeAndLimit);

/// As above, naming the limit with a short phrase ("document JSON input
/// bytes", "XML input bytes").
[[nodiscard]] Status check_input_size(std::uint64_t size, std::uint64_t limit, std::string_view phrase);
}  // namespace velmox_core

/// Propagates the error of an expression returning std::expected.
#define VELMOX_TRY(expr)                                         \
  do {                                                           \
    auto&& velmox_try_r_ = (expr);                               \
    if (!velmox_try_r_) return std::unexpected(std::move(velmox_try_r_).error()); \
  } while (0)
