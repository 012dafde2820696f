#pragma once
// Files and folders a test makes for itself below the system's temporary
// folder ($TMPDIR, else /tmp), and the quoting of a path for a shell command.
// Names are made by mkstemps/mkdtemp, so no other test, tree or checkout
// that runs at the same time (with the same process id in another
// namespace, or none at all) can hold the same one; each is removed when
// the object goes.

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace velmox_test {

/// A new empty file of its own, removed with this object.
///
///   TempFile f(".xml");
///   f.write(text);  // then hand f.path() to a reader or a program
class TempFile {
 public:
  explicit TempFile(std::string_view suffix = {}) {
    std::string name = (std::filesystem::temp_directory_path() / "velmox_test_XXXXXX").string();
    name += suffix;
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::filesystem::filesystem_error("mkstemps", name, std::error_code(errno, std::generic_category()));
    ::close(fd);
    path_ = name;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

  /// Replaces what the file holds with `bytes`.
  void write(std::span<const std::uint8_t> bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write(std::string_view text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  std::filesystem::path path_;
};

/// A new empty folder of its own, removed with everything in it with this
/// object.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "velmox_test_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", name, std::error_code(errno, std::generic_category()));
    }
    path_ = name;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// `path` as one word of a POSIX shell command, whatever it holds (spaces,
/// quotes, $): in single quotes, each ' written as '\''.
inline std::string shell_quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace velmox_test
