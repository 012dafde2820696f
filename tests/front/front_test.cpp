/*
 * Exercises the front end: `detect` on file signatures, `read_with` and `open_with` refusing input
 * over `max_input_bytes` before any format is chosen, `open_with` reporting operating-system
 * errors, and `allocate_input` sizes. The file tests all compare a document read from a path with
 * the one `read_with` gives on the same bytes held whole. They cover chunked reads, DXF windows
 * and the code-page pre-scan, down to the error text and the warnings. A limit check passes when
 * the size equals the limit, and only then does format detection run.
 */
#include "front/front.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/temp_file.h"

namespace {

using velmox_core::Error;
using velmox_core::ReadOptions;
using velmox_core::error::ErrorKind;
using velmox_core::model::Format;

// Copies each character as one byte so inputs can be written as literals; inputs with a NUL inside
// must be built with an explicit length, as the DGN rows are.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// An `expected` of nullopt means `detect` recognises no format.
struct DetectRow {
  std::string input;
  std::optional<Format> expected;
};

// Rows show the DWG versions AC1012 to AC1032 accepted and AC1009, AC1033 and a five-byte prefix
// refused. A DGN v7 start passes with 0x08 or 0xC8 first but not 0x88, and needs four bytes. DXF
// is recognised from a group code 0 line, with leading spaces or CRLF or after a 999 comment, but
// not from code 1.
TEST(Detect, RecognisesSignaturesInOrder) {
  const DetectRow rows[] = {
      {"AC1012", Format::Dwg},
      {"AC1014", Format::Dwg},
      {"AC1015", Format::Dwg},
      {"AC1018", Format::Dwg},
      {"AC1021", Format::Dwg},
      {"AC1024", Format::Dwg},
      {"AC1027", Format::Dwg},
      {"AC1032 and more bytes", Format::Dwg},
      {"AC1032\n0\nSECTION\n", Format::Dwg},  // DWG is tested before DXF
      {"AC1009", std::nullopt},
      {"AC103", std::nullopt},
      {"AC1033", std::nullopt},
      {std::string("\x08\x05\x17\x00", 4), Format::DgnV7},
      {std::string("\x08\x09\xFE\x02", 4), Format::DgnV7},
      {std::string("\xC8\x09\xFE\x02", 4), Format::DgnV7},
      {std::string("\x88\x09\xFE\x02", 4), std::nullopt},
      {std::string("\x08\x05\x17", 3), std::nullopt},
      {"", std::nullopt},
      {"plain text", std::nullopt},
      {"0\nSECTION\n2\nHEADER\n", Format::Dxf},
      {"  0\r\nEOF\r\n", Format::Dxf},
      {"999\ncomment\n0\nSECTION\n", Format::Dxf},
      {"1\nSECTION\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(velmox::detect(bytes_of(row.input)), row.expected);
  }
}

// The eight-byte compound-file signature padded with zeros to 512 bytes holds no DGN entry, so it
// must not be taken for DgnV8.
TEST(Detect, CompoundFileWithoutDgnEntryIsNotDgnV8) {
  // A compound-file signature followed by nothing that parses.
  const auto input = bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  EXPECT_EQ(velmox::detect(input), std::nullopt);
}

// Traced: one byte at limit 0 and four bytes at limit 3 exceed; four bytes at limit 4 pass the
// check and fail only at detection; empty input at limit 0 is not over the limit.
TEST(ReadWith, RefusesInputOverTheLimit) {
  struct Row {
    std::string input;
    std::uint64_t limit;
    ErrorKind kind;
    std::string display;
  };
  const Row rows[] = {
      {"x", 0, ErrorKind::LimitExceeded, "limit exceeded: input is 1 bytes, limit is 0"},
      {"abcd", 3, ErrorKind::LimitExceeded, "limit exceeded: input is 4 bytes, limit is 3"},
      {"abcd", 4, ErrorKind::UnknownFormat, "unrecognized file format"},
      {"", 0, ErrorKind::UnknownFormat, "unrecognized file format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input + " / " + std::to_string(row.limit));
    // Default options with only the input limit changed, so any other refusal comes from
    // detection.
    ReadOptions options;
    options.limits.max_input_bytes = row.limit;
    auto doc = velmox::read_with(bytes_of(row.input), options);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind(), row.kind);
    EXPECT_EQ(doc.error().display(), row.display);
  }
}

// Each test gets its own temporary directory, so file names may repeat across tests.
class OpenWith : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& contents) {
    const auto path = dir_.path() / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  const velmox_test::TempDir dir_;
};

// A ten-byte file: limit 10 passes, 9 and 0 are refused with the real size, and the largest 64-bit
// limit must not wrap in the comparison.
TEST_F(OpenWith, ChecksSizeBeforeReading) {
  const std::string path = write("ten.bin", std::string(10, 'x'));
  struct Row {
    std::uint64_t limit;
    std::string display;
  };
  const Row rows[] = {
      {10, "unrecognized file format"},
      {9, "limit exceeded: input is 10 bytes, limit is 9"},
      {0, "limit exceeded: input is 10 bytes, limit is 0"},
      {std::numeric_limits<std::uint64_t>::max(), "unrecognized file format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    ReadOptions options;
    options.limits.max_input_bytes = row.limit;
    auto doc = velmox::open_with(path, options);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().display(), row.display);
  }
}

// The message reports 4 bytes, the file's real size, the same text `read_with` gives for these
// bytes.
TEST_F(OpenWith, ReadsTheFileAndDispatches) {
  const std::string path = write("limit.bin", "abcd");
  ReadOptions options;
  options.limits.max_input_bytes = 2;
  // Same refusal as read_with on the same bytes: the contents reach it.
  auto doc = velmox::open_with(path, options);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().display(), "limit exceeded: input is 4 bytes, limit is 2");
}

// A missing file, a directory and a file under a missing directory: each must map to its IoKind
// and keep the errno, and the display must end with the os error suffix.
TEST_F(OpenWith, ReportsOperatingSystemErrors) {
  struct Row {
    std::string path;
    velmox_core::error::IoKind io_kind;
    int os_errno;
  };
  const Row rows[] = {
      {(dir_.path() / "missing.dxf").string(), velmox_core::error::IoKind::NotFound, ENOENT},
      {dir_.path().string(), velmox_core::error::IoKind::IsADirectory, EISDIR},
      {(dir_.path() / "missing" / "x.dxf").string(), velmox_core::error::IoKind::NotFound, ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto doc = velmox::open_with(row.path, ReadOptions{});
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind(), ErrorKind::Io);
    EXPECT_EQ(doc.error().io_kind(), row.io_kind);
    EXPECT_EQ(doc.error().os_errno(), row.os_errno);
    EXPECT_TRUE(doc.error().display().ends_with(" (os error " + std::to_string(row.os_errno) + ")"));
  }
}

// The prefix before the NUL names an existing file with a DWG signature, so truncating the name at
// the NUL would open it; errno 0 shows no system call was made.
TEST_F(OpenWith, RefusesNulBeforeOpening) {
  // The part before the NUL exists: the refusal must not depend on it.
  const std::string path = write("a", "AC1032");
  auto doc = velmox::open_with(path + std::string(1, '\0') + "b", ReadOptions{});
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kind(), ErrorKind::Io);
  EXPECT_EQ(doc.error().os_errno(), 0);
  EXPECT_EQ(doc.error().display(), "file name contained an unexpected NUL byte");
}

// 300000 bytes: a limit one below is refused with the exact size, and a limit equal to it reaches
// detection, where the 'z' bytes are unknown.
TEST_F(OpenWith, ReadsAFileLargerThanOneChunk) {
  // More than the first read's chunk, still under the limit.
  const std::string path = write("big.bin", std::string(300000, 'z'));
  ReadOptions options;
  options.limits.max_input_bytes = 299999;
  auto over = velmox::open_with(path, options);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), "limit exceeded: input is 300000 bytes, limit is 299999");
  options.limits.max_input_bytes = 300000;
  auto at = velmox::open_with(path, options);
  ASSERT_FALSE(at.has_value());
  EXPECT_EQ(at.error().kind(), ErrorKind::UnknownFormat);
}

// Each pass adds a LINE on one of seven layers and a TEXT until the text reaches 12 MiB, which
// gives well over 100000 entities.
TEST_F(OpenWith, LargeDxfReadsAsFromBytes) {
  // Over ten megabytes, so that the file buffer is given back in part
  // during the read: the document must be the one read from kept bytes.
  std::string text = "0\nSECTION\n2\nENTITIES\n";
  for (int i = 0; text.size() < (12u << 20); ++i) {
    const std::string n = std::to_string(i);
    text += "0\nLINE\n8\nL" + std::to_string(i % 7) + "\n10\n" + n + "\n20\n0.5\n11\n1\n21\n" + n + "\n";
    text += "0\nTEXT\n10\n" + n + "\n20\n1\n40\n2\n1\nnote " + n + "\n";
  }
  text += "0\nENDSEC\n0\nEOF\n";
  const std::string path = write("large.dxf", text);
  auto from_file = velmox::open_with(path, ReadOptions{});
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto from_bytes = velmox::read_with(bytes, ReadOptions{});
  ASSERT_TRUE(from_file.has_value()) << from_file.error().display();
  ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error().display();
  EXPECT_GT(from_file->models.at(0).entities.size(), 100000u);
  EXPECT_TRUE(*from_file == *from_bytes);
}

// Files over a megabyte are read through a window when they are DXF, and
// whole otherwise or when the code-page pre-scan needs more than the first
// megabyte: every way must give what the same bytes give when held whole,
// the first error and the warnings included.
TEST_F(OpenWith, LargeFilesReadAsTheirBytes) {
  // Appends LINE records on layers L0 to L4 until at least `bytes` long, so the result may pass
  // the size by part of one record.
  auto lines = [](std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
      out += "0\nLINE\n8\nL" + std::to_string(i % 5) + "\n10\n" + std::to_string(i) + "\n20\n0.5\n";
    }
    return out;
  };
  const std::string header = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n";
  const std::string body = lines(3u << 20);
  const std::string whole = header + "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
  // Binary DXF with 16-bit codes.
  std::string binary("AutoCAD Binary DXF\r\n\x1a\0", 22);
  // Writes the group code as two bytes, low byte first.
  auto code = [&](int c) { binary += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)}; };
  auto str = [&](int c, std::string_view v) {
    code(c);
    binary += v;
    binary += '\0';
  };
  // Copies the double's bytes as the host holds them.
  auto f64 = [&](int c, double d) {
    code(c);
    char raw[8];
    std::memcpy(raw, &d, 8);
    binary.append(raw, 8);
  };
  str(0, "SECTION");
  str(2, "ENTITIES");
  // TEXT strings grow to 4999 bytes, under the 512 KiB string limit set below, until the binary
  // passes 3 MiB.
  for (int i = 0; binary.size() < (3u << 20); ++i) {
    str(0, "TEXT");
    str(8, "0");
    f64(10, i);
    f64(40, 2);
    str(1, std::string(static_cast<std::size_t>(i % 5000), 'x'));
  }
  str(0, "ENDSEC");
  str(0, "EOF");
  struct Row {
    std::string name;
    std::string text;
  };
  const Row rows[] = {
      {"ASCII", whole},
      {"ASCII cut inside a record", whole.substr(0, (2u << 20) + 7)},
      {"CRLF line ends", [&] {
         // Doubles every line end, so offsets differ from the LF form past each window boundary.
         std::string t;
         for (const char c : whole) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       }()},
      {"a header longer than the first megabyte",
       [] {
         // Header variables fill 1.5 MiB so that $DWGCODEPAGE lies past the first megabyte; the
         // TEXT byte 0xC4 after it reads differently under that code page.
         std::string t = "0\nSECTION\n2\nHEADER\n";
         for (int i = 0; t.size() < (3u << 19); ++i) t += "9\n$V" + std::to_string(i) + "\n1\n" + std::string(40, 'h') + "\n";
         return t + "9\n$DWGCODEPAGE\n3\nANSI_1251\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nTEXT\n1\n\xC4\n0\nENDSEC\n";
       }()},
      {"a string over the limit past the first window", header + "0\nSECTION\n2\nENTITIES\n" + lines(1u << 20) +
                                                            "0\nTEXT\n1\n" + std::string(1u << 20, 's') + "\n"},
      {"binary", binary},
      {"binary cut inside a string", binary.substr(0, binary.size() - 3000)},
      {"not a drawing", std::string(2u << 20, 'q')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadOptions options;
    // 512 KiB: the binary strings fit, while the 1 MiB string row must fail the same way from file
    // and from bytes.
    options.limits.max_string_bytes = 1u << 19;
    // The row index, from pointer difference, keeps each row's file distinct.
    const std::string path = write("large_" + std::to_string(&row - rows) + ".dxf", row.text);
    auto from_file = velmox::open_with(path, options);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(row.text.data()), row.text.size());
    auto from_bytes = velmox::read_with(bytes, options);
    // Both reads succeed or both fail; a failure must give the same first error text.
    ASSERT_EQ(from_file.has_value(), from_bytes.has_value());
    if (!from_bytes) {
      EXPECT_EQ(from_file.error().display(), from_bytes.error().display());
      continue;
    }
    // Guards against two equal but empty documents passing.
    EXPECT_FALSE(from_bytes->models.at(0).entities.empty());
    EXPECT_TRUE(*from_file == *from_bytes);
    EXPECT_EQ(from_file->warnings, from_bytes->warnings);
  }
}

}  // namespace

namespace {

// Needs a /proc file system; limit 5 stops the read at 6 bytes, and the message reports 6 rather
// than the file's full length.
TEST(OpenWithProc, StopsOneByteOverTheLimitWhenTheSizeLies) {
  // /proc files report size 0 but hold data: the reported size passes the
  // check, and the read must stop at limit + 1 bytes.
  velmox_core::ReadOptions options;
  options.limits.max_input_bytes = 5;
  auto doc = velmox::open_with("/proc/self/status", options);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().display(), "limit exceeded: input is 6 bytes, limit is 5");
}

}  // namespace

namespace {

// Sizes 0, 1, 4095, 4 MiB and 5 MiB plus 3. A zero size still returns a non-null pointer, and
// writing one byte every 4096 plus the last byte touches each page.
TEST(InputBuffer, AllocatesWritableBuffersOfEverySize) {
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4095},
                             std::uint64_t{4} << 20, (std::uint64_t{5} << 20) + 3}) {
    SCOPED_TRACE(size);
    velmox::InputBuffer buf = velmox::allocate_input(size);
    ASSERT_NE(buf.get(), nullptr);
    for (std::uint64_t i = 0; i < size; i += 4096) buf.get()[i] = 0xAB;
    if (size > 0) buf.get()[size - 1] = 0xCD;
  }
}

// AddressSanitizer ends the program on an oversized allocation instead of
// failing it, so this is built in the plain trees only.
#if !defined(VELMOX_ASAN)
TEST(InputBuffer, ImpossibleSizesThrowBadAlloc) {
  // 2^50 and the largest 64-bit size must throw bad_alloc rather than return null or wrap.
  EXPECT_THROW((void)velmox::allocate_input(std::uint64_t{1} << 50), std::bad_alloc);
  EXPECT_THROW((void)velmox::allocate_input(~std::uint64_t{0}), std::bad_alloc);
}
#endif

}  // namespace
