// The read driver: checks, code-page pre-scan, section loop, end of input.
#include "dxf/reader.h"

#include "dxf/reader/state.h"
#include "dxf/scan.h"
#include "dxf/text.h"
#include "dxf/tokenizer.h"
#include "core/ascii.h"

namespace velmox_dxf::reader {
namespace {

using velmox_core::Error;
namespace enc = velmox_core::encoding;

constexpr std::size_t kPrescanPairs = 200000;
constexpr std::uint64_t kPrescanStringLimit = 16777216;

struct Prescan {
  std::optional<std::string> version;
  std::optional<std::string> codepage;
};
// $ACADVER and $DWGCODEPAGE from the first section, before any text is
// decoded for real. Its errors are met again by the main pass.
Prescan prescan(std::span<const std::uint8_t> input) {
  native::Tokenizer t(input, kPrescanStringLimit, enc::windows_1252(), false);
  Prescan out;
  std::string variable;
  for (std::size_t i = 0; i < kPrescanPairs; ++i) {
    auto r = t.next_pair();
    if (!r || !*r) break;
    const native::Pair& p = **r;
    const std::string* s = p.value.text();
    if (s == nullptr) continue;
    if (p.code == 0 && velmox_core::ascii::equals_nocase(*s, "ENDSEC")) break;
    if (p.code == 9) {
      variable = *s;
      for (char& c : variable) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    } else if (p.code == 1 && variable == "$ACADVER") {
      out.version = std::string(native::trim_unicode(*s));
    } else if (p.code == 3 && variable == "$DWGCODEPAGE") {
      out.codepage = std::string(native::trim_unicode(*s));
    }
    if (out.version && out.codepage) break;
  }
  return out;
}

// How often, and how far behind the tokenizer, the input is handed back.
constexpr std::uint64_t kReleaseStep = std::uint64_t{1} << 20;
constexpr std::uint64_t kReleaseLag = std::uint64_t{1} << 18;

}  // namespace

velmox_core::Result<model::Document> read(std::span<const std::uint8_t> input, const velmox_core::ReadOptions& options) {
  return read(input, options, nullptr);
}

velmox_core::Result<model::Document> read(std::span<const std::uint8_t> input, const velmox_core::ReadOptions& options,
                                          velmox_core::FunctionRef<void(std::uint64_t)> done_before) {
  const velmox_core::Limits& limits = options.limits;
  if (input.size() > limits.max_input_bytes) {
    return std::unexpected(Error::limit("input of " + std::to_string(input.size()) + " bytes exceeds the limit of " +
                                        std::to_string(limits.max_input_bytes)));
  }
  if (!native::sniff(input)) return std::unexpected(Error::unknown_format());

  const Prescan found = prescan(input);
  const bool legacy = !found.version || *found.version <= std::string_view("AC1009");

  // The encoding: UTF-8 from AC1021 on; else the file's code page, the
  // caller's fallback, windows-1252, in that order.
  std::vector<std::string> messages;
  const enc::Encoding* encoding = nullptr;
  if (found.version && *found.version >= std::string_view("AC1021")) {
    encoding = &enc::utf8();
  } else {
    if (found.codepage) {
      encoding = native::text::encoding_for_codepage(*found.codepage);
      if (encoding == nullptr) messages.push_back("unsupported $DWGCODEPAGE `" + *found.codepage + "`");
    }
    if (encoding == nullptr && options.fallback_codepage) {
      encoding = native::text::encoding_for_codepage(*options.fallback_codepage);
      if (encoding == nullptr) messages.push_back("unsupported fallback code page `" + *options.fallback_codepage + "`");
    }
    if (encoding == nullptr) encoding = &enc::windows_1252();
  }

  records::RecordReader reader(native::Tokenizer(input, limits.max_string_bytes, *encoding, true),
                               records::max_groups_for(input.size(), limits.max_vertices),
                               records::xdata_budget_for(input.size()));
  if (done_before) reader.release_behind(done_before, kReleaseStep, kReleaseLag);
  State state(options);
  state.source.format = model::Format::Dxf;
  state.source.version = found.version.value_or(std::string());
  state.source.codepage = found.codepage;
  state.legacy = legacy;
  state.input_size = input.size();
  state.model_budget = velmox_core::ModelBudget(input.size(), kModelTimes);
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
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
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

}  // namespace velmox_dxf::reader
