// One bit-built object for the decoder tests: its data, string and handle
// streams written with the test bit writer, turned into the `Streams` a
// decoder reads, and the checks every decoder test makes afterwards.
//
//   ObjectBits o(kR2000);
//   o.data.bd3(1, 2, 3);
//   o.handles.handle(5, 0x1F);
//   auto r = o.run(curves::ellipse);
//   EXPECT_TRUE(o.reads_exactly());
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/encoding/encoding.h"
#include "dwg/bit_reader.h"
#include "dwg/native.h"
#include "dwg/object/decoder_parts.h"
#include "dwg/object/decoders.h"
#include "dwg/object/framing.h"
#include "bit_writer.h"

namespace velmox_dwg::testing {

using object::kR13;
using object::kR14;
using object::kR2000;
using object::kR2004;
using object::kR2007;
using object::kR2010;
using object::kR2013;
using object::kR2018;

inline const char* version_name(std::uint8_t v) {
  static const char* const names[] = {"R13", "R14", "R2000", "R2004", "R2007", "R2010", "R2013", "R2018"};
  return v < 8 ? names[v] : "?";
}

struct ObjectBits {
  explicit ObjectBits(std::uint8_t v) : version(v) {}

  std::uint8_t version;
  BitWriter data;
  BitWriter handles;
  BitWriter strings;
  bool has_handle_stream = true;
  std::uint32_t max_vertices = 10000000;
  std::uint32_t max_string_bytes = 1 << 20;
  std::uint64_t own_handle = 0x100;

  /// Text in the version's place: TV in the data stream before R2007, TU
  /// in the string stream from R2007.
  ObjectBits& text(std::string_view t) {
    if (version >= kR2007) {
      strings.tu(t);
    } else {
      data.tv(t);
    }
    return *this;
  }
  /// BT and BE in the version's form.
  ObjectBits& bt(double d) {
    data.bt(d, version >= kR2000);
    return *this;
  }
  ObjectBits& be(double x, double y, double z) {
    data.be(x, y, z, version >= kR2000);
    return *this;
  }
  ObjectBits& handle(std::uint64_t value) {
    handles.handle(value == 0 ? 0 : 5, value);
    return *this;
  }

  /// The streams over the bytes written so far, each ending at its last
  /// written bit; `tail` more bytes in each buffer past its end (so that
  /// the decoders' unchecked runs, which need bytes beyond, are taken).
  object::Streams& streams(std::size_t tail = 0) {
    d_ = data.bytes();
    h_ = handles.bytes();
    s_ = strings.bytes();
    for (auto* b : {&d_, &h_, &s_}) b->resize(b->size() + tail, 0xA5);
    s = object::Streams{};
    s.encoding = &velmox_core::encoding::windows_1252();
    s.max_string_bytes = max_string_bytes;
    s.max_vertices = max_vertices;
    s.version = version;
    s.handle = own_handle;
    s.data = bits::BitReader::over(d_);
    s.data.end = data.size_bits();
    if (has_handle_stream) {
      s.handles = bits::BitReader::over(h_);
      s.handles->end = handles.size_bits();
    }
    if (version >= kR2007) {
      s.strings = bits::BitReader::over(s_);
      s.strings->end = strings.size_bits();
    }
    return s;
  }

  /// Runs one decoder over the streams.
  object::DecodeResult run(object::Decoder f, std::uint16_t type_code = 0) {
    last_decoder_ = f;
    last_type_ = type_code;
    auto& st = streams();
    native::CommonData common;
    object::DecodeContext ctx{type_code, &common};
    return f(st, ctx);
  }

  /// Whether the decoder consumed every bit written to each stream.
  bool all_read() const {
    if (s.data.remaining() != 0) return false;
    if (s.handles && s.handles->remaining() != 0) return false;
    if (s.strings && s.strings->remaining() != 0) return false;
    return true;
  }

  /// Both checks of a decoder that reads its object to the last bit, after
  /// `run`: every bit read (`all_read`) and every cut failing
  /// (`every_truncation_fails`).
  ::testing::AssertionResult reads_exactly() {
    const bool whole = all_read();
    ::testing::AssertionResult cuts = every_truncation_fails();
    if (whole && cuts) return cuts;
    ::testing::AssertionResult failed = ::testing::AssertionFailure();
    if (!whole) failed << "bits left unread" << (cuts ? "" : "; ");
    if (!cuts) failed << cuts.message();
    return failed;
  }

  /// Whether the last decoder `run` fails on every shortened copy of each
  /// stream: it never returns a record built from part of its input. Meant
  /// for objects the decoder reads to the last bit (`all_read`). Each cut
  /// is tried with the buffers ending at the written bytes and with bytes
  /// past them, and the whole streams with bytes past them read to the
  /// same ends.
  ::testing::AssertionResult every_truncation_fails() {
    const object::Decoder f = last_decoder_;
    const std::uint16_t type_code = last_type_;
    constexpr std::size_t kTail = 256;
    auto ends = [&](std::size_t tail) {
      auto& st = streams(tail);
      native::CommonData common;
      object::DecodeContext ctx{type_code, &common};
      const bool read = f(st, ctx).has_value();
      return std::array<std::uint64_t, 4>{read, st.data.pos, st.handles ? st.handles->pos : 0,
                                          st.strings ? st.strings->pos : 0};
    };
    if (ends(0) != ends(kTail)) {
      return ::testing::AssertionFailure() << "read otherwise with bytes past the streams";
    }
    const std::uint64_t lengths[3] = {data.size_bits(), handles.size_bits(), strings.size_bits()};
    for (std::size_t tail : {std::size_t{0}, kTail}) {
      for (int stream = 0; stream < 3; ++stream) {
        for (std::uint64_t k = 0; k < lengths[stream]; ++k) {
          auto& st = streams(tail);
          bits::BitReader* r = stream == 0 ? &st.data : stream == 1 ? (st.handles ? &*st.handles : nullptr)
                                                                    : (st.strings ? &*st.strings : nullptr);
          if (r == nullptr) break;
          r->end = k;
          native::CommonData common;
          object::DecodeContext ctx{type_code, &common};
          if (f(st, ctx)) {
            return ::testing::AssertionFailure() << "decoded with stream " << stream << " cut to " << k << " of "
                                                 << lengths[stream] << " bits, " << tail << " bytes past it";
          }
        }
      }
    }
    streams();
    return ::testing::AssertionSuccess();
  }

  object::Streams s;

 private:
  std::vector<std::uint8_t> d_, h_, s_;
  object::Decoder last_decoder_ = nullptr;
  std::uint16_t last_type_ = 0;
};

/// The payload of a successful decode; fails the test otherwise.
template <class T>
const T& payload(const object::DecodeResult& r) {
  static const T empty{};
  if (!r) {
    ADD_FAILURE() << "decode failed: " << r.error().display();
    return empty;
  }
  if (!r->holds<T>()) {
    ADD_FAILURE() << "decoded into alternative " << r->index();
    return empty;
  }
  return r->get<T>();
}

/// The display text of a failed decode ("" when it succeeded).
inline std::string failure(const object::DecodeResult& r) { return r ? std::string() : r.error().display(); }

}  // namespace velmox_dwg::testing
