// Recognition of CityGML 2.0 input: the first element of the XML must be
// core:CityModel. Bounded by a 64 KiB prefix and 64 events.
#include <algorithm>

#include "gml/gml.h"
#include "gml/xml/scanner.h"

namespace velmox_gml {

// Only the first start or empty tag decides: it must be CityModel bound to the core namespace.
// Text, comments and declarations before it are skipped, and at most 64 KiB and 64 events are
// read.
bool sniff(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPrefixBytes = 65536;
  constexpr int kEvents = 64;
  std::string_view input(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kPrefixBytes));
  // A leading UTF-8 byte order mark is dropped, so the scanner starts at the markup.
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  xml::Scanner scanner(input, false);
  for (int n = 0; n < kEvents; ++n) {
    const auto event = scanner.next();
    // The end of the prefix or a scanner failure before any tag rejects the input.
    if (!event) return false;
    switch (event->kind) {
      case xml::EventKind::Text:
      case xml::EventKind::Comment:
      case xml::EventKind::Declaration: continue;
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        if (scanner.attribute_error()) return false;
        const std::string_view q = event->text;
        // The name splits at its last colon; an unprefixed name resolves with an empty prefix.
        const auto colon = q.rfind(':');
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : q.substr(0, colon);
        const std::string_view local = colon == std::string_view::npos ? q : q.substr(colon + 1);
        const auto r = scanner.resolve(prefix, true);
        return r.kind == xml::Resolution::Kind::Bound && r.uri == native::ns::kCore && local == "CityModel";
      }
      // Any other event kind seen before the first tag rejects the input.
      default: return false;
    }
  }
  // 64 skippable events with no tag also reject it.
  return false;
}

}  // namespace velmox_gml
