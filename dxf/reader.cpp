// The read driver: checks, code-page pre-scan, section loop, end of input.
#include "dxf/reader.h"

#include "dxf/reader/state.h"
#include "dxf/scan.h"
#include "dxf/text.h"
#include "dxf/tokenizer.h"
#include "core/ascii.h"
#include "core/utf8.h"

namespace velmox_dxf::reader {
namespace {

using velmox_core::Error;
namespace enc = velmox_core::encoding;

constexpr std::size_t kPrescanPairs = 200000;
constexpr std::uint64_t kPrescanStringLimit = 16777216;

struct Prescan {
  std::optional<std::string> version;
  std::optional<std::string> codepage;
  bool decided = false;  ///< stopped before the end of its input, which it then did not need
};
// $ACADVER and $DWGCODEPAGE from the first section, before any text is
// decoded for real. Its errors are met again by the main pass.
Prescan prescan(std::span<const std::uint8_t> input) {
  native::Tokenizer t(input, kPrescanStringLimit, enc::windows_1252(), false);
  Prescan out;
  std::string variable;
  for (std::size_t i = 0; i < kPrescanPairs; ++i) {
    auto r = t.next_pair();
    if (!r || !*r) return out;
    const native::Pair& p = **r;
    const std::string* s = p.value.text();
    if (s == nullptr) continue;
    if (p.code == 0 && velmox_core::ascii::equals_nocase(*s, "ENDSEC")) break;
    if (p.code == 9) {
      variable = *s;
      velmox_core::ascii::upper_in_place(variable);
    } else if (p.code == 1 && variable == "$ACADVER") {
      out.version = std::string(velmox_core::utf8::trim_white_space(*s));
    } else if (p.code == 3 && variable == "$DWGCODEPAGE") {
      out.codepage = std::string(velmox_core::utf8::trim_white_space(*s));
    }
    if (out.version && out.codepage) break;
  }
  // The last pair read ended before the input did, so it was whole there.
  out.decided = t.position() < input.size();
  return out;
}

// How often, and how far behind the tokenizer, the input is handed back.
constexpr std::uint64_t kReleaseStep = std::uint64_t{1} << 20;
constexpr std::uint64_t kReleaseLag = std::uint64_t{1} << 18;


// The checks every read starts with, on the whole input or on its head.
velmox_core::Status check_input(std::span<const std::uint8_t> head, std::uint64_t size,
                                const velmox_core::Limits& limits) {
  VELMOX_TRY(velmox_core::check_input_size(size, limits.max_input_bytes, velmox_core::InputSizeText::SizeExceedsLimit));
  if (!native::sniff(head)) return std::unexpected(Error::unknown_format());
  return {};
}

// The encoding: UTF-8 from AC1021 on; else the file's code page, the
// caller's fallback, windows-1252, in that order. What is not supported
// becomes a message in `messages`.
const enc::Encoding& pick_encoding(const Prescan& found, const velmox_core::ReadOptions& options,
                                   std::vector<std::string>& messages) {
  if (found.version && *found.version >= std::string_view("AC1021")) return enc::utf8();
  const enc::Encoding* encoding = nullptr;
  if (found.codepage) {
    encoding = native::text::encoding_for_codepage(*found.codepage);
    if (encoding == nullptr) messages.push_back("unsupported $DWGCODEPAGE `" + *found.codepage + "`");
  }
  if (encoding == nullptr && options.fallback_codepage) {
    encoding = native::text::encoding_for_codepage(*options.fallback_codepage);
    if (encoding == nullptr) messages.push_back("unsupported fallback code page `" + *options.fallback_codepage + "`");
  }
  return encoding != nullptr ? *encoding : enc::windows_1252();
}

// The read of `size` bytes of input, from the pre-scan's findings on.
velmox_core::Result<model::Document> drive(native::Tokenizer tokenizer, std::uint64_t size, const Prescan& found,
                                           std::vector<std::string> messages, const velmox_core::ReadOptions& options,
                                           velmox_core::FunctionRef<void(std::uint64_t)> done_before) {
  const velmox_core::Limits& limits = options.limits;
  const bool legacy = !found.version || *found.version <= std::string_view("AC1009");
  records::RecordReader reader(std::move(tokenizer), records::max_groups_for(size, limits.max_vertices),
                               records::xdata_budget_for(size));
  if (done_before) reader.release_behind(done_before, kReleaseStep, kReleaseLag);
  State state(options);
  state.source.format = model::Format::Dxf;
  state.source.version = found.version.value_or(std::string());
  state.source.codepage = found.codepage;
  state.legacy = legacy;
  state.input_size = size;
  state.model_budget = velmox_core::ModelBudget(size, kModelTimes);
  state.ctx.budget = &state.model_budget;
  reader.charge_long_records(&state.model_budget);
  for (std::string& m : messages) state.ctx.warnings.push_back({"dxf.codepage", std::move(m), std::nullopt, std::nullopt});

  std::uint64_t sections = 0;
  for (;;) {
    auto next = reader.next_record();
    if (!next) return std::unexpected(std::move(next).error());
    if (!*next) break;
    const records::Record& r = **next;
    if (r.type_name == "EOF") break;  // nothing after it is read
    if (r.type_name != "SECTION") continue;
    std::string name;
    if (const native::Pair* p = records::Group(r.pairs).find(2); p != nullptr && p->value.text() != nullptr) {
      name = *p->value.text();
      velmox_core::ascii::upper_in_place(name);
    }
    VELMOX_TRY(state.section(reader, name, r.pairs));
    ++sections;
  }

  if (reader.first_comment()) state.source.application = reader.first_comment();
  if (auto pending = reader.take_pending_error()) {
    if (pending->kind() == velmox_core::error::ErrorKind::LimitExceeded || sections == 0) {
      return std::unexpected(std::move(*pending));
    }
    state.ctx.warnings.push_back(
        {"dxf.truncated", "input ended early: " + pending->display(), reader.tokenizer().position(), std::nullopt});
  }
  if (reader.stray_groups() > 0) {
    state.ctx.warnings.push_back({"dxf.stray_groups",
                                  std::to_string(reader.stray_groups()) + " group(s) outside any record were ignored",
                                  std::nullopt, std::nullopt});
  }
  if (sections == 0) return std::unexpected(Error::unknown_format());
  return std::move(state).finish();
}

}  // namespace

velmox_core::Result<model::Document> read(std::span<const std::uint8_t> input, const velmox_core::ReadOptions& options) {
  return read(input, options, nullptr);
}

velmox_core::Result<model::Document> read(std::span<const std::uint8_t> input, const velmox_core::ReadOptions& options,
                                          velmox_core::FunctionRef<void(std::uint64_t)> done_before) {
  VELMOX_TRY(check_input(input, input.size(), options.limits));
  const Prescan found = prescan(input);
  std::vector<std::string> messages;
  const enc::Encoding& encoding = pick_encoding(found, options, messages);
  return drive(native::Tokenizer(input, options.limits.max_string_bytes, encoding, true), input.size(), found,
               std::move(messages), options, done_before);
}

std::optional<velmox_core::Result<model::Document>> read_stream(std::span<const std::uint8_t> head, More more,
                                                                std::uint64_t size,
                                                                const velmox_core::ReadOptions& options,
                                                                std::size_t window) {
  if (auto checked = check_input(head, size, options.limits); !checked) {
    return velmox_core::Result<model::Document>(std::unexpected(std::move(checked).error()));
  }
  const Prescan found = prescan(head);
  // A pre-scan that ran to the end of the head might have read on in the
  // whole input, and found more.
  if (!found.decided && head.size() < size) return std::nullopt;
  std::vector<std::string> messages;
  const enc::Encoding& encoding = pick_encoding(found, options, messages);
  return drive(native::Tokenizer(head, more, options.limits.max_string_bytes, encoding, true, window), size, found,
               std::move(messages), options, nullptr);
}

}  // namespace velmox_dxf::reader
