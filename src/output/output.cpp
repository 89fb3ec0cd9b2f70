/*
 * Renders command results as JSON, YAML or text through two writers. The row writer gathers keys
 * and rows and lays them out in Render: the structured forms pair them into one object per row,
 * while the text forms turn each cell into a string with DefaultText. The object writer holds a
 * single finished value and has structured forms only. Keys, dynamic keys and rows may arrive in
 * any order, but Render sees only what was set before it.
 */
#include "output/output.h"

#include <algorithm>
#include <utility>

#include "output/table.h"
#include "util/json.h"
#include "util/json_raw.h"
#include "util/strings.h"
#include "util/yaml_write.h"

namespace drel::output {

namespace {

void WriteJSON(std::ostream& out, const Json& value, bool sortKeys) {
  util::MarshalJSONTo(out, value, {.indent = "  ", .escapeHTML = true, .sortKeys = sortKeys});
}

void WriteYAML(std::ostream& out, const Json& value, bool sortKeys) {
  out << util::MarshalYAML(value, {.indent = 4, .sortKeys = sortKeys});
}

// "Display Name" becomes "display_name". Headers that end up equal share one member, and the last
// such column supplies its value.
std::string StructuredKey(const std::string& key) {
  std::string k = key;
  std::replace(k.begin(), k.end(), ' ', '_');
  return util::ToLower(k);
}

}  // namespace

std::string DefaultText(const Json& v) {
  // Raw JSON is expanded first, so that the switch sees the type of its content rather than of its
  // wrapper.
  if (util::RawJSONText(v)) return DefaultText(util::ExpandRawJSON(v));
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float:
      return util::FormatGoFloat(v.get<double>());
    case Json::value_t::array: {
      std::vector<std::string> parts;
      // Nested values recurse through the same rules: {"a":[1,true,null]} gives map[a:[1 true
      // <nil>]].
      for (const auto& e : v) parts.push_back(DefaultText(e));
      return "[" + util::Join(parts, " ") + "]";
    }
    case Json::value_t::object: {
      std::vector<std::string> parts;
      for (const auto* kv : util::SortedMembers(v))
        parts.push_back(kv->first + ":" + DefaultText(kv->second));
      return "map[" + util::Join(parts, " ") + "]";
    }
    default:
      return "<nil>";
  }
}

// Stays outside the unnamed namespaces because the header declares this class for
// OutputWriterOption; inside one it would be a different type.
class RowWriter : public OutputWriter {
 public:
  RowWriter(std::ostream& out, std::string_view format, std::vector<std::string> keys)
      : out_(out), format_(format), keys_(std::move(keys)) {}

  void SetKeys(std::vector<std::string> keys) override { keys_ = std::move(keys); }
  void MarkDynamicKeys(std::vector<std::string> keys) override { dynamicKeys_ = std::move(keys); }
  void AddRow(std::vector<Json> values) override {
    if (autoStringify_) {
      // The conversion happens before storage, so it also changes the structured forms: the number
      // 5 is later written as the JSON string "5", and null as "<nil>".
      for (auto& v : values) v = Json(DefaultText(v));
    }
    rows_.push_back(std::move(values));
  }

  void Render() override {
    if (format_ == kJSONOutputType) {
      WriteJSON(out_, Structured(), true);
    } else if (format_ == kYAMLOutputType) {
      WriteYAML(out_, Structured(), true);
    } else if (format_ == kListTableOutputType) {
      RenderListTable();
    } else {
      RenderTable();
    }
  }

  void SetAutoStringify() { autoStringify_ = true; }

 private:
  Json Structured() {
    for (auto& k : keys_) k = StructuredKey(k);
    Json list = Json::array();
    for (const auto& row : rows_) {
      Json m = Json::object();
      // Pairing stops at the shorter side. With three keys and two values the third key is absent
      // from the object, and values beyond the last key are left out.
      for (size_t i = 0; i < keys_.size() && i < row.size(); ++i) m[keys_[i]] = row[i];
      list.push_back(std::move(m));
    }
    return list;
  }

  bool IsDynamic(const std::string& key) const {
    return std::find(dynamicKeys_.begin(), dynamicKeys_.end(), key) != dynamicKeys_.end();
  }

  void RenderTable() {
    std::vector<bool> drop(keys_.size(), false);
    for (size_t c = 0; c < keys_.size(); ++c) {
      if (!IsDynamic(keys_[c])) continue;
      // A missing cell counts as empty, but null or 0 keeps the column. With no rows at all the
      // test holds, so each dynamic column is dropped.
      drop[c] = std::all_of(rows_.begin(), rows_.end(), [&](const std::vector<Json>& row) {
        return c >= row.size() ||
               (row[c].is_string() && row[c].get_ref<const std::string&>().empty());
      });
    }
    std::vector<std::string> headers;
    for (size_t c = 0; c < keys_.size(); ++c) {
      if (!drop[c]) headers.push_back(keys_[c]);
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : rows_) {
      std::vector<std::string> texts;
      for (size_t c = 0; c < row.size(); ++c) {
        // Cells must be skipped by the same flags as the headers to stay aligned. Cells beyond the
        // last key have no flag and are kept.
        if (c < drop.size() && drop[c]) continue;
        texts.push_back(DefaultText(row[c]));
      }
      rows.push_back(std::move(texts));
    }
    WriteTextTable(out_, headers, rows);
  }

  void RenderListTable() {
    size_t longest = 0;
    for (const auto& k : keys_) longest = std::max(longest, k.size());
    // The width covers the key, its colon and at least one space. For the keys "Name" and
    // "Description" the longest is 11, so the width is 13 and "Name:" gets 8 spaces.
    size_t width = std::max<size_t>(10, longest + 2);
    std::string buf;
    for (size_t c = 0; c < keys_.size(); ++c) {
      std::string label = keys_[c] + ":";
      size_t runes = 0;
      // DecodeRune advances i past one character, so the loop itself only counts; padding by
      // characters keeps multi-byte labels from being padded too little.
      for (size_t i = 0; i < label.size(); ++runes) util::DecodeRune(label, i);
      if (runes < width) label.append(width - runes, ' ');
      std::vector<std::string> values;
      for (const auto& row : rows_) {
        // A row too short for this column adds nothing, not even an empty entry, so a value's
        // position in the line need not match its row number.
        if (c < row.size()) values.push_back(EscapeControlCharacters(DefaultText(row[c]), false));
      }
      buf += "  " + label + "   " + util::Join(values, ", ") + "\n";
    }
    out_ << buf;
  }

  std::ostream& out_;
  std::string format_;
  std::vector<std::string> keys_;
  std::vector<std::string> dynamicKeys_;
  // Rows are stored as given and may differ in length from each other and from keys_, so readers
  // must check the column index.
  std::vector<std::vector<Json>> rows_;
  bool autoStringify_ = false;
};

namespace {

// Misuse messages go to the output stream at once, ahead of anything Render writes later, and
// leave the held value unchanged.
class ObjectWriter : public OutputWriter {
 public:
  ObjectWriter(std::ostream& out, std::string_view format, Json data)
      : out_(out), format_(format), data_(std::move(data)) {}

  void SetKeys(std::vector<std::string>) override {
    out_ << "Programming error, attempt to add headers to object output\n";
  }
  void MarkDynamicKeys(std::vector<std::string>) override {
    out_ << "Programming error, attempt to mark dynamic headers to object output\n";
  }
  void AddRow(std::vector<Json>) override {
    out_ << "Programming error, attempt to add rows to object output\n";
  }
  void Render() override {
    if (format_ == kJSONOutputType) {
      WriteJSON(out_, data_, false);
    } else if (format_ == kYAMLOutputType) {
      WriteYAML(out_, data_, false);
    } else {
      out_ << "Invalid output format: " << format_ << "\n";
    }
  }

 private:
  std::ostream& out_;
  std::string format_;
  Json data_;
};

}  // namespace

OutputWriterOption WithAutoStringify() {
  return [](RowWriter& w) { w.SetAutoStringify(); };
}

std::unique_ptr<OutputWriter> NewOutputWriterWithOptions(std::ostream& out,
                                                         std::string_view outputFormat,
                                                         std::vector<OutputWriterOption> options,
                                                         std::vector<std::string> headers) {
  auto w = std::make_unique<RowWriter>(out, outputFormat, std::move(headers));
  for (const auto& o : options) {
    // Calling an empty std::function would throw, so empty options are skipped.
    if (o) o(*w);
  }
  return w;
}

std::unique_ptr<OutputWriter> NewObjectWriter(std::ostream& out, std::string_view outputFormat,
                                              Json data) {
  return std::make_unique<ObjectWriter>(out, outputFormat, std::move(data));
}

}  // namespace drel::output
