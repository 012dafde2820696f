// Fuzz entry point: the option records as JSON text (`Limits`,
// `ReadOptions`, the DGN writer's and the CityGML validation's options),
// read straight from the text and again from buffered content, the road
// that unions take. Any text must give a record or a reader error. The
// buffered road is the stricter one (it converts every number and decodes
// every string, also of the keys that are skipped), so a text that reads on
// it must read on the direct road too, as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/json/buffered.h"
#include "core/options_json.h"
#include "dgn/write_options.h"
#include "gml/validation_options.h"

namespace {

namespace json = velmox_core::json;

template <class T>
void read_both_roads(std::string_view text) {
  auto direct = json::read_text<T>(text);
  if (!direct) (void)direct.error().display();

  json::JsonTextReader reader(text);
  auto held = json::BufferedContent::read(reader);
  if (!held || !reader.finish()) return;
  auto buffered = json::JsonRead<T>::read(json::BufferedSource{&*held});
  if (!buffered) return;
  if (!direct || !(*direct == *buffered)) {
    std::fprintf(stderr, "fuzz_options: the direct road disagrees: %s\n",
                 direct ? "another record" : direct.error().display().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_both_roads<velmox_core::Limits>(text);
  read_both_roads<velmox_core::ReadOptions>(text);
  read_both_roads<velmox_dgn::writer::WriteOptions>(text);
  read_both_roads<velmox_gml::validate::ValidationOptions>(text);
  return 0;
}
