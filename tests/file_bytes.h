#pragma once
// The sample corpus for tests that read it: the files of one of its folders,
// and the whole content of a file.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace velmox_test {

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The files below `folder` of the corpus, sorted, only those ending in
/// `extension` when one is given. Empty when the folder is missing: the
/// callers fail on too few files.
inline std::vector<std::filesystem::path> corpus_files(std::string_view folder, std::string_view extension = {}) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  const fs::path root = fs::path(VELMOX_TESTDATA_DIR) / folder;
  if (!fs::is_directory(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

/// The DXF of the corpus saved from the same drawing as `dwg` (the same
/// file name), or an empty path. Of several, the first in sorted order, not
/// the one the file system lists last.
inline std::filesystem::path dxf_twin(const std::filesystem::path& dwg) {
  namespace fs = std::filesystem;
  fs::path twin;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(VELMOX_TESTDATA_DIR) / "dxf")) {
    if (e.path().stem() == dwg.stem() && e.path().extension() == ".dxf" && (twin.empty() || e.path() < twin)) {
      twin = e.path();
    }
  }
  return twin;
}

}  // namespace velmox_test
