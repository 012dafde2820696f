// The document root, its source, units and warnings, the tables, blocks and
// models, and the entry point with its byte limit, trailing text and nesting.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/jsonform/writer.h"
#include "core/jsonform/document.h"
#include "core/jsonform/tables.h"
#include "tests/docjson/read_helpers.h"

namespace velmox_core::json {
namespace {

namespace m = velmox_core::model;
using testing::from_text;
using testing::outcome;

// The smallest complete document: all nine root members in order, each empty or minimal. The tests
// below edit it one member at a time through "with".
constexpr std::string_view kEmpty =
    R"({"source":{"format":"dxf","version":"AC1032"},"units":{"unit":"meter"},"layers":[],"linetypes":[],)"
    R"("text_styles":[],"blocks":[],"models":[],"props":{},"warnings":[]})";

// The text of kEmpty with member `key` replaced by `value` (or added).
std::string with(std::string_view key, std::string_view value) {
  // Worked example: with("props", "[]") finds "props": and replaces the {} after it, giving
  // ...,"props":[],"warnings":[]}. A key not present, such as "generator", is added before the
  // final brace.
  std::string text(kEmpty);
  const std::string quoted = "\"" + std::string(key) + "\":";
  const auto at = text.find(quoted);
  if (at == std::string::npos) return text.substr(0, text.size() - 1) + "," + quoted + std::string(value) + "}";
  // The value runs to the next top-level comma or the final brace.
  std::size_t end = at + quoted.size();
  // depth counts brackets opened inside the value. kEmpty has no brackets inside strings, so
  // counting brackets alone finds where the value ends.
  int depth = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing object, as when the last member,
      // warnings, is the one replaced.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return text.substr(0, at + quoted.size()) + std::string(value) + text.substr(end);
}

std::string read_message(std::string_view text, const Limits& limits = Limits{}) {
  auto doc = export_::document_from_json(text, limits);
  // Returns "ok" or the error's full display text, so each test compares the whole message.
  return doc ? std::string("ok") : doc.error().display();
}

// Messages from document_from_json carry this prefix ahead of the position text.
std::string invalid(std::string_view message) { return "invalid data at offset 0: " + std::string(message); }

// `message` positioned just after the first `after` in `text` (one line).
std::string after(std::string_view message, std::string_view text, std::string_view after) {
  // The column is the index just past the mark, which equals the 1-based column of the mark's last
  // character. For example, mark "-1" in {"id":-1} starts at index 6, giving column 8.
  const auto at = text.find(after);
  // Guards against a mark missing from the text, which would otherwise turn npos into a
  // meaningless column.
  EXPECT_NE(at, std::string_view::npos) << after << " not in " << text;
  return std::string(message) + " at line 1 column " + std::to_string(at + after.size());
}

TEST(DocumentReaderTest, RootMessages) {
  struct Row {
    std::string text;
    std::string display;
  };
  // An empty text fails at column 0, and an object missing its first member fails at the closing
  // brace. Trailing whitespace reads, a second document fails at its first brace (size + 1), and "
  // x" fails at the x (size + 2). A generator member reads even 1000 arrays deep, and the array
  // form needs exactly nine values.
  const Row rows[] = {
      {"", invalid("EOF while parsing a value at line 1 column 0")},
      {"{}", invalid("missing field `source` at line 1 column 2")},
      {"[]", invalid("invalid length 0, expected struct Document with 9 elements at line 1 column 2")},
      {"null", invalid("invalid type: null, expected struct Document at line 1 column 4")},
      {"{\n", invalid("EOF while parsing an object at line 2 column 0")},
      {std::string(kEmpty), "ok"},
      {std::string(kEmpty) + " \t\r\n", "ok"},
      {std::string(kEmpty) + " x", invalid("trailing characters at line 1 column " + std::to_string(kEmpty.size() + 2))},
      {std::string(kEmpty) + std::string(kEmpty), invalid("trailing characters at line 1 column " +
                                                          std::to_string(kEmpty.size() + 1))},
      {R"({"layers":[],"layers":[]})", invalid("duplicate field `layers` at line 1 column 21")},
      {with("generator", R"({"name":"x","deep":[[[[{"a":[]}]]]]})"), "ok"},
      {with("generator", std::string(1000, '[') + std::string(1000, ']')), "ok"},
      // A container of the wrong type is placed before its bracket.
      {with("warnings", "{}"), invalid(after("invalid type: map, expected a sequence", with("warnings", "{}"),
                                             "\"warnings\":"))},
      {with("props", "[]"), invalid(after("invalid type: sequence, expected a map", with("props", "[]"), "\"props\":"))},
      // The array form, nine values.
      {R"([{"format":"dxf","version":""},{"unit":"meter"},[],[],[],[],[],{},[]])", "ok"},
      {R"([{"format":"dxf","version":""},{"unit":"meter"},[],[],[],[],[],{}])",
       invalid("invalid length 8, expected struct Document with 9 elements at line 1 column 66")},
      {R"([{"format":"dxf","version":""},{"unit":"meter"},[],[],[],[],[],{},[],0])",
       invalid("trailing characters at line 1 column 70")},
  };
  for (const auto& row : rows) {
    // Only the first 200 characters are traced, since one row holds 2000 brackets.
    SCOPED_TRACE(row.text.substr(0, 200));
    EXPECT_EQ(read_message(row.text), row.display);
  }
}

TEST(DocumentReaderTest, KeysInAnyOrderReadTheSameDocument) {
  // Keys come in reverse order, with the format given as the one-key object {"dwg":null} and the
  // application as null.
  const std::string reordered =
      R"({"warnings":[{"code":"dxf.x","message":"m"}],"props":{"k":1},"models":[],"blocks":[],"text_styles":[],)"
      R"("linetypes":[],"layers":[],"units":{"meters_per_unit":1,"unit":"custom"},)"
      R"("source":{"codepage":"ANSI_1252","application":null,"version":"AC1015","format":{"dwg":null}}})";
  auto doc = export_::document_from_json(reordered, Limits{});
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->source.format, m::Format::Dwg);
  EXPECT_EQ(doc->source.codepage, "ANSI_1252");
  // A null application and a warning with no offset or object all read as absent.
  EXPECT_FALSE(doc->source.application);
  EXPECT_EQ(doc->units.unit, m::LengthUnit::Custom);
  EXPECT_EQ(doc->units.meters_per_unit, 1.0);
  ASSERT_EQ(doc->warnings.size(), 1u);
  EXPECT_FALSE(doc->warnings[0].offset);
  EXPECT_FALSE(doc->warnings[0].object);
  // Writing the document back as pretty JSON and reading it again must give an equal document.
  auto back = export_::document_from_json(to_json(*doc, JsonLayout::Pretty), Limits{});
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == *doc);
}

TEST(DocumentReaderTest, SourceUnitsAndWarningMessages) {
  // The format variants, in the order the reader lists them in its message.
  constexpr std::string_view kFormats =
      "expected one of `unknown`, `dwg`, `dxf`, `dgn_v7`, `dgn_v8`, `city_gml`";
  struct Row {
    std::string key;
    std::string value;
    std::string message;  // empty: reads
    std::string mark;
  };
  // Each message is placed just after `mark` in the document text.
  const Row rows[] = {
      {"source", R"({"format":"DWG","version":""})", "unknown variant `DWG`, " + std::string(kFormats), "\"DWG\""},
      {"source", R"({"format":null,"version":""})", "expected value", "\"format\":n"},
      // A value other than null is reported once the closing brace is taken.
      {"source", R"({"format":{"dwg":0},"version":""})", "invalid type: integer `0`, expected unit", ":0}"},
      {"source", R"({"format":{"dwg":"x"},"version":""})", "invalid type: string \"x\", expected unit", "\"x\"}"},
      {"source", R"({"format":{"dwg":0 ,"x":1},"version":""})", "invalid type: integer `0`, expected unit", ":0 "},
      {"source", R"({"format":{"dwg":null,"x":1},"version":""})", "expected value", "null"},
      {"source", R"({"format":{},"version":""})", "expected value", "\"format\":{}"},
      {"source", R"({"format":"dxf"})", "missing field `version`", "\"dxf\"}"},
      {"source", R"({"version":null,"format":"dxf"})", "invalid type: null, expected a string", "\"version\":null"},
      {"source", R"(["dxf",""])", "invalid length 2, expected struct SourceInfo with 4 elements", "\"\"]"},
      {"source", R"(["dxf","",null,null])", "", ""},
      {"units", R"({"meters_per_unit":1})", "missing field `unit`", ":1}"},
      {"units", R"({"unit":"Meter"})",
       "unknown variant `Meter`, expected one of `unitless`, `inch`, `foot`, `mile`, `millimeter`, "
       "`centimeter`, `meter`, `kilometer`, `microinch`, `mil`, `yard`, `angstrom`, `nanometer`, "
       "`micrometer`, `decimeter`, `decameter`, `hectometer`, `gigameter`, `astronomical_unit`, "
       "`light_year`, `parsec`, `us_survey_foot`, `custom`",
       "\"Meter\""},
      {"warnings", R"([{"code":"c","message":"m","offset":-1}])", "invalid value: integer `-1`, expected u64", "-1"},
      {"warnings", R"([{"code":"c","message":"m","offset":1.5}])", "invalid type: floating point `1.5`, expected u64",
       "1.5"},
      {"warnings", R"([{"code":"c","message":"m","object":18446744073709551615}])", "", ""},
      {"warnings", R"([{"message":"m"}])", "missing field `code`", "\"m\"}"},
  };
  // Each row replaces one root member of kEmpty. Variant names are case sensitive, and a null
  // format or an empty or two-key format object fails as "expected value". SourceInfo in array
  // form needs four values, and a warning object number up to the u64 maximum reads.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key + ": " + row.value);
    const std::string text = with(row.key, row.value);
    EXPECT_EQ(read_message(text), row.message.empty() ? "ok" : invalid(after(row.message, text, row.mark)));
  }
}

TEST(DocumentReaderTest, InputBytesAreLimitedBeforeReading) {
  const std::string text(kEmpty);
  Limits limits;
  // A limit equal to the text's length passes, and one byte less is refused.
  limits.max_input_bytes = text.size();
  EXPECT_EQ(read_message(text, limits), "ok");
  limits.max_input_bytes = text.size() - 1;
  EXPECT_EQ(read_message(text, limits), "limit exceeded: document JSON input bytes");
  // Refused before the text is looked at: a broken text one byte over fails the same way.
  EXPECT_EQ(read_message("{{{{{", Limits{.max_input_bytes = 4}), "limit exceeded: document JSON input bytes");
  // The refusal has kind LimitExceeded, not that of an invalid-data error.
  auto err = export_::document_from_json(text, limits);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind(), error::ErrorKind::LimitExceeded);
}

TEST(DocumentReaderTest, ADocumentThatReadsIsCheckedAgainstTheLimits) {
  // Two models: one of kind model and one layout.
  const std::string model =
      R"([{"name":"M","kind":"model","is_3d":false,"entities":[],"props":{}},)"
      R"({"name":"L","kind":"layout","is_3d":false,"entities":[],"props":{}}])";
  Limits limits;
  // The two models fit a max_objects of 2 but not 1, and the next check shows the count is only
  // compared once the text has been read.
  limits.max_objects = 2;
  EXPECT_EQ(read_message(with("models", model), limits), "ok");
  limits.max_objects = 1;
  EXPECT_EQ(read_message(with("models", model), limits), "limit exceeded: export objects");
  // A reader error comes first.
  EXPECT_EQ(read_message(with("models", model) + "x", limits),
            invalid("trailing characters at line 1 column " + std::to_string(with("models", model).size() + 1)));
}

TEST(DocumentReaderTest, NestingBudgetOf128CountsTheRoot) {
  // Root (1), props (2), then arrays: 125 read, 126 make the 128th level.
  auto props = [](std::size_t arrays) {
    return with("props", "{\"deep\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}");
  };
  // 125 arrays read; the limit check that follows then refuses so deep a value.
  EXPECT_EQ(read_message(props(125)), "limit exceeded: export property depth");
  // With max_depth at 200, the same 125 arrays pass the check that follows reading.
  Limits deep;
  deep.max_depth = 200;
  EXPECT_EQ(read_message(props(125), deep), "ok");
  const std::string over = props(126);
  // find gives the 0-based index of "deep":, adding 7 reaches the first bracket, and adding 126
  // more gives the 1-based column of the 126th bracket, where reading stops.
  const std::size_t innermost = over.find("\"deep\":") + 7 + 126;  // column of the 126th bracket
  EXPECT_EQ(read_message(over), invalid("recursion limit exceeded at line 1 column " + std::to_string(innermost)));
}

// ---- tables ----

struct TableRow {
  std::string_view input;
  std::string_view message;  // "ok" when it reads
  std::string_view mark;     // the message is placed just after the first `mark`
};

template <class T>
void check_table(std::span<const TableRow> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    const std::string expected = row.message == "ok" ? "ok" : after(row.message, row.input, row.mark);
    EXPECT_EQ(outcome(from_text<T>(row.input)), expected);
  }
}

// A layer with every member present, the optional ones as null.
constexpr std::string_view kLayer =
    R"({"name":"0","id":null,"color":{"type":"aci","index":7},"linetype":null,"lineweight":{"type":"default"},)"
    R"("visible":true,"frozen":false,"locked":false,"plottable":true,"description":null,"props":{}})";

TEST(TableReaderTest, Layers) {
  auto full = from_text<m::Layer>(kLayer);
  ASSERT_TRUE(full);
  // The same layer with the null members left out. The two compare equal, so a missing optional
  // member and null read alike.
  auto bare = from_text<m::Layer>(
      R"({"name":"0","color":{"type":"aci","index":7},"lineweight":{"type":"default"},"visible":true,"frozen":false,"locked":false,"plottable":true,"props":{}})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(*full == *bare);
  EXPECT_FALSE(full->id);
  // Key names are case sensitive, and an id up to the u64 maximum reads. In array form a layer
  // takes exactly 11 values in declaration order, so leaving one out shifts every later value into
  // the wrong slot.
  constexpr TableRow rows[] = {
      {R"({"name":"0","color":{"type":"by_layer"},"lineweight":{"type":"default"},"visible":true,"frozen":false,"locked":false})",
       "missing field `plottable`", "false}"},
      {R"({"Name":"0","NAME":"1"})", "missing field `name`", "\"1\"}"},
      {R"({"description":null,"description":"x"})", "duplicate field `description`", "null,\"description\""},
      {R"({"id":18446744073709551615,"name":"0"})", "missing field `color`", "\"0\"}"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64", "-1"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64", "1.5"},
      {R"({"id":"5"})", "invalid type: string \"5\", expected u64", "\"5\""},
      {R"(["0",null,{"type":"by_layer"},null,{"type":"default"},true,false,false,true,null,{}])", "ok", ""},
      {R"(["0",null,{"type":"by_layer"},null,{"type":"default"},true,false,false,true,null])",
       "invalid length 10, expected struct Layer with 11 elements", "null]"},
      {R"(["0",null,{"type":"by_layer"},null,{"type":"default"},true,false,false,true,null,{},1])",
       "trailing characters", "{},1"},
      // Leaving out an optional slot moves the colour into the id slot.
      {R"(["0",{"type":"by_layer"},null,{"type":"default"},true,false,false,true,null,{}])",
       "invalid type: map, expected u64", "\"0\","},
      {R"({"color":{"type":2,"index":7}})", "invalid type: integer `2`, expected variant identifier", ":2"},
      {R"({"lineweight":["by_layer"]})", "invalid length 1, expected adjacently tagged enum Lineweight", "\"]"},
  };
  check_table<m::Layer>(rows);
  // A map given where the top-level sequence is expected is reported at column 0, before its
  // brace.
  EXPECT_EQ(outcome(from_text<std::vector<m::Layer>>("{}")), "invalid type: map, expected a sequence at line 1 column 0");
  const std::string third_bad = "[" + std::string(kLayer) + "," + std::string(kLayer) + R"(,{"name":5}])";
  // The bad name 5 sits just before the closing "}]", so its 1-based column is size − 2.
  EXPECT_EQ(outcome(from_text<std::vector<m::Layer>>(third_bad)),
            "invalid type: integer `5`, expected a string at line 1 column " + std::to_string(third_bad.size() - 2));
  auto two = from_text<std::vector<m::Layer>>("[" + std::string(kLayer) + "," + std::string(kLayer) + "]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST(TableReaderTest, LinetypesAndTextStyles) {
  // Pattern values are read as doubles, with negative and zero values kept.
  auto lt = from_text<m::Linetype>(R"({"name":"DASHED","pattern":[0.5,-0.25,0,1],"props":{}})");
  ASSERT_TRUE(lt);
  EXPECT_EQ(lt->pattern, (std::vector<double>{0.5, -0.25, 0.0, 1.0}));
  // An empty pattern reads but null does not, and the array form takes four values.
  constexpr TableRow linetypes[] = {
      {R"({"name":"C","pattern":[],"props":{}})", "ok", ""},
      {R"({"name":"C","pattern":["x"],"props":{}})", "invalid type: string \"x\", expected f64", "\"x\""},
      {R"({"name":"C","pattern":null,"props":{}})", "invalid type: null, expected a sequence", "null"},
      {R"(["C",null,[]])", "invalid length 3, expected struct Linetype with 4 elements", "[]]"},
  };
  check_table<m::Linetype>(linetypes);
  auto ts = from_text<m::TextStyle>(R"({"name":"S","height":2,"width_factor":1,"oblique":0,"props":{}})");
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->height, 2.0);
  // height has no null form, props is required, and the array form takes six values.
  constexpr TableRow styles[] = {
      {R"({"name":"S","height":null})", "invalid type: null, expected f64", "null"},
      {R"({"name":"S","font":null,"height":1,"width_factor":1,"oblique":0})", "missing field `props`", "0}"},
      {R"(["S",null,1,1,0])", "invalid length 5, expected struct TextStyle with 6 elements", "0]"},
  };
  check_table<m::TextStyle>(styles);
}

TEST(TableReaderTest, BlocksAndModels) {
  // kind may be a bare string or a one-key object with a null value, and both read the same model.
  auto layout = from_text<m::Model>(R"({"name":"L","kind":"layout","is_3d":false,"entities":[],"props":{}})");
  auto layout_obj = from_text<m::Model>(R"({"name":"L","kind":{"layout":null},"is_3d":false,"entities":[],"props":{}})");
  ASSERT_TRUE(layout);
  ASSERT_TRUE(layout_obj);
  EXPECT_EQ(layout->kind, m::ModelKind::Layout);
  EXPECT_TRUE(*layout == *layout_obj);
  // Variant names are case sensitive. Anything but a string or a one-key object fails at its first
  // byte, and a one-key object with a non-null value fails at that value.
  constexpr TableRow models[] = {
      {R"({"kind":"Layout"})", "unknown variant `Layout`, expected one of `model`, `layout`, `sheet`", "\"Layout\""},
      {R"({"kind":{"Layout":null}})", "unknown variant `Layout`, expected one of `model`, `layout`, `sheet`",
       "\"Layout\""},
      // Anything but a string or a one-key object is "expected value" at its first byte.
      {R"({"kind":null})", "expected value", ":n"},
      {R"({"kind":0})", "expected value", ":0"},
      {R"({"kind":["model"]})", "expected value", ":["},
      {R"({"kind":{}})", "expected value", ":{}"},
      {R"({"kind":{"sheet":1}})", "invalid type: integer `1`, expected unit", ":1}"},
      {R"({"kind":{"sheet":null,"model":null}})", "expected value", "null"},
      {R"(["M",null,"sheet",false,[],{}])", "ok", ""},
      {R"(["M",null,"sheet",false,[]])", "invalid length 5, expected struct Model with 6 elements", "[]]"},
      {R"({"name":"M","kind":"model","is_3d":0})", "invalid type: integer `0`, expected a boolean", ":0"},
  };
  check_table<m::Model>(models);
  // base_point reads from an {x,y,z} object or a three-number array, with equal results.
  auto obj = from_text<m::Block>(R"({"name":"B","base_point":{"x":1,"y":2,"z":3},"entities":[],"is_xref":false,"props":{}})");
  auto arr = from_text<m::Block>(R"({"name":"B","base_point":[1,2,3],"entities":[],"is_xref":false,"props":{}})");
  ASSERT_TRUE(obj);
  ASSERT_TRUE(arr);
  EXPECT_TRUE(*obj == *arr);
  // In array form the second slot is the u64 id, so leaving it out puts base_point there and fails
  // as expected u64, whatever form the point takes.
  constexpr TableRow blocks[] = {
      {R"({"name":"B","base_point":[0,0,0],"is_xref":false,"props":{}})", "missing field `entities`", "{}}"},
      {R"({"name":"B","entities":[],"is_xref":false,"props":{}})", "missing field `base_point`", "{}}"},
      {R"({"name":"B","entities":[],"props":{}})", "missing field `base_point`", "{}}"},
      {R"(["B",null,[0,0,0],[],false,null,null,{}])", "ok", ""},
      {R"(["B",[0,0,0],[],false,null,null,{}])", "invalid type: sequence, expected u64", "\"B\","},
      {R"(["B",{"x":0,"y":0,"z":0},[],false,null,null,{}])", "invalid type: map, expected u64", "\"B\","},
      {R"({"is_xref":0})", "invalid type: integer `0`, expected a boolean", ":0"},
      {R"({"base_point":null})", "invalid type: null, expected struct Point3", "null"},
      {R"({"entities":null})", "invalid type: null, expected a sequence", "null"},
  };
  check_table<m::Block>(blocks);
  // A map given where the models sequence is expected is reported just after "models":.
  const std::string models_map = with("models", "{}");
  EXPECT_EQ(read_message(models_map),
            invalid(after("invalid type: map, expected a sequence", models_map, "\"models\":")));
}

}  // namespace
}  // namespace velmox_core::json
