// Fuzz entry point: the option records as JSON text (`Limits`,
// `ReadOptions`, the DGN writer's and the CityGML validation's options),
// read straight from the text and again from buffered content, the road
// that unions take. Any text must give a record or a reader error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/buffered.h"
#include "core/options_json.h"

namespace {

namespace json = velmox_core::json;

template <class T>
void read_buffered(std::string_view text) {
  json::JsonTextReader reader(text);
  auto held = json::BufferedContent::read(reader);
  if (!held || !reader.finish()) return;
  (void)json::JsonRead<T>::read(json::BufferedSource{&*held});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace o = velmox_core::options;
  if (auto r = o::limits_from_json(text); !r) (void)r.error().display();
  if (auto r = o::read_options_from_json(text); !r) (void)r.error().display();
  if (auto r = o::write_options_from_json(text); !r) (void)r.error().display();
  if (auto r = o::validation_options_from_json(text); !r) (void)r.error().display();

  read_buffered<velmox_core::Limits>(text);
  read_buffered<velmox_core::ReadOptions>(text);
  read_buffered<velmox_dgn::writer::WriteOptions>(text);
  read_buffered<velmox_gml::validate::ValidationOptions>(text);
  return 0;
}
