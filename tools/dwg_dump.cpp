// Test-only dump of a DWG file's container: version, code page, warnings
// and the sections with their sizes.
//
//   dwg_dump FILE.dwg
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/options.h"
#include "core/signatures.h"
#include "dwg/container/container.h"

// Exit status is 2 for a wrong argument count or an unopenable file, 1 when the container cannot
// be read, and 0 after a full dump.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dwg_dump FILE.dwg\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  // The extra parentheses around the first iterator keep this a variable definition rather than a
  // function declaration; the whole file is read into memory.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto c = velmox_dwg::container::read(bytes, velmox_core::Limits{});
  if (!c) {
    std::printf("error: %s\n", c.error().display().c_str());
    return 1;
  }
  const std::string_view version = velmox_core::signature::kDwgVersions[c->version];
  // Printed with a precision because a string_view need not end in a null byte.
  std::printf("version %.*s (index %u), maintenance %u, code page %u, %zu bytes\n", static_cast<int>(version.size()), version.data(),
              unsigned{c->version}, unsigned{c->maintenance_version}, unsigned{c->codepage}, bytes.size());
  if (!c->section_names.empty()) {
    std::printf("section map:");
    for (const auto& n : c->section_names) std::printf(" %s", n.c_str());
    std::printf("\n");
  }
  const char* roles[5] = {"header", "classes", "object_map", "objects", "template"};
  // Index r matches both the roles table and the role numbering asked of the container.
  for (int r = 0; r < 5; ++r) {
    const auto& s = *c->role(r);
    if (!s) {
      std::printf("%-10s  absent\n", roles[r]);
      continue;
    }
    std::printf("%-10s  %-18.*s %10zu bytes  %s at 0x%llx ", roles[r], static_cast<int>(s->name.size()),
                s->name.data(), s->bytes().size(), s->owned() ? "owned" : "file slice",
                static_cast<unsigned long long>(s->base));
    // The first bytes: a section's start sentinel shows at a glance.
    const auto b = s->bytes();
    // Prints at most the first 16 bytes of each section, and none for role 3, the objects section.
    for (std::size_t i = 0; i < b.size() && i < 16 && r != 3; ++i) std::printf(" %02x", b[i]);
    std::printf("\n");
  }
  for (const auto& w : c->warnings) {
    std::printf("warning %s: %s", w.code.c_str(), w.message.c_str());
    // The offset is printed only for warnings that carry one.
    if (w.offset) std::printf(" (offset 0x%llx)", static_cast<unsigned long long>(*w.offset));
    std::printf("\n");
  }
  return 0;
}
