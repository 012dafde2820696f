#include "front/front.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonform/writer.h"
#include "core/memory.h"
#include "core/signatures.h"
#include "dgn/reader.h"
#include "dwg/reader.h"
#include "dxf/reader.h"
#include "gml/gml.h"

namespace velmox {
namespace {

using velmox_core::Error;
using velmox_core::ReadOptions;
using velmox_core::Result;
using velmox_core::model::Document;
using velmox_core::model::Format;
using Bytes = std::span<const std::uint8_t>;

// Owns a file descriptor; closes it on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void detail::FreeBytes::operator()(std::uint8_t* p) const noexcept { ::operator delete[](p); }

// A plain fresh buffer, without huge-page advice. Measured on this machine
// (8 cores, shared, transparent huge pages on advice with synchronous
// defragmentation), reading a 100 MB file into a fresh buffer, 15 fresh
// processes each: without advice 50 / 59 / 63 ms (min / median / max, mean
// 57 ms); with MADV_HUGEPAGE on a 2 MiB aligned buffer 35 / 39 / 447 ms
// (mean 74 ms): when free huge pages run short the kernel compacts memory
// inside the page fault, which costs far more than the faults it saves.
InputBuffer allocate_input(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  const auto n = static_cast<std::size_t>(std::max<std::uint64_t>(size, 1));
  return InputBuffer(static_cast<std::uint8_t*>(::operator new[](n)), detail::FreeBytes{});
}

std::optional<Format> detect(Bytes bytes) {
  namespace sig = velmox_core::signature;
  if (sig::dwg_version_index(bytes)) return Format::Dwg;
  if (sig::is_dgn_v7_header(bytes)) return Format::DgnV7;
  if (sig::starts_compound_file(bytes) && velmox_dgn::is_v8(bytes)) return Format::DgnV8;
  if (velmox_dxf::native::sniff(bytes)) return Format::Dxf;
  if (velmox_gml::sniff(bytes)) return Format::CityGml;
  return std::nullopt;
}

namespace {

// Reads `bytes` with the reader of its format. `done_before`, when set, may
// discard the input before the offset it is given; only the DXF reader,
// which reads its input once from front to back, calls it.
Result<Document> read_detected(Bytes bytes, const ReadOptions& options,
                               velmox_core::FunctionRef<void(std::uint64_t)> done_before) {
  VELMOX_TRY(velmox_core::check_input_size(bytes.size(), options.limits.max_input_bytes));
  const std::optional<Format> format = detect(bytes);
  if (!format) return std::unexpected(Error::unknown_format());
  switch (*format) {
    case Format::Dwg:
      return velmox_dwg::read(bytes, options);
    case Format::DgnV7:
    case Format::DgnV8:
      return velmox_dgn::read(bytes, options);
    case Format::Dxf:
      return done_before ? velmox_dxf::reader::read(bytes, options, done_before)
                         : velmox_dxf::reader::read(bytes, options);
    case Format::CityGml:
      return velmox_gml::read(bytes, options);
    case Format::Unknown:
      break;
  }
  return std::unexpected(Error::unknown_format());
}

// The head of a file that shows whether it is DXF, and above which size a
// DXF file is read as a stream.
constexpr std::size_t kStreamHead = std::size_t{1} << 20;

// Reads the regular file `fd` of `reported` bytes as a DXF stream: through
// the DXF reader's small window, so that neither the file nor its pages are
// held whole, and without the copy into a fresh buffer of the file's size.
// Reads at most `cap` bytes. Nullopt when the file is not DXF, when the
// reader wants it whole, or when it held other than `reported` bytes: the
// caller then reads it whole from its start, which gives what this read
// would have given on the same bytes.
std::optional<Result<Document>> stream_dxf(int fd, std::uint64_t reported, std::uint64_t cap,
                                           const ReadOptions& options) {
  std::uint64_t got = 0;
  int failed = 0;  // the errno of a failed read
  auto more = [&](std::uint8_t* dst, std::size_t room) -> std::size_t {
    if (failed != 0 || got >= cap) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, cap - got));
    for (;;) {
      const ssize_t n = ::read(fd, dst, want);
      if (n >= 0) {
        got += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) {
        failed = errno;
        return 0;
      }
    }
  };
  std::vector<std::uint8_t> head(kStreamHead);
  std::size_t held = 0;
  while (held < head.size()) {
    const std::size_t n = more(head.data() + held, head.size() - held);
    if (n == 0) break;
    held += n;
  }
  if (failed != 0) return Result<Document>(std::unexpected(Error::from_errno(failed)));
  const Bytes head_bytes(head.data(), held);
  if (held < head.size() || detect(head_bytes) != Format::Dxf) return std::nullopt;

  auto doc = velmox_dxf::reader::read_stream(head_bytes, more, reported, options);
  // Read whole, the file is read to its end before its first pair: a read
  // error, or more bytes than the limit, fails it whatever it holds.
  std::array<std::uint8_t, 1 << 16> rest;
  while (more(rest.data(), rest.size()) != 0) {
  }
  if (failed != 0) return Result<Document>(std::unexpected(Error::from_errno(failed)));
  if (auto ok = velmox_core::check_input_size(got, options.limits.max_input_bytes); !ok) {
    return Result<Document>(std::unexpected(std::move(ok).error()));
  }
  if (!doc || got != reported) return std::nullopt;
  return doc;
}

}  // namespace

Result<Document> read_with(Bytes bytes, const ReadOptions& options) { return read_detected(bytes, options, nullptr); }

Result<Document> open_with(std::string_view path, const ReadOptions& options) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(
        Error::io(velmox_core::error::IoKind::InvalidInput, "file name contained an unexpected NUL byte"));
  }
  const std::string cpath(path);
  int raw_fd;
  do {
    raw_fd = ::open(cpath.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw_fd < 0 && errno == EINTR);
  if (raw_fd < 0) return std::unexpected(Error::from_errno(errno));
  const Fd fd(raw_fd);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::from_errno(errno));
  const std::uint64_t limit = options.limits.max_input_bytes;
  const auto reported = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  VELMOX_TRY(velmox_core::check_input_size(reported, limit));

  // Read until end of file or limit + 1 bytes: a file that grew, or reported
  // less than it holds, can never make us hold more than one byte over.
  const std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  if (S_ISREG(st.st_mode) && reported > kStreamHead) {
    if (auto streamed = stream_dxf(fd.get(), reported, cap, options)) return std::move(*streamed);
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(Error::from_errno(errno));
  }
  // The reported size (already within the limit) sizes the first buffer, one
  // byte over so that end of file is seen without growing; the buffer grows
  // by half when the file holds more. Not zero-filled: read() overwrites it.
  constexpr std::uint64_t kMinGrowth = 1 << 16;
  std::uint64_t capacity = std::min<std::uint64_t>(reported + 1, cap);
  InputBuffer buffer = allocate_input(capacity);
  std::uint64_t got = 0;
  while (got < cap) {
    if (got == capacity) {
      const std::uint64_t grown = std::min(cap, capacity + std::max(kMinGrowth, capacity / 2));
      InputBuffer bigger = allocate_input(grown);
      std::memcpy(bigger.get(), buffer.get(), static_cast<std::size_t>(got));
      buffer = std::move(bigger);
      capacity = grown;
    }
    const ssize_t n = ::read(fd.get(), buffer.get() + got, static_cast<std::size_t>(capacity - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  VELMOX_TRY(velmox_core::check_input_size(got, limit));
  // The buffer is ours: the pages a reader has passed for good go back to
  // the system during the read, so that the file and the document it
  // becomes are not both held whole at the peak (a 100 MB DXF file read
  // through a pipe peaks at 177 MB so, at 214 MB with the input held whole).
  std::uint8_t* const data = buffer.get();
  std::uint64_t released = 0;
  const auto page = static_cast<std::uintptr_t>(velmox_core::memory::page_size());
  auto give_back = [data, page, &released](std::uint64_t offset) {
    // Only whole pages go; the next call starts where the last page ended.
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    const std::uint64_t end = ((base + offset) & ~(page - 1)) - base;
    if (end <= released || end > offset) return;
    velmox_core::memory::discard(data + released, static_cast<std::size_t>(end - released));
    released = end;
  };
  return read_detected(std::span<const std::uint8_t>(data, static_cast<std::size_t>(got)), options, give_back);
}

Result<std::string> to_json(const Document& document, bool pretty) {
  return velmox_core::json::to_json(document,
                                    pretty ? velmox_core::json::JsonLayout::Pretty : velmox_core::json::JsonLayout::Compact);
}

}  // namespace velmox
