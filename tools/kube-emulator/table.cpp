/*
 * Turns an object or a list into the Table answer that kubectl prints. ToTable chooses the columns
 * by type and keeps a list of cell functions beside the column definitions; both must be filled in
 * the same order, because a row is made by running the functions one after another. For custom
 * types the cells come from EvalJSONPath, which cuts a path into tokens and lets Step narrow a set
 * of values token by token. Ages are measured against the current clock, and nothing is kept
 * between calls.
 */
#include "table.h"

#include <ctime>

#include "util/strings.h"

namespace drel::emulator {

std::string HumanDuration(long long s) {
  // One second into the future still reads as "0s", which absorbs a small difference between
  // clocks; -2 and below are invalid.
  if (s < -1) return "<invalid>";
  if (s < 0) return "0s";
  if (s < 120) return std::to_string(s) + "s";
  long long m = s / 60;
  // Below ten minutes the seconds are shown unless they are zero: 200 gives "3m20s", 180 gives
  // "3m".
  if (m < 10)
    return s % 60 == 0 ? std::to_string(m) + "m"
                       : std::to_string(m) + "m" + std::to_string(s % 60) + "s";
  if (m < 180) return std::to_string(m) + "m";
  long long h = s / 3600;
  // From 3 up to 8 hours the minutes are kept: 12600 seconds are 210 minutes, so "3h30m". Larger
  // values are cut off, not rounded.
  if (h < 8)
    return m % 60 == 0 ? std::to_string(h) + "h"
                       : std::to_string(h) + "h" + std::to_string(m % 60) + "m";
  if (h < 48) return std::to_string(h) + "h";
  // From 2 up to 8 days the hours are kept, so 50 hours give "2d2h".
  if (h < 24 * 8)
    return h % 24 == 0 ? std::to_string(h / 24) + "d"
                       : std::to_string(h / 24) + "d" + std::to_string(h % 24) + "h";
  if (h < 24 * 365 * 2) return std::to_string(h / 24) + "d";
  // Years count as 365 days: 800 days give 2 years and a rest of 70, so "2y70d".
  if (h < 24 * 365 * 8) {
    long long dy = (h / 24) % 365;
    return dy == 0 ? std::to_string(h / 24 / 365) + "y"
                   : std::to_string(h / 24 / 365) + "y" + std::to_string(dy) + "d";
  }
  return std::to_string(h / 24 / 365) + "y";
}

namespace {

// Returns -1 for text that does not fit, fractional seconds included, because the pattern wants Z
// right after the seconds. The callers take any negative value as a failure. timegm reads the
// fields as UTC; mktime would shift them by the local time zone.
long long ParseTime(const std::string& ts) {
  std::tm tm{};
  if (strptime(ts.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) return -1;
  return timegm(&tm);
}

Json Age(const Json& obj) {
  std::string ts = obj["metadata"].value("creationTimestamp", "");
  long long t = ParseTime(ts);
  if (t < 0) return "<unknown>";
  return HumanDuration(static_cast<long long>(std::time(nullptr)) - t);
}

// A column's name doubles as its description. kubectl shows columns with a priority above 0 only
// in wide output.
Json Column(const std::string& name, const std::string& type, int priority = 0,
            const std::string& format = "") {
  return Json{{"name", name},
              {"type", type},
              {"format", format},
              {"description", name},
              {"priority", priority}};
}

// A value that is neither object nor array counts as 0, which covers missing fields, since callers
// pass null for them.
size_t Count(const Json& v) { return v.is_object() || v.is_array() ? v.size() : 0; }

// Evaluates one step of the path on every current value.
void Step(const std::vector<Json>& in, const std::string& tok, std::vector<Json>& out) {
  // Values the token does not fit are dropped without an error, so a missing field just leaves out
  // shorter.
  for (const auto& v : in) {
    if (tok == "*") {
      if (v.is_array()) {
        for (const auto& e : v) out.push_back(e);
      }
    } else if (tok.starts_with("?")) {
      // ?(@.a.b=="x")
      auto eq = tok.find("==");
      if (eq == std::string::npos || !v.is_array()) continue;
      // For ?(@.type=="Ready") the left side is what stands between @ and ==, ".type". The right
      // side starts as "Ready" with its quotes and a closing bracket; the bracket and then the
      // quotes are taken off.
      std::string lhs = tok.substr(tok.find('@') + 1, eq - tok.find('@') - 1);
      std::string rhs = tok.substr(eq + 2);
      while (!rhs.empty() && (rhs.back() == ')' || rhs.back() == ' ')) rhs.pop_back();
      if (rhs.size() >= 2 && (rhs[0] == '"' || rhs[0] == '\'')) rhs = rhs.substr(1, rhs.size() - 2);
      lhs = util::TrimSpace(lhs);
      for (const auto& e : v) {
        // The left side is evaluated as a path of its own on each element. Only strings can match;
        // a number or boolean does not equal its text form.
        Json got = EvalJSONPath(e, lhs);
        if (got.is_string() && got.get<std::string>() == rhs) out.push_back(e);
      }
    } else if (!tok.empty() && std::isdigit(static_cast<unsigned char>(tok[0]))) {
      size_t i = std::stoul(tok);
      if (v.is_array() && i < v.size()) out.push_back(v[i]);
    } else if (v.is_object() && v.contains(tok)) {
      out.push_back(v[tok]);
    }
  }
}

}  // namespace

// Surrounding braces are optional. When several values match, only the first is returned, and an
// empty path gives the object itself.
Json EvalJSONPath(const Json& obj, const std::string& raw) {
  std::string path = util::TrimSpace(raw);
  if (path.starts_with("{") && path.ends_with("}")) path = path.substr(1, path.size() - 2);
  std::vector<std::string> toks;
  size_t i = 0;
  while (i < path.size()) {
    // The path .status.conditions[0].type becomes the tokens status, conditions, 0 and type. Empty
    // steps between dots are skipped, and an unclosed bracket makes the result null.
    if (path[i] == '.') {
      size_t j = i + 1;
      while (j < path.size() && path[j] != '.' && path[j] != '[') j++;
      if (j > i + 1) toks.push_back(path.substr(i + 1, j - i - 1));
      i = j;
    } else if (path[i] == '[') {
      size_t j = path.find(']', i);
      if (j == std::string::npos) return nullptr;
      toks.push_back(path.substr(i + 1, j - i - 1));
      i = j + 1;
    } else {
      size_t j = i;
      while (j < path.size() && path[j] != '.' && path[j] != '[') j++;
      toks.push_back(path.substr(i, j - i));
      i = j;
    }
  }
  std::vector<Json> cur{obj};
  for (const auto& t : toks) {
    std::vector<Json> next;
    Step(cur, t, next);
    cur = std::move(next);
    // Stopping here means cur holds at least one value whenever front() is reached.
    if (cur.empty()) return nullptr;
  }
  return cur.front();
}

Json ToTable(const ResourceType& t, const Json& input, bool isList) {
  Json columns = Json::array();
  columns.push_back(Column("Name", "string", 0, "name"));
  std::vector<std::function<Json(const Json&)>> cells;
  cells.push_back([](const Json& o) { return o["metadata"].value("name", ""); });
  // Adds the column and its cell function together, which keeps the two lists in step.
  auto age = [&] {
    columns.push_back(Column("Age", "string"));
    cells.push_back(Age);
  };
  if (!t.builtin) {
    Json printer =
        t.printerColumns.is_array() && !t.printerColumns.empty()
            ? t.printerColumns
            : Json::array({Json{
                  {"name", "Age"}, {"type", "date"}, {"jsonPath", ".metadata.creationTimestamp"}}});
    for (const auto& c : printer) {
      std::string type = c.value("type", "string");
      columns.push_back(
          Column(c.value("name", ""), type, c.value("priority", 0), c.value("format", "")));
      std::string path = c.value("jsonPath", "");
      // path and type are captured by value because the function runs after this loop has ended.
      cells.push_back([path, type](const Json& o) -> Json {
        Json v = EvalJSONPath(o, path);
        if (v.is_null()) return nullptr;
        if (type == "date") {
          if (!v.is_string()) return nullptr;
          long long ts = ParseTime(v.get<std::string>());
          if (ts < 0) return "<invalid>";
          return HumanDuration(static_cast<long long>(std::time(nullptr)) - ts);
        }
        // A string column prints other values as JSON text. The typed columns below give a null
        // cell when the value has the wrong type.
        if (type == "string") return v.is_string() ? v : Json(util::MarshalJSON(v));
        if (type == "integer") return v.is_number() ? Json(v.get<long long>()) : Json();
        if (type == "number") return v.is_number() ? v : Json();
        if (type == "boolean") return v.is_boolean() ? v : Json();
        return v;
      });
    }
  } else if (t.kind == "Namespace") {
    columns.push_back(Column("Status", "string"));
    cells.push_back(
        [](const Json& o) { return o.value("status", Json::object()).value("phase", ""); });
    age();
  } else if (t.kind == "ConfigMap") {
    columns.push_back(Column("Data", "integer"));
    cells.push_back([](const Json& o) {
      return Count(o.value("data", Json())) + Count(o.value("binaryData", Json()));
    });
    age();
  } else if (t.kind == "Secret") {
    columns.push_back(Column("Type", "string"));
    cells.push_back([](const Json& o) { return o.value("type", ""); });
    columns.push_back(Column("Data", "string"));
    cells.push_back([](const Json& o) { return Count(o.value("data", Json())); });
    age();
  } else if (t.kind == "ServiceAccount") {
    columns.push_back(Column("Secrets", "string"));
    cells.push_back([](const Json& o) { return Count(o.value("secrets", Json())); });
    age();
  } else if (t.kind == "ClusterRoleBinding") {
    columns.push_back(Column("Role", "string"));
    cells.push_back([](const Json& o) {
      const Json& r = o.value("roleRef", Json::object());
      return r.value("kind", "") + "/" + r.value("name", "");
    });
    age();
  } else {
    // Built-in types without a case of their own show the raw creation timestamp, not an age.
    columns.push_back(Column("Created At", "date"));
    cells.push_back([](const Json& o) { return o["metadata"].value("creationTimestamp", ""); });
  }
  Json rows = Json::array();
  // A row carries only the object's metadata beside its cells, not the full object.
  auto addRow = [&](const Json& o) {
    Json r = Json::array();
    for (const auto& c : cells) r.push_back(c(o));
    Json meta = o.value("metadata", Json::object());
    rows.push_back(Json{{"cells", r},
                        {"object",
                         {{"kind", "PartialObjectMetadata"},
                          {"apiVersion", "meta.k8s.io/v1"},
                          {"metadata", meta}}}});
  };
  Json table = Json::object();
  table["kind"] = "Table";
  table["apiVersion"] = "meta.k8s.io/v1";
  // A list hands on its whole metadata, a single object only its resourceVersion.
  if (isList) {
    table["metadata"] = input.value("metadata", Json::object());
    for (const auto& o : input["items"]) addRow(o);
  } else {
    table["metadata"] = Json{{"resourceVersion", input["metadata"].value("resourceVersion", "")}};
    addRow(input);
  }
  table["columnDefinitions"] = columns;
  table["rows"] = rows;
  return table;
}

}  // namespace drel::emulator
