// Our compound-file writer and the seed rewrite: what they write opens in our
// reader and in python3-olefile; storages, class ids, state bits and times
// survive; the entry, stream and output limits stop with their messages.
#include <gtest/gtest.h>

#include "dgn/cfb.h"
#include "dgn/cfb_writer.h"
#include "dgn/writer/container.h"
#include "seeds.h"

namespace {

using velmox_core::error::ErrorKind;
using velmox_dgn::cfb::CompoundFile;
using velmox_dgn::cfb::Writer;
using Bytes = std::vector<std::uint8_t>;
namespace container = velmox_dgn::writer::container;

// Deterministic test bytes: byte i is i*31+salt truncated to 8 bits, so different salts give
// different contents; for example, pattern(3, 1) is {1, 32, 63}.
Bytes pattern(std::size_t n, std::uint8_t salt) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + salt);
  return b;
}

// Parses with our reader and returns the stream at path. A missing path records a test failure and
// yields an empty vector rather than dereferencing null.
Bytes stream_of(const Bytes& file, const std::string& path) {
  auto cf = CompoundFile::parse(file, true);
  EXPECT_TRUE(cf.has_value());
  const auto* p = cf->find(path);
  EXPECT_NE(p, nullptr) << path;
  return p ? *cf->read_stream(p->index) : Bytes{};
}

// Mini-stream streams, sector streams, an empty stream, nested storages and
// (version 3) a file large enough to need DIFAT sectors.
TEST(CfbWriter, OurReaderAndOlefileReadEveryStream) {
  // Both major versions run the same checks; only version 3 also writes the 8 MiB stream that
  // needs DIFAT sectors.
  for (std::uint16_t version : {3, 4}) {
    SCOPED_TRACE(version);
    Writer w(version);
    ASSERT_TRUE(w.storage("A/B/C"));
    ASSERT_TRUE(w.stream("A/B/C/small", pattern(100, 1)));
    ASSERT_TRUE(w.stream("A/big", pattern(70000, 2)));
    ASSERT_TRUE(w.stream("empty", {}));
    ASSERT_TRUE(w.stream("edge", pattern(4096, 3)));
    // With these forty streams there are 48 entries, counting the root, so the directory needs
    // more than one sector in either version. Their sizes run from 0 to 1950 bytes, which keeps
    // them in the mini stream.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(w.stream("A/s" + std::to_string(i), pattern(i * 50, 4)));
    if (version == 3) {
      ASSERT_TRUE(w.stream("huge", pattern(8u << 20, 5)));
    }
    // The parent storage "missing" was never created, so the stream is refused.
    EXPECT_FALSE(w.stream("missing/x", {}));
    // UINT64_MAX as the output cap means no practical limit.
    auto file = w.finish(UINT64_MAX);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(stream_of(*file, "A/B/C/small"), pattern(100, 1));
    EXPECT_EQ(stream_of(*file, "A/big"), pattern(70000, 2));
    EXPECT_EQ(stream_of(*file, "edge"), pattern(4096, 3));
    EXPECT_EQ(stream_of(*file, "A/s39"), pattern(39 * 50, 4));
    EXPECT_TRUE(stream_of(*file, "empty").empty());
    if (version == 3) {
      EXPECT_EQ(stream_of(*file, "huge"), pattern(8u << 20, 5));
    }
    // The script prints each stream's path, length and CRC-32 as olefile reads it, so its bytes
    // can be compared with ours without a byte-by-byte dump.
    const auto [rc, out] = seed_test::olefile(
        *file,
        "import zlib\n"
        "for e in sorted(o.listdir(streams=True,storages=False)):\n"
        "  d=o.openstream(e).read()\n"
        "  print('/'.join(e),len(d),zlib.crc32(d))\n");
    ASSERT_EQ(rc, 0) << out;
    // zlib's crc32 over the same pattern must equal the CRC printed from olefile's read.
    EXPECT_NE(out.find("A/B/C/small 100 " + std::to_string(crc32(0, pattern(100, 1).data(), 100))), std::string::npos)
        << out;
    EXPECT_NE(out.find("A/big 70000 "), std::string::npos);
    // An empty stream prints length 0 and CRC 0.
    EXPECT_NE(out.find("empty 0 0"), std::string::npos);
  }
}

TEST(CfbWriter, OutputCapIsAnIoError) {
  Writer w(3);
  ASSERT_TRUE(w.stream("s", pattern(5000, 1)));
  auto fits = w.finish(UINT64_MAX);
  ASSERT_TRUE(fits.has_value());
  // The same writer can be finished again. A cap equal to the exact output size passes, while one
  // byte less must fail.
  EXPECT_TRUE(w.finish(fits->size()).has_value());
  auto over = w.finish(fits->size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), ErrorKind::Io);
  EXPECT_EQ(over.error().text(), "CFB output limit exceeded");
}

// A seed with class ids, state bits and times on storages and streams.
Bytes stamped_seed() {
  // Setter and stream results are discarded with (void), and finish is dereferenced unchecked, so
  // this helper assumes every call succeeds.
  Writer w(3);
  (void)w.storage("Dgn-Md/#0");
  (void)w.stream("Dgn~H", pattern(30, 1));
  (void)w.stream("Dgn-Md/#0/Dgn~Mh", pattern(40, 2));
  (void)w.stream("Dgn-Md/#0/old", pattern(50, 3));
  (void)w.stream("keep", pattern(5000, 4));
  std::array<std::uint8_t, 16> clsid{};
  // The root's class id is bytes 1 to 16. Dgn-Md's differs only in its first byte (0xEE), so the
  // tests tell the two apart by clsid[0] alone.
  for (int i = 0; i < 16; ++i) clsid[i] = static_cast<std::uint8_t>(i + 1);
  (void)w.set_clsid("", clsid);
  (void)w.set_times("", 111, 112);
  clsid[0] = 0xEE;
  (void)w.set_clsid("Dgn-Md", clsid);
  (void)w.set_state_bits("Dgn-Md", 7);
  (void)w.set_times("Dgn-Md", 1000, 2000);
  (void)w.set_state_bits("Dgn-Md/#0/Dgn~Mh", 0x55);
  (void)w.set_times("Dgn-Md/#0/Dgn~Mh", 3000, 4000);
  return *w.finish(UINT64_MAX);
}

const velmox_dgn::cfb::DirEntry& entry(const CompoundFile& cf, const std::string& path) {
  return cf.entries[cf.find(path)->index];
}

// In a StreamMap, a byte value replaces or creates a stream, and nullopt deletes one.
TEST(Rewrite, ReplacedDeletedAndNewStreamsKeepTheSeedsMetadata) {
  const Bytes seed = stamped_seed();
  velmox_dgn::writer::StreamMap map;
  map["Dgn-Md/#0/Dgn~Mh"] = pattern(60, 9);
  map["Dgn-Md/#0/old"] = std::nullopt;
  // The storage Dgn^GA does not exist in the seed, so writing this path must create it under #0.
  map["Dgn-Md/#0/Dgn^GA/$3"] = pattern(10, 8);
  map["Dgn-Md/#9/gone"] = std::nullopt;  // a deletion of nothing changes nothing
  auto out = container::rewrite(seed, map, {});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  auto cf = CompoundFile::parse(*out, true);
  ASSERT_TRUE(cf.has_value());
  EXPECT_EQ(stream_of(*out, "Dgn-Md/#0/Dgn~Mh"), pattern(60, 9));
  EXPECT_EQ(stream_of(*out, "keep"), pattern(5000, 4));
  EXPECT_EQ(stream_of(*out, "Dgn-Md/#0/Dgn^GA/$3"), pattern(10, 8));
  EXPECT_EQ(cf->find("Dgn-Md/#0/old"), nullptr);
  // The no-op deletion must not leave a #9 storage behind.
  EXPECT_EQ(cf->find("Dgn-Md/#9"), nullptr);
  // Entry 0 is the root, stamped with clsid[0] == 1 and created time 111 in the seed.
  EXPECT_EQ(cf->entries[0].clsid[0], 1);
  EXPECT_EQ(cf->entries[0].created, 111u);
  EXPECT_EQ(entry(*cf, "Dgn-Md").clsid[0], 0xEE);
  EXPECT_EQ(entry(*cf, "Dgn-Md").state_bits, 7u);
  EXPECT_EQ(entry(*cf, "Dgn-Md").modified, 2000u);
  EXPECT_EQ(entry(*cf, "Dgn-Md/#0/Dgn~Mh").state_bits, 0x55u);
  EXPECT_EQ(entry(*cf, "Dgn-Md/#0/Dgn~Mh").created, 3000u);
  EXPECT_EQ(entry(*cf, "Dgn-Md/#0/Dgn~Mh").modified, 4000u);
  // New entries take the root's created time as both times.
  for (const char* path : {"Dgn-Md/#0/Dgn^GA", "Dgn-Md/#0/Dgn^GA/$3"}) {
    // Both the new storage and its new stream carry 111 as their created and modified times.
    EXPECT_EQ(entry(*cf, path).created, 111u) << path;
    EXPECT_EQ(entry(*cf, path).modified, 111u) << path;
  }
  const auto [rc, text] = seed_test::olefile(*out,
                                             "print(o.getclsid('Dgn-Md'), o.getctime('Dgn-Md/#0/Dgn^GA'),"
                                             " sorted('/'.join(e) for e in o.listdir()))\n");
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("Dgn-Md/#0/Dgn^GA/$3"), std::string::npos) << text;
}

TEST(Rewrite, AnEmptyMapCopiesEverything) {
  const Bytes seed = stamped_seed();
  // An empty map with default options is a plain copy.
  auto out = container::rewrite(seed, {}, {});
  ASSERT_TRUE(out.has_value());
  auto a = CompoundFile::parse(seed, true), b = CompoundFile::parse(*out, true);
  // Equal path counts, then per path equal class id, state bits, both times and size, plus equal
  // bytes for streams.
  ASSERT_EQ(a->paths.size(), b->paths.size());
  for (const auto& p : a->paths) {
    const std::string path = a->path(p);
    const auto& x = a->entries[p.index];
    const auto& y = entry(*b, path);
    EXPECT_EQ(x.clsid, y.clsid) << path;
    EXPECT_EQ(std::tie(x.state_bits, x.created, x.modified, x.size), std::tie(y.state_bits, y.created, y.modified, y.size))
        << path;
    if (p.kind == velmox_dgn::cfb::EntryKind::Stream) {
      EXPECT_EQ(stream_of(seed, path), stream_of(*out, path));
    }
  }
}

TEST(Rewrite, LimitsStopWithTheirMessages) {
  const Bytes seed = stamped_seed();
  auto cf = CompoundFile::parse(seed, true);
  // The entry limit under test is the seed's path count plus one: one less fails, and this exact
  // value passes.
  const std::uint64_t entries = cf->paths.size() + 1;
  struct Case {
    const char* name;
    velmox_core::ReadOptions options;
    const char* text;
    ErrorKind kind;
  };
  std::vector<Case> cases;
  // Builds default ReadOptions and lets the given lambda change only its limits.
  auto with = [&](auto set) {
    velmox_core::ReadOptions o;
    set(o.limits);
    return o;
  };
  cases.push_back({"seed one byte over", with([&](auto& l) { l.max_input_bytes = seed.size() - 1; }), "DGN seed bytes",
                   ErrorKind::LimitExceeded});
  cases.push_back({"one entry too many", with([&](auto& l) { l.max_objects = entries - 1; }), "CFB entries",
                   ErrorKind::LimitExceeded});
  cases.push_back({"stream total", with([&](auto& l) { l.max_decompressed_bytes = 100; }), "CFB streams",
                   ErrorKind::LimitExceeded});
  // A cap of the seed's own size passes on a plain copy, but is exceeded once the 20000-byte
  // stream is added. The failure is the writer's Io error, not a LimitExceeded.
  cases.push_back({"output cap", with([&](auto& l) { l.max_input_bytes = seed.size(); }), "CFB output limit exceeded",
                   ErrorKind::Io});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmox_dgn::writer::StreamMap map;
    // Only the output-cap case adds a stream; the others must fail on the unchanged seed.
    if (std::string(c.name) == "output cap") map["more"] = pattern(20000, 1);
    auto out = container::rewrite(seed, map, c.options);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), c.kind);
    EXPECT_EQ(out.error().text(), c.text);
  }
  // Exactly at the limits passes.
  auto exact = with([&](auto& l) {
    l.max_input_bytes = seed.size();
    l.max_objects = entries;
  });
  EXPECT_TRUE(container::rewrite(seed, {}, exact).has_value());
  // A size limit of 4999 below the 5000-byte stream fails, while exactly 5000 returns its bytes.
  EXPECT_EQ(container::stream(seed, "keep", 4999).error().text(), "DGN seed stream");
  EXPECT_EQ(*container::stream(seed, "keep", 5000), pattern(5000, 4));
  // The leading slash, empty components and "." components are dropped from the key.
  EXPECT_EQ(container::stream_key("/Dgn-Md/./0//Dgn~Mh"), "Dgn-Md/0/Dgn~Mh");
}

}  // namespace
