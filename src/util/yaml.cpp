#include "util/yaml.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <set>

#include <yaml-cpp/yaml.h>

#include "util/strings.h"

namespace drel::util {

namespace {

bool ParseInteger(std::string s, Json& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  if (s.empty()) return false;
  int base = 10;
  std::string digits = s;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16, digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8, digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2, digits = s.substr(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8, digits = s.substr(1);
  }
  std::string clean;
  for (char c : digits) {
    if (c == '_') continue;
    clean += c;
  }
  if (clean.empty()) return false;
  for (char c : clean) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long u = std::strtoull(clean.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  if (neg) {
    if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1ULL) {
      return false;
    }
    out = static_cast<int64_t>(0 - u);
    return true;
  }
  if (u <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(u);
  } else {
    out = static_cast<uint64_t>(u);
  }
  return true;
}

bool ParseFloat(const std::string& s, Json& out) {
  static const std::regex kFloat(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" ||
      s == "+.INF") {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") {
    out = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!std::regex_match(s, kFloat)) return false;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

std::string LineError(const YAML::Mark& mark, const std::string& msg) {
  return "yaml: line " + std::to_string(mark.line + 1) + ": " + msg;
}

std::string KeyText(const YAML::Node& key) {
  if (!key.IsScalar()) return "";
  const std::string& t = key.Scalar();
  if (key.Tag() != "?") return t;
  Json v = ResolvePlainScalar(t);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  return t;
}

Result<Json> Convert(const YAML::Node& n, bool strict) {
  switch (n.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Json(nullptr);
    case YAML::NodeType::Scalar: {
      const std::string& tag = n.Tag();
      const std::string& text = n.Scalar();
      if (tag == "?") return ResolvePlainScalar(text);
      if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
          tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
        Json v = ResolvePlainScalar(text);
        if (v.is_string()) {
          return Fail(Error(LineError(n.Mark(), "cannot decode " + text + " as " +
                                                    tag.substr(tag.rfind(':') + 1))));
        }
        return v;
      }
      return Json(text);
    }
    case YAML::NodeType::Sequence: {
      Json arr = Json::array();
      for (const auto& e : n) {
        auto v = Convert(e, strict);
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      return arr;
    }
    case YAML::NodeType::Map: {
      Json obj = Json::object();
      std::set<std::string> seen;
      for (const auto& kv : n) {
        if (!kv.first.IsScalar() && !kv.first.IsNull()) {
          return Fail(Error(LineError(kv.first.Mark(), "mapping key is not a scalar")));
        }
        std::string key = kv.first.IsNull() ? "null" : KeyText(kv.first);
        if (!seen.insert(key).second && strict) {
          return Fail(Error("yaml: unmarshal errors:\n  line " +
                            std::to_string(kv.first.Mark().line + 1) + ": key " + GoQuote(key) +
                            " already set in map"));
        }
        auto v = Convert(kv.second, strict);
        if (!v) return v;
        obj[key] = std::move(*v);
      }
      return obj;
    }
  }
  return Json(nullptr);
}

}  // namespace

Json ResolvePlainScalar(const std::string& t) {
  static const std::set<std::string> kTrue = {"y",  "Y",  "yes", "Yes",  "YES",  "on",
                                              "On", "ON", "true", "True", "TRUE"};
  static const std::set<std::string> kFalse = {"n",  "N",   "no",    "No",    "NO",   "off",
                                               "Off", "OFF", "false", "False", "FALSE"};
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return Json(nullptr);
  if (kTrue.count(t)) return Json(true);
  if (kFalse.count(t)) return Json(false);
  char c = t[0];
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    Json v;
    if (ParseInteger(t, v)) return v;
    if (ParseFloat(t, v)) return v;
  }
  return Json(t);
}

Result<std::vector<Json>> YAMLDocumentsToJSON(std::string_view yaml, bool strict) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return Fail(Error("error converting YAML to JSON: " + LineError(e.mark, e.msg)));
  }
  std::vector<Json> out;
  for (const auto& d : docs) {
    auto v = Convert(d, strict);
    if (!v) return Fail(Wrap(v.error(), "error converting YAML to JSON"));
    out.push_back(std::move(*v));
  }
  return out;
}

Result<Json> YAMLToJSON(std::string_view yaml, bool strict) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return Fail(Error("error converting YAML to JSON: " + LineError(e.mark, e.msg)));
  }
  auto v = Convert(doc, strict);
  if (!v) return Fail(Wrap(v.error(), "error converting YAML to JSON"));
  return v;
}

std::vector<std::string> SplitYAMLDocuments(std::string_view yaml) {
  std::vector<std::string> docs;
  std::string cur;
  size_t i = 0;
  while (i <= yaml.size()) {
    size_t e = yaml.find('\n', i);
    if (e == std::string_view::npos) e = yaml.size();
    std::string_view line = yaml.substr(i, e - i);
    std::string_view l = line;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) {
      l.remove_suffix(1);
    }
    bool sep = false;
    if (l.starts_with("---")) {
      std::string_view rest = l.substr(3);
      size_t k = rest.find_first_not_of(" \t");
      sep = rest.empty() || (k != 0 && (k == std::string_view::npos || rest[k] == '#'));
    }
    if (sep) {
      docs.push_back(cur);
      cur.clear();
    } else {
      cur.append(line);
      if (e < yaml.size()) cur += '\n';
    }
    if (e >= yaml.size()) break;
    i = e + 1;
  }
  docs.push_back(cur);
  return docs;
}

}  // namespace drel::util
