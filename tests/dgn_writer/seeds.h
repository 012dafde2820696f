// Test seeds built with our own compound-file writer: "Dgn~H" with a
// 1576-byte header body, one model storage "Dgn-Md/#0" with its model header
// and an empty graphic page, optional control, graphic and named-element
// records. Element, page and model-header bytes come from the reader's test
// builders (tests/dgn/v8_fixtures.h).
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../dgn/v8_fixtures.h"
#include "dgn/cfb_writer.h"
#include "dgn/zlib.h"
#include "tests/temp_file.h"

namespace seed_test {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
  v8_test::HeaderSpec header;
  std::uint64_t high_water = 0;
  std::vector<Bytes> graphic;
  std::vector<Bytes> control;
  std::vector<Bytes> named;
  std::vector<std::pair<std::string, Bytes>> extra;  ///< more streams by path
  std::uint16_t version = 3;

  Bytes file_header() const {
    Bytes body(1576, 0);
    cfb_test::put_u64(body, 296, high_water);
    Bytes out(20, 7);
    const Bytes z = v8_test::deflate(body);
    out.insert(out.end(), z.begin(), z.end());
    return out;
  }

  Bytes bytes() const {
    velmox_dgn::cfb::Writer w(version);
    (void)w.stream("Dgn~H", file_header());
    (void)w.storage("Dgn-Md/#0/Dgn^G");
    (void)w.stream("Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream(header));
    (void)w.stream("Dgn-Md/#0/Dgn^G/$1", v8_test::page(graphic));
    if (!control.empty()) {
      (void)w.storage("Dgn-Md/#0/Dgn^C");
      (void)w.stream("Dgn-Md/#0/Dgn^C/$1", v8_test::page(control));
    }
    if (!named.empty()) {
      (void)w.storage("Dgn^Nm");
      (void)w.stream("Dgn^Nm/$1", v8_test::page(named));
    }
    for (const auto& [path, data] : extra) {
      if (const auto slash = path.rfind('/'); slash != std::string::npos) (void)w.storage(path.substr(0, slash));
      (void)w.stream(path, data);
    }
    return *w.finish(UINT64_MAX);
  }
};

/// Inflated body of a page or zlib stream (from byte `skip` on).
inline Bytes inflate(const Bytes& stream, std::size_t skip) {
  if (stream.size() < skip) return {};
  return velmox_dgn::zlib::inflate(std::span(stream).subspan(skip), 1u << 30).data;
}

/// The element records of a page stream, prefixes dropped.
inline std::vector<Bytes> page_records(const Bytes& page) {
  const Bytes body = inflate(page, 16);
  std::vector<Bytes> out;
  for (std::size_t at = 0; at + 12 <= body.size();) {
    const std::size_t n = 2 * std::size_t{cfb_test::get_u32(body, at + 8)};
    out.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     body.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

/// Runs a python3-olefile script on the bytes (saved to a file given as
/// sys.argv[1]) with every defect check raised; its output and exit code.
inline std::pair<int, std::string> olefile(const Bytes& bytes, const std::string& body) {
  const velmox_test::TempFile file(".bin");
  file.write(bytes);
  const std::string script = "import olefile,sys\no=olefile.OleFileIO(sys.argv[1],raise_defects=olefile.DEFECT_POTENTIAL)\n" + body;
  const std::string cmd = "/usr/bin/python3 -I -c \"" + script + "\" " + velmox_test::shell_quoted(file.path()) + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  const int rc = pipe ? pclose(pipe) : -1;
  return {rc, out};
}

}  // namespace seed_test
