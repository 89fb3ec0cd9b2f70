#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace drel::output {

using util::Json;

// Names of the output forms, compared exactly (case matters). The row writer
// renders every other name, "" and "table" included, as the text table.
using OutputType = std::string;
inline constexpr std::string_view kTableOutputType = "table";
inline constexpr std::string_view kListTableOutputType = "listtable";
inline constexpr std::string_view kJSONOutputType = "json";
inline constexpr std::string_view kYAMLOutputType = "yaml";

// One command output: created, filled, rendered once. Rendering never fails:
// problems are written to the sink as text.
class OutputWriter {
 public:
  virtual ~OutputWriter() = default;
  // Replaces the header keys.
  virtual void SetKeys(std::vector<std::string> keys) = 0;
  // Replaces the dynamic keys: headers whose table column is dropped when every
  // row holds the empty string there.
  virtual void MarkDynamicKeys(std::vector<std::string> keys) = 0;
  // Appends a copy of one row; values pair with the keys by position.
  virtual void AddRow(std::vector<Json> values) = 0;
  virtual void Render() = 0;
};

class RowWriter;
// Applied to a new row writer, in order, at construction.
using OutputWriterOption = std::function<void(RowWriter&)>;

// Rows are turned into their text form as they are added (strings as they
// are, booleans as true/false, numbers in decimal).
OutputWriterOption WithAutoStringify();

// The row writer. Forms:
// - "json": a list with one map per row (keys lower-cased, spaces as "_"),
//   two-space indentation, keys sorted, no trailing line break;
// - "yaml": the same list as block YAML with four-space indentation;
// - "listtable": one line per header with that column's values joined by ", ";
// - anything else: a borderless text table, left-aligned, upper-cased headers,
//   cells wider than 80 display columns wrapped at word boundaries.
// The writer keeps a reference to out; out must outlive it.
std::unique_ptr<OutputWriter> NewOutputWriterWithOptions(std::ostream& out,
                                                         std::string_view outputFormat,
                                                         std::vector<OutputWriterOption> options,
                                                         std::vector<std::string> headers);
inline std::unique_ptr<OutputWriter> NewOutputWriter(std::ostream& out,
                                                     std::string_view outputFormat,
                                                     std::vector<std::string> headers) {
  return NewOutputWriterWithOptions(out, outputFormat, {}, std::move(headers));
}

// The object writer: renders one ready-made value as "json" (as above) or
// "yaml". Objects are written in their stored order, so records keep their
// declared field order; a caller holding a map inserts its keys sorted. Any
// other format writes "Invalid output format: <format>" and a line break.
// SetKeys, MarkDynamicKeys and AddRow only write a "Programming error" line.
std::unique_ptr<OutputWriter> NewObjectWriter(std::ostream& out, std::string_view outputFormat,
                                              Json data);

// The text form a table cell shows for a value: strings as they are, booleans
// as true/false, numbers in decimal (floats in the shortest form), null as
// <nil>, lists as [a b], maps as map[k:v].
std::string DefaultText(const Json& value);

// Terminal display width of UTF-8 text: wide East Asian characters count two,
// combining marks and control characters zero.
int DisplayWidth(std::string_view text);

}  // namespace drel::output
