// The render driver: measure the model, choose the frame and number format,
// walk the model with the work budget while the output stays under the byte
// budget, then assemble the SVG document.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bbox.h"
#include "core/color.h"
#include "core/svg.h"
#include "core/svg/renderer.h"
#include "core/walker.h"

namespace velmox_core::svg {
namespace {

constexpr std::string_view kSvgOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\"";
constexpr std::string_view kTruncatedNote =
    "<!-- velmox: drawing truncated, work or output size limit reached -->\n";
// Deepest nesting of inserts, dimension blocks and groups that is drawn.
constexpr std::uint32_t kDrawDepth = 32;

double positive_or(double v, double fallback) { return std::isfinite(v) && v > 0.0 ? v : fallback; }

// The larger of two sizes, the first when the second is not a number.
double larger(double a, double b) { return std::isnan(b) ? a : std::max(a, b); }

// Digits after the point for a drawing of size s: about seven significant
// digits across the frame.
unsigned decimals_for(double s) {
  if (!std::isfinite(s) || !(s > 0.0)) return 3;
  const double d = 6.0 - std::floor(std::log10(s));
  return static_cast<unsigned>(std::clamp(d, 0.0, 12.0));
}

// The colour of by-layer entities on `layer`: the layer's colour in the
// walk's table (the first layer of that name), black for an unknown layer.
Rgb layer_color(const model::Document& doc, const ops::WalkContext& ctx, std::string_view layer) {
  if (ctx.layer_colors) {
    const auto it = ctx.layer_colors->find(layer);
    return it == ctx.layer_colors->end() ? Rgb{} : ops::layer_rgb(it->second);
  }
  for (const model::Layer& l : doc.layers) {
    if (l.name == layer) return ops::layer_rgb(l.color);
  }
  return Rgb{};
}

std::string empty_frame(const SvgOptions& options, double width) {
  std::string out(kSvgOpen);
  out += " width=\"";
  append_num(out, 2, width);
  out += "\" height=\"";
  append_num(out, 2, width);
  out += "\" viewBox=\"0 0 100 100\">\n";
  if (options.background && !options.background->empty()) {
    out += "<rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" fill=\"";
    append_escaped(out, *options.background);
    out += "\"/>\n";
  }
  out += "</svg>\n";
  return out;
}

// Where the assembled SVG text goes: a std::string, or a store's block.
struct StringSink {
  std::string& out;
  void reserve(std::uint64_t bytes) { out.reserve(static_cast<std::size_t>(bytes)); }
  void add(std::string_view s) { out += s; }
  // Text whose bytes the caller has noted already.
  void add_noted(std::string_view s) { out += s; }
  void note(bool) {}
};

struct StoreSink {
  TextRoom room;
  std::size_t size = 0;
  std::uint64_t high = 0;
  explicit StoreSink(TextStore& store) : room(store) {}
  void reserve(std::uint64_t bytes) { (void)room.reserve(0, static_cast<std::size_t>(bytes)); }
  void add(std::string_view s) {
    high |= high_bits(s);
    add_noted(s);
  }
  void add_noted(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(room.reserve(size, s.size()), s.data(), s.size());
    size += s.size();
  }
  void note(bool ascii) {
    if (!ascii) high |= 0x80;
  }
};

template <class Sink>
void render_into(const model::Document& doc, const SvgOptions& options, Sink& sink) {
  const double width = positive_or(options.width, 1600.0);
  const double stroke = positive_or(options.stroke, 1.0);
  const std::size_t model_index =
      options.model < doc.models.size() ? static_cast<std::size_t>(options.model) : doc.models.size();

  auto box = model::bbox_with(doc, model_index, {options.max_work, false});
  if (!box) box = model::bbox_with(doc, model_index, {options.max_work, true});
  if (!box) {
    sink.add(empty_frame(options, width));
    return;
  }

  // Frame: the box plus a margin of 2% of its larger side.
  const double dx = box->max.x - box->min.x;
  const double dy = box->max.y - box->min.y;
  const double extent = larger(dx, dy);
  const double margin = extent > 0.0 ? 0.02 * extent : 1.0;
  const double vw = dx + 2.0 * margin;
  const double vh = dy + 2.0 * margin;
  const double min_x = box->min.x - margin;
  const double min_y = -box->max.y - margin;  // the y mirror puts the top edge at -max.y
  const double size = larger(vw, vh);

  Renderer r(doc, options);
  r.decimals = decimals_for(size);
  r.cross_size = 0.004 * size;
  r.background = background_rgb(options.background);
  r.background_luminance = luminance(r.background);

  const auto walk = model::walk_while(
      doc, model_index, {options.max_work, kDrawDepth, options.expand_blocks},
      [&](const model::Entity& e, const ops::WalkContext& ctx) {
        if (r.layers.bytes > options.max_bytes) return false;
        // The colour as model::resolved_color_in gives it, with the layer's
        // colour and group looked up once per layer name.
        const std::string_view layer = ops::effective_layer(e, ctx);
        auto [it, fresh] = r.layer_info.try_emplace(layer);
        Renderer::LayerInfo& info = it->second;
        if (fresh) info.color = layer_color(doc, ctx, layer);
        Rgb own;
        if (e.color.kind != model::Color::Kind::ByLayer) {
          own = ops::resolve_color(e.color, ctx.block_color, layer,
                                   [](std::string_view) -> const model::Color* { return nullptr; });
        }
        r.layers.prefer(info.group);
        r.draw(e, layer, e.color.kind == model::Color::Kind::ByLayer ? info.color : own, ctx.transform);
        if (info.group == SIZE_MAX) info.group = r.layers.find(layer);
        return true;
      });

  std::uint64_t total = r.layers.bytes + 512 + r.layers.groups.size() * 128;
  for (const auto& [name, _] : r.layers.groups) total += name.size() * 6;
  if (options.background) total += options.background->size() * 6;
  sink.reserve(std::min<std::uint64_t>(total, std::uint64_t{1} << 40));
  std::string out;  // the head, and then each group's opening tag

  out += kSvgOpen;
  out += " width=\"";
  append_num(out, 2, width);
  out += "\" height=\"";
  const double height = width * vh / vw;
  append_num(out, 2, std::isnan(height) ? 1.0 : std::max(height, 1.0));
  std::string view;  // min x, min y, width, height of the view box
  append_num(view, r.decimals, min_x);
  view += ' ';
  append_num(view, r.decimals, min_y);
  std::string view_size;
  append_num(view_size, r.decimals, vw);
  view_size += ' ';
  append_num(view_size, r.decimals, vh);
  out += "\" viewBox=\"";
  out += view;
  out += ' ';
  out += view_size;
  out += '"';
  if (walk.truncated) out += " data-truncated=\"true\"";
  out += ">\n";
  if (walk.truncated) out += kTruncatedNote;

  if (options.background && !options.background->empty()) {
    std::string_view v = view;
    const auto space = v.find(' ');
    std::string_view w = view_size;
    const auto wspace = w.find(' ');
    out += "<rect x=\"";
    out += v.substr(0, space);
    out += "\" y=\"";
    out += v.substr(space + 1);
    out += "\" width=\"";
    out += w.substr(0, wspace);
    out += "\" height=\"";
    out += w.substr(wspace + 1);
    out += "\" fill=\"";
    append_escaped(out, *options.background);
    out += "\"/>\n";
  }

  std::string stroke_text;
  append_num(stroke_text, 3, stroke);
  const auto add_elements = [&](const ChunkedText& elements) {
    sink.note(elements.ascii());
    for (const std::string& part : elements.parts()) sink.add_noted(part);
  };
  for (const auto& [name, elements] : r.layers.groups) {
    out += "<g data-layer=\"";
    append_escaped(out, name);
    out += "\" fill=\"none\" stroke-width=\"";
    out += stroke_text;
    out += "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
    sink.add(out);
    out.clear();
    add_elements(elements);
    sink.add("</g>\n");
  }
  if (!r.layers.images.empty()) {
    out += "<g data-kind=\"images\" fill=\"none\" stroke-width=\"";
    out += stroke_text;
    out += "\">\n";
    sink.add(out);
    out.clear();
    add_elements(r.layers.images);
    sink.add("</g>\n");
  }
  out += "</svg>\n";
  sink.add(out);
}

}  // namespace

std::string render(const model::Document& doc, const SvgOptions& options) {
  std::string out;
  StringSink sink{out};
  render_into(doc, options, sink);
  return out;
}

Rendered render_to(const model::Document& doc, const SvgOptions& options, TextStore& store) {
  StoreSink sink(store);
  render_into(doc, options, sink);
  return {sink.size, ascii_bits(sink.high)};
}

}  // namespace velmox_core::svg
