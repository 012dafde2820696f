// ISO-2022-JP: a stateful 7-bit encoding switched by escape sequences
// between ASCII, JIS X 0201 Roman, half-width katakana and JIS X 0208.
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {
namespace {

// The decoder's states: ascii, roman, katakana and lead_byte are the four modes an escape sequence
// can select (lead_byte being JIS X 0208), trail_byte waits for the second byte of a JIS X 0208
// pair, and escape_start and escape are inside an escape sequence.
enum class State : std::uint8_t { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };

}  // namespace

bool decode_iso_2022_jp(Bytes bytes, Sink& out) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  bool errors = false;
  State state = State::ascii;
  // The mode to fall back to when an escape sequence turns out to be bad; only a known escape
  // changes it.
  State output_state = State::ascii;
  // Holds the first byte of a JIS X 0208 pair, or, in the escape state, the byte after ESC (0x24
  // or 0x28).
  std::uint8_t lead = 0;
  // Set right after an escape sequence: a second one straight after it
  // (nothing between the two) is an error.
  bool output = false;
  std::size_t i = 0;
  const auto error = [&] {
    out.put_replacement();
    errors = true;
  };
  for (;;) {
    // Each pass handles one byte or the end of input and puts at most one character, so room for
    // one is reserved each time.
    out.reserve(3);
    const bool eof = i >= n;
    const std::uint8_t b = eof ? 0 : s[i];
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::lead_byte:
        // End of input between characters ends decoding with no error of its own.
        if (eof) return errors;
        ++i;
        if (b == 0x1B) {
          state = State::escape_start;
          continue;
        }
        // Any byte that is not ESC clears the flag, so only two escapes with nothing between them
        // count as back to back.
        output = false;
        if (state == State::ascii) {
          // Shift-out 0x0E and shift-in 0x0F are refused even though they are below 0x80.
          if (b <= 0x7F && b != 0x0E && b != 0x0F) {
            out.put(static_cast<char>(b));
          } else {
            error();
          }
        } else if (state == State::roman) {
          // JIS X 0201 Roman differs from ASCII only here: 0x5C is the yen sign and 0x7E the
          // overline.
          if (b == 0x5C) {
            out.put_cp(0x00A5);
          } else if (b == 0x7E) {
            out.put_cp(0x203E);
          } else if (b <= 0x7F && b != 0x0E && b != 0x0F) {
            out.put(static_cast<char>(b));
          } else {
            error();
          }
        } else if (state == State::katakana) {
          if (b >= 0x21 && b <= 0x5F) {
            // Bytes 0x21..0x5F map in order onto U+FF61..U+FF9F, e.g. 0x21 gives U+FF61.
            out.put_cp(0xFF61 - 0x21 + b);
          } else {
            error();
          }
        } else {
          if (b >= 0x21 && b <= 0x7E) {
            lead = b;
            state = State::trail_byte;
          } else {
            error();
          }
        }
        continue;
      case State::trail_byte:
        // Set first so that every way out of this case returns to JIS X 0208 mode.
        state = State::lead_byte;
        if (eof) {
          // A lead byte cut off by the end gives one error; the next pass then ends in lead_byte.
          error();
          continue;
        }
        ++i;
        if (b == 0x1B) {
          state = State::escape_start;
          // An ESC in place of the trail byte reports the broken pair and still starts the escape
          // sequence.
          error();
        } else if (b >= 0x21 && b <= 0x7E) {
          // Row-major index over 94 columns, e.g. lead 0x30 and trail 0x21 give (15 * 94) + 0 =
          // 1410; a zero entry means the pair has no mapping.
          const char32_t cp = tables::k_jis0208[(lead - 0x21u) * 94u + (b - 0x21u)];
          if (cp != 0) {
            out.put_cp(cp);
          } else {
            error();
          }
        } else {
          error();
        }
        continue;
      case State::escape_start:
        if (!eof && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = State::escape;
          ++i;
          continue;
        }
        // The byte (if any) is read again in the state before the escape.
        output = false;
        // The error stands for the ESC byte itself.
        state = output_state;
        error();
        continue;
      case State::escape: {
        const std::uint8_t l = lead;
        lead = 0;
        // At the end of input no sequence can be complete.
        bool known = !eof;
        State next = State::ascii;
        if (l == 0x28 && b == 0x42) {
          next = State::ascii;
        } else if (l == 0x28 && b == 0x4A) {
          next = State::roman;
        } else if (l == 0x28 && b == 0x49) {
          next = State::katakana;
        } else if (l == 0x24 && (b == 0x40 || b == 0x42)) {
          next = State::lead_byte;
        } else {
          known = false;
        }
        if (known) {
          ++i;
          state = output_state = next;
          const bool back_to_back = output;
          output = true;
          // The reported error comes after the switch, so decoding carries on in the new mode.
          if (back_to_back) error();
          continue;
        }
        // Not a known sequence: the escape byte is the error, and the byte
        // after it (already consumed, just before i) is read again.
        --i;
        output = false;
        state = output_state;
        error();
        continue;
      }
    }
  }
}

bool encode_iso_2022_jp(std::string_view text, std::string& out) {
  // Half-width katakana are written as JIS X 0208 characters, so the encoder never needs a
  // katakana mode.
  enum class Out : std::uint8_t { ascii, roman, jis0208 } state = Out::ascii;
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    // Invalid UTF-8 fails the whole encode, with out left partly written.
    if (!next_code_point(text, i, cp)) return false;
    // Switches of state put their escape before the character.
    for (;;) {
      // In JIS X 0208 mode these code points first switch to ASCII and then fail here on the
      // retry.
      if ((state == Out::ascii || state == Out::roman) && (cp == 0x0E || cp == 0x0F || cp == 0x1B)) return false;
      if (state == Out::ascii && cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        break;
      }
      if (state == Out::roman && ((cp < 0x80 && cp != 0x5C && cp != 0x7E) || cp == 0x00A5 || cp == 0x203E)) {
        out.push_back(cp == 0x00A5 ? '\x5C' : cp == 0x203E ? '\x7E' : static_cast<char>(cp));
        break;
      }
      // An ASCII character met in another mode, including 0x5C or 0x7E in Roman, switches to ASCII
      // and is retried.
      if (cp < 0x80) {
        out.append("\x1B\x28\x42");
        state = Out::ascii;
        continue;
      }
      if (cp == 0x00A5 || cp == 0x203E) {
        out.append("\x1B\x28\x4A");
        state = Out::roman;
        continue;
      }
      // U+2212 is written as U+FF0D, and half-width katakana are turned into their JIS X 0208
      // counterparts through the table.
      char32_t c = cp == 0x2212 ? 0xFF0D : cp;
      if (c >= 0xFF61 && c <= 0xFF9F) c = tables::k_iso_2022_jp_katakana[c - 0xFF61];
      const std::size_t k = find_sorted(tables::k_jis0208_rev_cp, tables::k_jis0208_rev_count, c);
      if (k == tables::k_jis0208_rev_count) return false;
      if (state != Out::jis0208) {
        out.append("\x1B\x24\x42");
        state = Out::jis0208;
      }
      const unsigned pointer = tables::k_jis0208_rev_pointer[k];
      // The inverse of the decoder's index, e.g. pointer 1410 gives the bytes 0x30 and 0x21.
      out.push_back(static_cast<char>(pointer / 94 + 0x21));
      out.push_back(static_cast<char>(pointer % 94 + 0x21));
      break;
    }
  }
  // The output always ends in ASCII mode.
  if (state != Out::ascii) out.append("\x1B\x28\x42");
  return true;
}

}  // namespace velmox_core::encoding::detail
