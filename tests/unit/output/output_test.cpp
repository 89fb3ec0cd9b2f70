#include "output/output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "output/table.h"

namespace drel::output {
namespace {

std::string RenderRows(std::string_view format, std::vector<std::string> headers,
                       std::vector<std::vector<Json>> rows, std::vector<std::string> dynamic = {},
                       std::vector<OutputWriterOption> options = {}) {
  std::ostringstream out;
  auto w = NewOutputWriterWithOptions(out, format, std::move(options), std::move(headers));
  w->MarkDynamicKeys(std::move(dynamic));
  for (auto& r : rows) w->AddRow(std::move(r));
  w->Render();
  return out.str();
}

TEST(RowWriterTest, TableLayout) {
  EXPECT_EQ(RenderRows("table", {"NAME", "READY"}, {{"metrics", true}, {"cni-plugin", false}}),
            "  NAME        READY  \n"
            "  metrics     true   \n"
            "  cni-plugin  false  \n");
  // No rows: the header line only; no headers: no header line.
  EXPECT_EQ(RenderRows("table", {"NAME", "READY"}, {}), "  NAME  READY  \n");
  EXPECT_EQ(RenderRows("", {}, {{"a", "b"}}), "  a  b  \n");
  // Short rows get empty cells; every format name that is not recognised is a table.
  EXPECT_EQ(RenderRows("JSON", {"a", "b"}, {{"x"}}), "  A  B  \n  x     \n");
}

TEST(RowWriterTest, HeaderTitles) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"addon_name", "ADDON NAME"},
      {"ADDON-RELEASE-NAME", "ADDON-RELEASE-NAME"},
      {"a.b", "A B"},
      {"v1.2", "V1.2"},
      {"a.1", "A 1"},
      {".5", ".5"},
      {"x.", "X"},
      {" lint ", "LINT"},
      {"_", " "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TableHeaderTitle(c.in), c.want) << c.in;
}

TEST(RowWriterTest, DynamicColumns) {
  std::vector<std::string> headers = {"NAME", "MESSAGE", "READY"};
  // Every row empty there (a missing value counts as empty): the column goes.
  EXPECT_EQ(RenderRows("table", headers, {{"a", "", "True"}, {"b"}}, {"MESSAGE"}),
            "  NAME  READY  \n  a     True   \n  b            \n");
  // One row holds text: the column stays.
  EXPECT_EQ(RenderRows("table", headers, {{"a", "", "True"}, {"b", "x", "False"}}, {"MESSAGE"}),
            "  NAME  MESSAGE  READY  \n  a              True   \n  b     x        False  \n");
  // A non-string value is not empty.
  EXPECT_EQ(RenderRows("table", {"N", "F"}, {{"a", false}}, {"F"}), "  N  F      \n  a  false  \n");
  // Not dynamic: an all-empty column stays.
  EXPECT_EQ(RenderRows("table", {"N", "F"}, {{"a", ""}}), "  N  F  \n  a     \n");
  // Dynamic keys do not apply to the other forms.
  EXPECT_EQ(RenderRows("listtable", {"N", "F"}, {{"a", ""}}, {"F"}),
            "  N:           a\n  F:           \n");
}

TEST(RowWriterTest, WrapsWideCellsAndPadsTheRow) {
  std::string long_text;
  for (int i = 0; i < 20; ++i) long_text += (i ? " " : "") + std::string("word") + char('a' + i);
  ASSERT_EQ(long_text.size(), 119u);
  std::string got = RenderRows("table", {"NAME", "DESCRIPTION", "X"}, {{"a", long_text, "y"}});
  std::istringstream in(got);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << got;
  // Both lines of the cell sit in the same column, within 80 columns, and the
  // other cells are padded with blanks on the second line.
  EXPECT_EQ(lines[1].substr(0, 8), "  a     ");
  EXPECT_EQ(lines[2].substr(0, 8), "        ");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "  y  ");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 5), "     ");
  EXPECT_EQ(lines[1].size(), lines[2].size());
  EXPECT_EQ(lines[0].size(), lines[1].size());
  auto cell = WrapCell(long_text);
  ASSERT_EQ(cell.size(), 2u);
  EXPECT_LE(cell[0].size(), 80u);
  EXPECT_EQ(cell[0] + " " + cell[1], long_text);
  // The last line costs nothing, so the first one takes as many words as fit.
  EXPECT_EQ(cell[0].size(), 77u);
}

TEST(RowWriterTest, WrapCellCases) {
  // A word wider than the limit keeps its own line.
  std::string word(90, 'x');
  EXPECT_EQ(WrapCell("a " + word + " b"), (std::vector<std::string>{"a", word, "b"}));
  // Lines of a multi-line cell stay within the widest line's width.
  EXPECT_EQ(WrapCell("ab cd\nef"), (std::vector<std::string>{"ab cd", "ef"}));
  EXPECT_EQ(WrapCell(""), (std::vector<std::string>{""}));
}

TEST(RowWriterTest, DisplayWidthOfWideText) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("\xe6\x97\xa5\xe6\x9c\xac"), 4);  // two CJK ideographs
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1);                 // e + combining acute
  EXPECT_EQ(RenderRows("table", {"N", "X"}, {{"\xe6\x97\xa5\xe6\x9c\xac", "1"}}),
            "  N     X  \n  \xe6\x97\xa5\xe6\x9c\xac  1  \n");
}

TEST(RowWriterTest, StructuredForms) {
  std::vector<std::string> headers = {"NAME", "ADDON RELEASE", "READY"};
  std::vector<std::vector<Json>> rows = {
      {"a<b>&", "r1", true}, {"b", "r2"}, {"c", "r3", true, "x"}};
  EXPECT_EQ(RenderRows("json", headers, rows),
            "[\n"
            "  {\n"
            "    \"addon_release\": \"r1\",\n"
            "    \"name\": \"a\\u003cb\\u003e\\u0026\",\n"
            "    \"ready\": true\n"
            "  },\n"
            "  {\n"
            "    \"addon_release\": \"r2\",\n"
            "    \"name\": \"b\"\n"
            "  },\n"
            "  {\n"
            "    \"addon_release\": \"r3\",\n"
            "    \"name\": \"c\",\n"
            "    \"ready\": true\n"
            "  }\n"
            "]");
  EXPECT_EQ(RenderRows("yaml", headers, rows),
            "-   addon_release: r1\n"
            "    name: a<b>&\n"
            "    ready: true\n"
            "-   addon_release: r2\n"
            "    name: b\n"
            "-   addon_release: r3\n"
            "    name: c\n"
            "    ready: true\n");
  EXPECT_EQ(RenderRows("json", {"NAME", "READY"}, {}), "[]");
  EXPECT_EQ(RenderRows("yaml", {"NAME", "READY"}, {}), "[]\n");
  // Auto-stringify turns values into text before they are stored.
  EXPECT_EQ(RenderRows("json", {"N", "B"}, {{"a", true}}, {}, {WithAutoStringify()}),
            "[\n  {\n    \"b\": \"true\",\n    \"n\": \"a\"\n  }\n]");
  // A string that reads as another type stays a string in YAML.
  EXPECT_EQ(RenderRows("yaml", {"V"}, {{"1.0"}}), "-   v: \"1.0\"\n");
}

TEST(RowWriterTest, ListTable) {
  EXPECT_EQ(RenderRows("listtable", {"NAME", "NAMESPACE"}, {{"a", "x1"}, {"b", "x2"}}),
            "  NAME:         a, b\n"
            "  NAMESPACE:    x1, x2\n");
  // Values only from rows that have one at that position; non-strings as text.
  EXPECT_EQ(RenderRows("listtable", {"A", "B"}, {{"a", 1}, {"b"}, {"c", false}}),
            "  A:           a, b, c\n"
            "  B:           1, false\n");
}

// A server's strings cannot forge table lines or drive the terminal: control
// characters show as escapes in both table forms.
TEST(RowWriterTest, ControlCharactersAreEscaped) {
  const std::string hostile = "a\x1b[2J\a\rb\tc\x7f\u009b";
  EXPECT_EQ(RenderRows("table", {"NAME", "X"}, {{hostile, "y"}}),
            "  NAME                        X  \n"
            "  a\\x1b[2J\\a\\rb\\tc\\x7f\\u009b  y  \n");
  // Line breaks in a table cell keep wrapping the cell's text inside its column.
  EXPECT_EQ(RenderRows("table", {"NAME", "X"}, {{"one\ntwo", "y"}}),
            "  NAME  X  \n  one   y  \n  two      \n");
  EXPECT_EQ(RenderRows("listtable", {"NAME"}, {{"a\nNAME:  forged\x1b]0;t\x07"}, {"b"}}),
            "  NAME:        a\\nNAME:  forged\\x1b]0;t\\a, b\n");
  struct {
    std::string in, want;
  } cases[] = {
      {"plain text, wide \u754c and \u00e9", "plain text, wide \u754c and \u00e9"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"\xc2\x85next-line", "\\u0085next-line"},
      {"bad\xffutf8", "bad\xffutf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in, false), c.want) << c.in;
  EXPECT_EQ(EscapeControlCharacters("a\nb", true), "a\nb");
}

TEST(RowWriterTest, SetKeysReplacesHeaders) {
  std::ostringstream out;
  auto w = NewOutputWriter(out, "table", {"A"});
  w->SetKeys({"X", "Y"});
  w->AddRow({"1", "2"});
  w->Render();
  EXPECT_EQ(out.str(), "  X  Y  \n  1  2  \n");
}

TEST(ObjectWriterTest, FormsAndMisuse) {
  Json data = Json::array({Json{{"addonName", "m"}, {"namespace", "ns"}, {"internal", "false"}}});
  struct Case {
    std::string format, want;
  } cases[] = {
      {"json",
       "[\n  {\n    \"addonName\": \"m\",\n    \"namespace\": \"ns\",\n    \"internal\": "
       "\"false\"\n  }\n]"},
      {"yaml", "-   addonName: m\n    namespace: ns\n    internal: \"false\"\n"},
      {"table", "Invalid output format: table\n"},
      {"YAML", "Invalid output format: YAML\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    NewObjectWriter(out, c.format, data)->Render();
    EXPECT_EQ(out.str(), c.want) << c.format;
  }
  std::ostringstream out;
  auto w = NewObjectWriter(out, "json", Json::array());
  w->SetKeys({"a"});
  w->MarkDynamicKeys({"a"});
  w->AddRow({"x"});
  w->Render();
  EXPECT_EQ(out.str(),
            "Programming error, attempt to add headers to object output\n"
            "Programming error, attempt to mark dynamic headers to object output\n"
            "Programming error, attempt to add rows to object output\n"
            "[]");
}

TEST(DefaultTextTest, GoForms) {
  struct Case {
    Json in;
    std::string want;
  } cases[] = {
      {Json("s"), "s"},
      {Json(true), "true"},
      {Json(-3), "-3"},
      {Json(2.5), "2.5"},
      {Json(1e7), "1e+07"},
      {Json(nullptr), "<nil>"},
      {Json::array({1, "a"}), "[1 a]"},
      {Json{{"b", 1}, {"a", 2}}, "map[a:2 b:1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultText(c.in), c.want) << c.in.dump();
}

}  // namespace
}  // namespace drel::output
