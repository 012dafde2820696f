// OBJECTS: the root dictionary and what it names, one LAYOUT per space, and
// the image definitions and reactors of the IMAGE entities written.
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

// The dictionary entry of an image path: the stem of its file name.
std::string image_entry_stem(std::string_view path) {
  // Both separators are accepted, and the stem ends at the last dot. So "C:\img\site.plan.png"
  // gives "site.plan", a name with no dot stays whole, and ".png" gives an empty stem.
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return std::string(file);
}

// One definition per distinct path. path points at the string in the first image_uses entry with
// that path, and def and size come from that entry. reactors collects the reactor handle of every
// use.
struct ImageDef {
  const std::string* path;
  std::uint64_t def;
  std::vector<std::uint64_t> reactors;
  std::array<std::uint32_t, 2> size;
};

}  // namespace

// Writes only the head and the entries, nothing that closes the object, so a caller can append
// further groups; owner 0 is passed for the root dictionary.
void Writer::dict_head(out::Out& out, std::uint64_t handle, std::uint64_t owner,
                       const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  out.word(0, "DICTIONARY");
  out.handle(5, handle);
  out.handle(330, owner);
  out.word(100, "AcDbDictionary");
  out.integer(281, 1);
  for (const auto& [name, h] : entries) {
    out.text(3, name);
    out.handle(350, h);
  }
}

void Writer::write_objects(out::Out& out) {
  out.word(0, "SECTION");
  out.word(2, "OBJECTS");
  // These handles are taken while writing, so write_header, which writes $HANDSEED from
  // next_handle, has to run after this.
  const std::uint64_t plot_settings = take_handle();
  const std::uint64_t plot_styles = take_handle();
  // A handle of 0 marks that no image dictionary exists; the later tests check for it.
  const std::uint64_t image_dict = image_uses.empty() ? 0 : take_handle();

  std::vector<std::pair<std::string, std::uint64_t>> root = {
      {"ACAD_GROUP", group_dict},
      {"ACAD_LAYOUT", layout_dict},
      {"ACAD_PLOTSETTINGS", plot_settings},
      {"ACAD_PLOTSTYLENAME", plot_styles},
  };
  if (image_dict != 0) root.emplace_back("ACAD_IMAGE_DICT", image_dict);
  dict_head(out, root_dict, 0, root);
  dict_head(out, group_dict, root_dict, {});
  dict_head(out, plot_settings, root_dict, {});

  // The plot-style dictionary is written by hand because, besides its one entry "Normal", it
  // carries the AcDbDictionaryWithDefault subclass, whose group 340 names the same placeholder as
  // its default.
  out.word(0, "ACDBDICTIONARYWDFLT");
  out.handle(5, plot_styles);
  out.handle(330, root_dict);
  out.word(100, "AcDbDictionary");
  out.integer(281, 1);
  out.word(3, "Normal");
  out.handle(350, placeholder);
  out.word(100, "AcDbDictionaryWithDefault");
  out.handle(340, placeholder);

  // The placeholder is owned by the plot-style dictionary that refers to it twice.
  out.word(0, "ACDBPLACEHOLDER");
  out.handle(5, placeholder);
  out.handle(330, plot_styles);

  // Model comes first, then each paper space in order, matching the tab numbers given to the
  // layouts below.
  std::vector<std::pair<std::string, std::uint64_t>> layouts = {{"Model", model_space.layout}};
  for (const auto& s : paper_spaces) layouts.emplace_back(s.layout_name, s.layout);
  dict_head(out, layout_dict, root_dict, layouts);

  if (image_dict != 0) {
    // One definition per distinct path, in order of first use.
    std::vector<ImageDef> defs;
    TextMap<std::size_t> by_path;
    // The first use of a path creates its definition; later uses only add a reactor. Uses of
    // a.png, b.png, a.png give two definitions, a.png with two reactors, and defs keeps first-use
    // order.
    for (const auto& use : image_uses) {
      auto [it, fresh] = by_path.try_emplace(use.path, defs.size());
      if (fresh) defs.push_back(ImageDef{&use.path, use.def, {}, use.size});
      defs[it->second].reactors.push_back(use.reactor);
    }
    UniqueNames entry_names;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    // Entry names are the cleaned stems made unique without regard to case, so x/site.png and
    // y/Site.jpg become "site" and "Site_2"; an empty stem becomes "_".
    for (const auto& d : defs) entries.emplace_back(entry_names.make(clean_name(image_entry_stem(*d.path))), d.def);
    dict_head(out, image_dict, root_dict, entries);
    for (const auto& d : defs) {
      out.word(0, "IMAGEDEF");
      out.handle(5, d.def);
      // The reactor list names the image dictionary first, then the reactor of every use of this
      // path; the object's owner group follows the list.
      out.word(102, "{ACAD_REACTORS");
      out.handle(330, image_dict);
      for (const auto r : d.reactors) out.handle(330, r);
      out.word(102, "}");
      out.handle(330, image_dict);
      out.word(100, "AcDbRasterImageDef");
      out.integer(90, 0);
      out.text(1, *d.path);
      // Both size values come from the first use of the path.
      out.real(10, static_cast<double>(d.size[0]));
      out.real(20, static_cast<double>(d.size[1]));
      out.real(11, 1.0);
      out.real(21, 1.0);
      out.integer(280, 1);
      out.integer(281, 0);
    }
    // One reactor per use, not per path, each owned by and pointing back at its own IMAGE entity.
    for (const auto& use : image_uses) {
      out.word(0, "IMAGEDEF_REACTOR");
      out.handle(5, use.reactor);
      out.handle(330, use.image);
      out.word(100, "AcDbRasterImageDefReactor");
      out.integer(90, 2);
      out.handle(330, use.image);
    }
  }

  // tab is 0 for model space, which alone gets 1024 in the first group 70; paper spaces get tabs
  // 1, 2, ... in the order of paper_spaces.
  auto layout = [&](const Space& s, std::int64_t tab) {
    out.word(0, "LAYOUT");
    out.handle(5, s.layout);
    out.handle(330, layout_dict);
    out.word(100, "AcDbPlotSettings");
    out.word(1, "");
    out.word(4, "");
    out.word(6, "");
    for (std::int32_t c = 40; c <= 49; ++c) out.real(c, 0.0);
    out.real(140, 0.0);
    out.real(141, 0.0);
    out.real(142, 1.0);
    out.real(143, 1.0);
    out.integer(70, tab == 0 ? 1024 : 0);
    out.integer(72, 0);
    out.integer(73, 0);
    out.integer(74, 5);
    out.word(7, "");
    out.integer(75, 16);
    out.integer(76, 0);
    out.integer(77, 2);
    out.integer(78, 300);
    out.real(147, 1.0);
    out.real(148, 0.0);
    out.real(149, 0.0);
    out.word(100, "AcDbLayout");
    out.text(1, s.layout_name);
    out.integer(70, 1);
    out.integer(71, tab);
    out.real(10, 0.0);
    out.real(20, 0.0);
    out.real(11, 420.0);
    out.real(21, 297.0);
    out.point(12, {0.0, 0.0, 0.0});
    out.point(14, {1e20, 1e20, 1e20});
    out.point(15, {-1e20, -1e20, -1e20});
    out.real(146, 0.0);
    out.point(13, {0.0, 0.0, 0.0});
    out.point(16, {1.0, 0.0, 0.0});
    out.point(17, {0.0, 1.0, 0.0});
    out.integer(76, 0);
    // The closing 330 refers to s.record, not to the owning dictionary given at the start.
    out.handle(330, s.record);
  };
  layout(model_space, 0);
  for (std::size_t i = 0; i < paper_spaces.size(); ++i) layout(paper_spaces[i], static_cast<std::int64_t>(i + 1));
  out.word(0, "ENDSEC");
}

}  // namespace velmox_dxf::writer
