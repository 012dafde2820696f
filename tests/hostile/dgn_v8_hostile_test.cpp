// Crafted DGN V8 files read under the counting heap: compound-file
// directories, inflated pages and streams, the model index and each element
// family. Each row gives its outcome and the peak it may reach: 8 times the
// file plus the 64 MiB floor of the model budget.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../dgn/v8_fixtures.h"
#include "front/front.h"
#include "heap_watch.h"

namespace {

using v8_test::Bytes;
using v8_test::El;
using velmox_core::ReadOptions;
using velmox_hostile::HeapWatch;

// A deterministic byte source, so that crafted pages do not compress better
// than real ones do.
struct Lcg {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
};

// zlib of `n` zero bytes, made without holding them.
Bytes deflated_zeros(std::uint64_t n) {
  z_stream z{};
  deflateInit(&z, 9);
  const Bytes zeros(1 << 16, 0);
  Bytes out;
  Bytes buf(1 << 16);
  for (std::uint64_t left = n;;) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= now;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(now);
    int rc;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buf.begin(), buf.end() - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0 && rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// A page stream of `n` copies of `element`, each with a random record
// prefix and id so that the page inflates about as far as real ones.
Bytes page_of(const Bytes& element, std::size_t n, Lcg& rng) {
  std::vector<Bytes> elements(n, element);
  for (auto& e : elements)
    if (e.size() >= 24) cfb_test::put_u32(e, 16, rng.next());
  Bytes p = v8_test::page(elements);
  return p;
}

Bytes v8_file(const std::vector<std::pair<std::string, Bytes>>& streams) {
  v8_test::File f;
  for (const auto& [path, data] : streams) f.stream(path, data);
  return f.bytes();
}

// A compound file whose directory holds a chain of storages 70 deep with
// names of 31 characters, and `n` streams below the deepest one listed.
Bytes deep_directory(std::size_t n) {
  v8_test::File f;
  std::string path;
  for (int d = 0; d < 70; ++d) path += std::string(30, 'a') + static_cast<char>('A' + d % 26) + "/";
  const int deepest = f.cfb.storage_at(path.substr(0, 63 * 32 - 1));
  for (std::size_t i = 0; i < n; ++i) f.cfb.stream(deepest, std::string(24, 'x') + std::to_string(1000000 + i), {});
  f.stream("Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({}));
  return f.bytes();
}

// A model index of `n` entries of 32 bytes each claiming a description
// reaching past the end of the stream.
Bytes bad_index(std::size_t n, Lcg& rng) {
  Bytes d(16, 0);
  cfb_test::put_u32(d, 0, 0xAA00BA11);
  cfb_test::put_u32(d, 8, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = d.size();
    d.resize(at + 32, 0);
    cfb_test::put_u64(d, at + 8, (std::uint64_t{rng.next()} << 32) | rng.next());
    cfb_test::put_u16(d, at + 16, 32);
    cfb_test::put_u16(d, at + 18, 0);
    cfb_test::put_u32(d, at + 20, 0xFFFFFF00u);
  }
  return v8_test::deflate(d);
}

// `n` model storages, each with a header stream inflating to `each` bytes.
Bytes big_headers(std::size_t n, std::uint64_t each) {
  const Bytes header = deflated_zeros(each);
  v8_test::File f;
  for (std::size_t i = 0; i < n; ++i) f.stream("Dgn-Md/#" + std::to_string(i) + "/Dgn~Mh", header);
  return f.bytes();
}

// One model whose graphic page holds `n` copies of `element`.
Bytes one_page(const Bytes& element, std::size_t n, std::uint64_t seed = 1) {
  Lcg rng{seed};
  return v8_file({{"Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({})}, {"Dgn-Md/#0/Dgn^G/$1", page_of(element, n, rng)}});
}

// One model whose graphic elements are spread over `pages` page streams.
Bytes many_pages(std::size_t pages) {
  Lcg rng{3};
  std::vector<std::pair<std::string, Bytes>> streams{{"Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({})}};
  const Bytes line = El(3, 136, 1).f64(104, 1).f64(120, 2).bytes();
  for (std::size_t i = 1; i <= pages; ++i) streams.emplace_back("Dgn-Md/#0/Dgn^G/$" + std::to_string(i), page_of(line, 4, rng));
  return v8_file(streams);
}

// One model whose `n` graphic page streams all start at the sectors of the
// first, a line and a megabyte that inflates about 32 times: each entry
// costs the directory 128 bytes and the read a megabyte of inflating.
Bytes pages_sharing_sectors(std::size_t n) {
  Lcg rng{7};
  Bytes trailing(std::size_t{1} << 20, 0);
  for (std::size_t i = 0; i < trailing.size(); i += 64) trailing[i] = static_cast<std::uint8_t>(rng.next());
  v8_test::File f;
  f.stream("Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({}));
  f.stream("Dgn-Md/#0/Dgn^G/$1", v8_test::page({El(3, 136, 1).f64(104, 1).f64(120, 2).bytes()}, std::nullopt, trailing));
  for (std::size_t i = 2; i <= n; ++i) f.stream("Dgn-Md/#0/Dgn^G/$" + std::to_string(i), Bytes(1, 0));
  cfb_test::Built built = f.cfb.build();
  // Start sector and size of every other page stream set to the first's.
  const std::size_t first = built.dir_entry_offset(built.index_of("$1"));
  for (std::size_t i = 0; i < built.entries.size(); ++i) {
    const std::string& name = built.entries[i].name;
    if (name.size() < 2 || name[0] != '$' || name == "$1") continue;
    const std::size_t at = built.dir_entry_offset(i);
    std::copy(built.bytes.begin() + first + 116, built.bytes.begin() + first + 128, built.bytes.begin() + at + 116);
  }
  return built.bytes;
}

// Graphic auxiliary records of empty payload, each a group key of its own.
Bytes aux_records(std::size_t n) {
  Lcg rng{5};
  std::vector<v8_test::AuxRec> recs(n);
  for (auto& r : recs) r.group_key = (std::uint64_t{rng.next()} << 32) | rng.next();
  return v8_file({{"Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({})}, {"Dgn-Md/#0/Dgn^GA/$1", v8_test::aux_page(recs)}});
}

// Complex headers each a component of the one before.
Bytes nested_complex(std::size_t n) {
  std::vector<Bytes> elements;
  Lcg rng{9};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t word = 12u | 0x20000000u | (i > 0 ? 0x40000000u : 0u);
    elements.push_back(El(word, 112, 1, rng.next()).u32(104, 1).bytes());
  }
  return v8_file({{"Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({})}, {"Dgn-Md/#0/Dgn^G/$1", v8_test::page(elements)}});
}

// A shared cell definition among the named elements whose `n` components
// are all held for its block.
Bytes big_shared_cell(std::size_t n) {
  Lcg rng{13};
  std::vector<Bytes> elements{El(34u | 0x20000000u, 200, 1, rng.next()).u32(104, static_cast<std::uint32_t>(n)).bytes()};
  const Bytes line = El(3u | 0x40000000u, 136, 1).f64(104, 1).f64(120, 2).bytes();
  for (std::size_t i = 0; i < n; ++i) {
    elements.push_back(line);
    cfb_test::put_u32(elements.back(), 16, rng.next());
  }
  return v8_file({{"Dgn^Nm/$1", v8_test::page(elements)}, {"Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({})}});
}

// Tags pointing at elements that never come: each becomes an entity late.
Bytes orphan_tags(std::size_t n) {
  Lcg rng{11};
  std::vector<Bytes> elements;
  for (std::size_t i = 0; i < n; ++i)
    elements.push_back(El(37, 160, 1, rng.next()).u64(104, rng.next()).u64(112, 1).bytes());
  return v8_file({{"Dgn-Md/#0/Dgn~Mh", v8_test::model_header_stream({})}, {"Dgn-Md/#0/Dgn^G/$1", v8_test::page(elements)}});
}

enum class Outcome { Read, OverBudget, Refused };

// What a read may hold beyond what it charges: the page of a few records
// being decoded, error texts and warnings.
constexpr std::int64_t kSlack = std::int64_t{2} << 20;

TEST(DgnV8Hostile, CraftedFilesStayWithinEightTimesTheirSizeAndTheFloor) {
  Lcg rng{1};
  struct Row {
    const char* what;
    Bytes bytes;
    Outcome outcome;
    const char* refusal = "";  ///< part of the limit error of a refused read
  };
  const Row rows[] = {
      {"directory 70 storages deep with 8,000 streams below", deep_directory(8000), Outcome::Read},
      {"graphic page of 512 MiB of zeros", v8_file({{"Dgn-Md/#0/Dgn^G/$1", [] {
                                                   Bytes p(16, 0);
                                                   const Bytes z = deflated_zeros(std::uint64_t{512} << 20);
                                                   p.insert(p.end(), z.begin(), z.end());
                                                   return p;
                                                 }()}}),
       Outcome::OverBudget},
      {"model index of 3,500 entries with lengths past their end",
       v8_file({{"Dgn^Ix/Dgn~Mix", bad_index(3500, rng)}}), Outcome::Read},
      {"50 model headers of 8 MiB each", big_headers(50, 8 << 20), Outcome::Refused, "Dgn~Mh inflates"},
      {"six-word elements", one_page(El(3, 12).bytes(), 60000), Outcome::Refused, "inflates"},
      {"six-word elements, compressed", one_page(El(3, 12).bytes(), 400000), Outcome::Refused, "inflates"},
      {"lines", one_page(El(3, 136, 1).f64(104, 1).f64(120, 2).bytes(), 60000), Outcome::Read},
      {"line strings of 1,000 points", one_page(El(4, 104 + 2 + 16000, 1).u16(104, 1000).bytes(), 60), Outcome::Refused, "inflates"},
      {"texts", one_page(El(17, 160, 1).link(v8_test::text_linkage(0, "abc")).bytes(), 60000), Outcome::OverBudget},
      {"cell headers", one_page(El(2, 200, 1).bytes(), 80000), Outcome::OverBudget},
      {"complex headers nested 100,000 deep", nested_complex(100000), Outcome::OverBudget},
      {"shared cell definition of 150,000 lines", big_shared_cell(150000), Outcome::OverBudget},
      {"tags whose targets never come", orphan_tags(90000), Outcome::OverBudget},
      {"4,000 page streams", many_pages(4000), Outcome::Read},
      {"300,000 auxiliary records", aux_records(300000), Outcome::Read},
      {"300 page streams sharing the sectors of one", pages_sharing_sectors(300), Outcome::Refused,
       "inflated size exceeds"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SCOPED_TRACE(row.bytes.size());
    HeapWatch watch;
    auto doc = velmox::read_with(row.bytes, ReadOptions{});
    const std::int64_t size = static_cast<std::int64_t>(row.bytes.size());
    const std::int64_t peak = watch.peak_bytes();
    std::printf("%-55s %9lld bytes  peak %10lld\n", row.what, static_cast<long long>(size), static_cast<long long>(peak));
    EXPECT_LT(peak, 8 * size + (std::int64_t{64} << 20) + kSlack);
    switch (row.outcome) {
      case Outcome::Read:
        EXPECT_TRUE(doc.has_value()) << doc.error().display();
        break;
      case Outcome::OverBudget:
        velmox_hostile::expect_read_or_over_budget(doc, false, row.bytes.size());
        break;
      case Outcome::Refused:
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().display().rfind("limit exceeded: ", 0), 0u) << doc.error().display();
        EXPECT_NE(doc.error().display().find(row.refusal), std::string::npos) << doc.error().display();
        break;
    }
  }
}

}  // namespace
