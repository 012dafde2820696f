// The event scanner under the XML reader and `sniff`: one event at a time
// (tags, text, CDATA, comments, references, the declaration, processing
// instructions, document type declarations), each with the byte offset at
// which it starts, counted after a leading byte-order mark. It checks the
// markup, matches end tags, keeps the namespace bindings in scope and
// answers prefix lookups. Internal to gml/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmox_gml::xml {

enum class EventKind : std::uint8_t {
  StartTag,
  EmptyTag,
  EndTag,
  Text,
  CData,
  Comment,
  Declaration,
  ProcessingInstruction,
  Doctype,
  Reference,
  End,
};

struct Event {
  EventKind kind = EventKind::End;
  std::uint64_t offset = 0;  ///< where the event starts: its '<', its '&', its first character
  /// Tags: the qualified name. Text, CDATA, comments: the content as
  /// written. References: what stands between '&' and ';'. Declaration:
  /// what stands between "<?xml" and "?>".
  std::string_view text;
  std::uint64_t raw_length = 0;  ///< Text, CDATA, comments: content bytes; references: "&...;" bytes
  bool without_cr = false;       ///< Text: known to hold no carriage return (false: not known)
  /// With leading texts on (`Scanner::lead_texts`): a short text that came
  /// right before this start or end tag and is read with it, where it
  /// starts; it holds no reference, carriage return or ']'. Empty: none.
  std::string_view lead;
  std::uint64_t lead_offset = 0;
};

/// One attribute of a tag as written.
struct RawAttribute {
  std::string_view qualified;
  std::string_view value;  ///< between the quotes, unresolved
  /// Whether `value` may hold a reference or a tab, line feed or carriage
  /// return (false: normalisation leaves it as it is).
  bool may_change = true;
};

/// The parser's answer for a prefix.
struct Resolution {
  enum class Kind : std::uint8_t { None, Bound, Unbound } kind = Kind::None;
  std::string_view uri;  ///< Bound only
};

/// Resolves one reference (the text between '&' and ';'): the five
/// predefined entities and character references give their character; any
/// other name gives nothing and `message` says why.
std::optional<char32_t> resolve_reference(std::string_view name, std::string& message);

/// Whether normalisation changes `raw`: it holds a reference or a tab, line
/// feed or carriage return.
bool normalization_changes(std::string_view raw) noexcept;

/// XML 1.0 attribute-value normalisation of a CDATA attribute: tab, line
/// feed, carriage return (and CRLF as one) become a space, references are
/// resolved. False with `message` set on a bad reference.
bool normalize_attribute(std::string_view raw, std::string& out, std::string& message);

class Scanner {
 public:
  /// `strict`: a comment holding "--" is an error (the reader); otherwise
  /// comment content is not examined (sniff).
  Scanner(std::string_view input, bool strict);

  /// Lets a short text that a start or end tag follows come with that tag,
  /// as its `lead`, rather than as an event of its own: the reader's way,
  /// one event for the two. A tag that is not well formed does not take it:
  /// the text comes alone, and the tag's error with the next event.
  void lead_texts(bool on) noexcept { lead_texts_ = on; }

  /// The next event, or a syntax error at the event's offset.
  [[nodiscard]] velmox_core::Result<Event> next() {
    if (!advance()) return std::unexpected(error());
    return event_;
  }

  /// Reads the next event into `event()`; false on a syntax error, which
  /// `error()` gives. The reader's way: no event is copied or wrapped.
  [[nodiscard]] bool advance();
  const Event& event() const noexcept { return event_; }
  velmox_core::Error error() const { return velmox_core::Error::invalid(error_offset_, error_message_); }

  /// Attributes of the last start or empty-element tag, as far as they
  /// were well formed (at most 257 are collected).
  std::span<const RawAttribute> attributes() const noexcept { return attributes_; }
  /// The description of the malformed attribute that follows `attributes()`.
  const std::optional<std::string>& attribute_error() const noexcept { return attribute_error_; }

  /// The namespace of a prefix (empty: no prefix) in the scope of the last
  /// tag, its own declarations included. `element`: an unprefixed name
  /// takes the default namespace; attributes never do.
  Resolution resolve(std::string_view prefix, bool element) const noexcept;

  /// Changes whenever a namespace binding comes into or goes out of scope:
  /// a prefix resolves as it did while this stays the same.
  std::uint64_t bindings_version() const noexcept { return bindings_version_; }

  /// A number that the reader keeps with the name of the last start or
  /// empty-element tag (`set_tag_mark`), for as long as the scanner knows
  /// that name without reading it again; 0 when none is kept. Equal marks
  /// stand for equal names.
  std::uint32_t tag_mark() const noexcept { return last_known_ != nullptr ? last_known_->mark : 0; }
  void set_tag_mark(std::uint32_t mark) noexcept {
    if (last_known_ != nullptr) last_known_->mark = mark;
  }

  /// The offset of the end of input.
  std::uint64_t end_offset() const noexcept { return input_.size(); }

 private:
  struct Binding {
    std::string prefix;  ///< empty: the default namespace
    std::string uri;     ///< empty: undeclared default
    std::size_t depth;
  };

  bool tag(std::size_t start);
  bool end_tag(std::size_t start);
  bool markup_declaration(std::size_t start);
  bool question(std::size_t start);
  bool reference(std::size_t start);
  [[gnu::always_inline]] inline bool text(std::size_t start);
  [[gnu::noinline]] bool long_text(std::size_t start);
  velmox_core::Status declare(std::size_t start);
  // The event read, set by the readers of each kind, which return true.
  bool emit(EventKind kind, std::size_t offset, std::string_view text, std::uint64_t raw_length,
            bool without_cr = false) noexcept {
    event_ = Event{kind, offset, text, raw_length, without_cr, {}, 0};
    return true;
  }
  // A syntax error at `offset`; false, for the readers to return.
  bool fail(std::size_t offset, const char* message) noexcept {
    error_offset_ = offset;
    error_message_ = message;
    return false;
  }
  std::size_t name_end(std::size_t at) const noexcept;
  [[gnu::always_inline]] std::size_t tag_name_end(std::size_t at) noexcept;
  // The input from `at` (at most its size) on, and `n` bytes of it there;
  // unchecked, for offsets the caller has bounded.
  std::string_view rest(std::size_t at) const noexcept { return {input_.data() + at, input_.size() - at}; }
  std::string_view piece(std::size_t at, std::size_t n) const noexcept { return {input_.data() + at, n}; }
  void pop_bindings(std::size_t depth);

  std::string_view input_;
  std::size_t pos_ = 0;
  Event event_;
  std::uint64_t error_offset_ = 0;
  const char* error_message_ = "";
  bool strict_;
  bool pop_after_empty_ = false;
  bool lead_texts_ = false;
  std::vector<std::string_view> open_;
  // Tag names read before, in sets of two by their first eight bytes: a
  // name that repeats one of them and ends there is not read again.
  struct KnownTagName {
    std::uint64_t head = 0;
    const char* at = nullptr;
    std::size_t size = 0;
    std::uint32_t mark = 0;  // the reader's, see tag_mark()
  };
  KnownTagName* last_known_ = nullptr;  // the last tag name's, when it has one
  static constexpr std::size_t kKnownTagNames = 64;
  KnownTagName known_tag_names_[kKnownTagNames];
  // Attribute names read before, one by the first eight bytes of each, read
  // again only when they end elsewhere than before '=' or white space.
  static constexpr std::size_t kKnownAttributeNames = 16;
  KnownTagName known_attribute_names_[kKnownAttributeNames];
  std::size_t attribute_name_end(std::size_t at) noexcept;
  std::size_t value_end(std::size_t from, char quote, bool& has_lt, bool& may_change) const noexcept;
  std::vector<Binding> bindings_;
  std::uint64_t bindings_version_ = 0;
  std::vector<RawAttribute> attributes_;
  std::optional<std::string> attribute_error_;
};

}  // namespace velmox_gml::xml
