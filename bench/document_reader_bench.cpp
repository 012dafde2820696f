// Document.from_json throughput: a drawing of 1,000,000 entities built in
// code (lines, circles, arcs, bulged polylines, texts, inserts with an
// attribute, on 100 layers, each with the dxf.* properties the DXF reader
// sets), written as compact JSON once and read back per iteration.
//
// Counters: bytes/s of JSON read, and peak_x, the peak resident memory the
// read adds (document included) as a multiple of the text's size, taken from
// /proc/self/status (VmHWM after resetting it through /proc/self/clear_refs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/jsonform/writer.h"
#include "core/jsonform/document.h"

namespace {

namespace m = velmox_core::model;

m::Document drawing(int n) {
  m::Document doc;
  doc.source.format = m::Format::Dxf;
  doc.source.version = "AC1015";
  doc.source.codepage = "ANSI_1252";
  doc.units.unit = m::LengthUnit::Millimeter;
  for (int i = 0; i < 100; ++i) {
    m::Layer l;
    l.name = "LAYER_" + std::to_string(i);
    l.color = m::Color::aci(static_cast<std::uint8_t>(1 + i % 254));
    doc.layers.push_back(std::move(l));
  }
  m::Model model;
  model.name = "*Model_Space";
  model.entities.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double x = (i % 1000) * 1.37 + 0.123456789, y = (i / 1000) * 2.11 - 7.5;
    m::Entity e;
    e.id = 0x100 + static_cast<std::uint64_t>(i);
    e.layer = "LAYER_" + std::to_string(i % 100);
    e.color = i % 5 == 0 ? m::Color::aci(static_cast<std::uint8_t>(i % 256)) : m::Color::by_layer();
    e.lineweight = m::Lineweight::by_layer();
    char handle[24];
    std::snprintf(handle, sizeof handle, "%X", 0x100 + i);
    e.props.set("dxf.handle", m::Value::text(handle));
    e.props.set("dxf.owner", m::Value::text("1F"));
    switch (i % 6) {
      case 0:
        e.props.set("dxf.subclass", m::Value::text("AcDbLine"));
        e.kind = m::Line{{x, y, 0}, {x + 1.1, y + 0.7, 0}};
        break;
      case 1: e.kind = m::Circle{{x, y, 0}, 0.45 + i * 1e-7}; break;
      case 2: e.kind = m::Arc{{x, y, 0}, 0.6, 0.3, 2.0943951023931953}; break;
      case 3: {
        m::Polyline p;
        for (int k = 0; k < 8; ++k) p.vertices.push_back({{x + k * 0.05, y + k * 0.3, 0}, k % 3 == 0 ? 0.3 : 0.0});
        p.closed = true;
        e.kind = std::move(p);
        break;
      }
      case 4: {
        m::Text t;
        t.position = {x, y, 0};
        t.height = 2.5;
        t.value = "Room " + std::to_string(i);
        t.style = "Standard";
        e.kind = std::move(t);
        break;
      }
      default: {
        m::Insert ins;
        ins.block = "DOOR";
        ins.position = {x, y, 0};
        ins.rotation = 90;
        e.kind = std::move(ins);
        m::Attribute a;
        a.tag = "NO";
        a.value = m::Value::text(std::to_string(i));
        a.position = m::Point3{x, y + 1, 0};
        e.attributes.push_back(std::move(a));
        break;
      }
    }
    model.entities.push_back(std::move(e));
  }
  doc.models.push_back(std::move(model));
  return doc;
}

const std::string& drawing_json() {
  static const std::string text = velmox_core::json::to_json(drawing(1000000));
  return text;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or 0.
std::size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DocumentFromJson(benchmark::State& state) {
  const std::string& text = drawing_json();
  std::size_t bytes = 0;
  double peak_x = 0;
  for (auto _ : state) {
    reset_peak();
    const std::size_t before = status_bytes("VmRSS");
    auto doc = velmox_core::export_::document_from_json(text, velmox_core::Limits{});
    const std::size_t peak = status_bytes("VmHWM");
    if (!doc) {
      state.SkipWithError(doc.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(doc->models.data());
    bytes += text.size();
    if (peak > before) peak_x = std::max(peak_x, static_cast<double>(peak - before) / static_cast<double>(text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_x"] = peak_x;
}
BENCHMARK(BM_DocumentFromJson)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
