#include "config/yaml_decode.h"

#include <unordered_map>
#include <vector>

#include "util/json_object.h"
#include "util/strings.h"
#include "util/yaml.h"

namespace drel::config {

namespace {

bool IsNullNode(const YAML::Node& n) {
  if (!n.IsDefined() || n.IsNull()) return true;
  return n.IsScalar() && n.Tag() == "?" && util::ResolvePlainScalar(n.Scalar()).is_null();
}

// The YAML tag a node resolves to, as decoders name it in errors.
std::string TagOf(const YAML::Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  if (IsNullNode(n)) return "!!null";
  const std::string& tag = n.Tag();
  if (tag == "!") return "!!str";
  if (tag.starts_with("tag:yaml.org,2002:")) return "!!" + tag.substr(18);
  if (tag != "?") return tag;
  util::Json v = util::ResolvePlainScalar(n.Scalar());
  if (v.is_boolean()) return "!!bool";
  if (v.is_number_integer() || v.is_number_unsigned()) return "!!int";
  if (v.is_number_float()) return "!!float";
  return "!!str";
}

int Line(const YAML::Node& n) { return n.Mark().line + 1; }

// A YAML timestamp, scanned in one pass:
// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}
//   (([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?
bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max) {
    size_t n = 0;
    while (n < max && i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++n;
    return n >= min;
  };
  auto literal = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  auto blanks = [&] {
    size_t start = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i > start;
  };
  if (!digits(4, 4) || !literal('-') || !digits(1, 2) || !literal('-') || !digits(1, 2)) {
    return false;
  }
  if (i == s.size()) return true;
  if (!literal('T') && !literal('t') && !blanks()) return false;
  if (!digits(1, 2) || !literal(':') || !digits(2, 2) || !literal(':') || !digits(2, 2)) {
    return false;
  }
  if (literal('.')) digits(0, s.size());
  if (i == s.size()) return true;
  blanks();
  if (literal('Z')) return i == s.size();
  if (!literal('+') && !literal('-')) return false;
  if (!digits(1, 2)) return false;
  if (literal(':') && !digits(2, 2)) return false;
  return i == s.size();
}

bool IsMergeKey(const YAML::Node& k) {
  return k.IsScalar() && k.Scalar() == "<<" &&
         (k.Tag() == "?" || k.Tag() == "tag:yaml.org,2002:merge");
}

class Decoder {
 public:
  void Mismatch(const YAML::Node& n, std::string_view into) {
    std::string what = TagOf(n);
    if (n.IsScalar()) what += " `" + n.Scalar() + "`";
    errors_.push_back(fmt::format("line {}: cannot unmarshal {} into {}", Line(n), what, into));
  }

  void String(const YAML::Node& n, std::string& out) {
    if (IsNullNode(n)) return;
    if (!n.IsScalar()) return Mismatch(n, "string");
    out = n.Scalar();
  }

  void Timestamp(const YAML::Node& n, std::string& out) {
    if (IsNullNode(n)) return;
    if (!n.IsScalar() || !IsTimestamp(n.Scalar())) return Mismatch(n, "time.Time");
    out = n.Scalar();
  }

  // Visits each entry of a mapping, rejecting repeated keys; null is empty.
  // Then the entries of merged mappings ("<<: *a", "<<: [*a, *b]") whose keys
  // are not given directly nor by an earlier merged mapping.
  template <typename F>
  bool Mapping(const YAML::Node& n, std::string_view into, F&& entry) {
    if (IsNullNode(n)) return false;
    if (!n.IsMap()) {
      Mismatch(n, into);
      return false;
    }
    std::unordered_map<std::string, int> seen;
    std::vector<YAML::Node> merges;
    for (const auto& kv : n) {
      if (IsMergeKey(kv.first)) {
        merges.push_back(kv.second);
        continue;
      }
      std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "";
      auto [at, fresh] = seen.emplace(key, Line(kv.first));
      if (!fresh) {
        errors_.push_back(fmt::format("line {}: mapping key {} already defined at line {}",
                                      Line(kv.first), util::GoQuote(key), at->second));
        continue;
      }
      entry(key, kv.second);
    }
    for (const auto& m : merges) Merge(m, seen, entry);
    return true;
  }

  template <typename F>
  void Merge(const YAML::Node& m, std::unordered_map<std::string, int>& seen, F& entry) {
    auto mergeOne = [&](const YAML::Node& map) {
      std::vector<YAML::Node> nested;
      for (const auto& kv : map) {
        if (IsMergeKey(kv.first)) {
          nested.push_back(kv.second);
          continue;
        }
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "";
        if (seen.emplace(key, Line(kv.first)).second) entry(key, kv.second);
      }
      for (const auto& x : nested) Merge(x, seen, entry);
    };
    if (m.IsMap()) return mergeOne(m);
    if (m.IsSequence()) {
      for (const auto& e : m) {
        if (!e.IsMap()) return MergeMismatch(e);
      }
      for (const auto& e : m) mergeOne(e);
      return;
    }
    MergeMismatch(m);
  }

  void MergeMismatch(const YAML::Node& n) {
    errors_.push_back(
        fmt::format("line {}: map merge requires map or sequence of maps as the value", Line(n)));
  }

  template <typename T, typename F>
  void List(const YAML::Node& n, std::string_view into, std::vector<T>& out, F&& item) {
    if (IsNullNode(n)) return;
    if (!n.IsSequence()) return Mismatch(n, into);
    for (const auto& e : n) {
      T v{};
      item(e, v);
      out.push_back(std::move(v));
    }
  }

  void StringMap(const YAML::Node& n, std::map<std::string, std::string>& out) {
    Mapping(n, "map[string]string",
            [&](const std::string& k, const YAML::Node& v) { String(v, out[k]); });
  }

  void StringList(const YAML::Node& n, std::vector<std::string>& out) {
    List(n, "[]string", out, [&](const YAML::Node& e, std::string& s) { String(e, s); });
  }

  void AnyMap(const YAML::Node& n, util::Json& out) {
    Mapping(n, "map[string]interface {}", [&](const std::string& k, const YAML::Node& v) {
      auto j = util::YAMLToJSON(YAML::Dump(v));
      if (!out.is_object()) out = util::Json::object();
      util::AppendNewKey(out, k, j ? std::move(*j) : util::Json(nullptr));
    });
  }

  void Cluster(const YAML::Node& n, std::optional<ClusterServer>& out) {
    ClusterServer c;
    if (Mapping(n, "ClusterServer", [&](const std::string& k, const YAML::Node& v) {
          if (k == "endpoint") String(v, c.endpoint);
          if (k == "path") String(v, c.path);
          if (k == "context") String(v, c.context);
        })) {
      out = std::move(c);
    }
  }

  void Global(const YAML::Node& n, std::optional<GlobalServer>& out) {
    GlobalServer g;
    if (Mapping(n, "GlobalServer", [&](const std::string& k, const YAML::Node& v) {
          if (k == "endpoint") String(v, g.endpoint);
          if (k == "auth") Auth(v, g.auth);
        })) {
      out = std::move(g);
    }
  }

  void Auth(const YAML::Node& n, GlobalServerAuth& a) {
    Mapping(n, "GlobalServerAuth", [&](const std::string& k, const YAML::Node& v) {
      if (k == "issuer") String(v, a.issuer);
      if (k == "userName") String(v, a.userName);
      if (k == "permissions") StringList(v, a.permissions);
      if (k == "accessToken") String(v, a.accessToken);
      if (k == "IDToken") String(v, a.IDToken);
      if (k == "refresh_token") String(v, a.refreshToken);
      if (k == "expiration") Timestamp(v, a.expiration);
      if (k == "type") String(v, a.type);
    });
  }

  void ContextRecord(const YAML::Node& n, Context& c) {
    Mapping(n, "Context", [&](const std::string& k, const YAML::Node& v) {
      if (k == "name") String(v, c.name);
      if (k == "contextType") String(v, c.contextType);
      if (k == "globalOpts") Global(v, c.globalOpts);
      if (k == "clusterOpts") Cluster(v, c.clusterOpts);
      if (k == "additionalMetadata") AnyMap(v, c.additionalMetadata);
    });
  }

  void Options(const YAML::Node& n, std::optional<ClientOptions>& out) {
    ClientOptions o;
    if (Mapping(n, "ClientOptions", [&](const std::string& k, const YAML::Node& v) {
          if (k == "features") {
            Mapping(v, "map[string]FeatureMap",
                    [&](const std::string& plugin, const YAML::Node& f) {
                      StringMap(f, o.features[plugin]);
                    });
          }
          if (k == "env") StringMap(v, o.env);
        })) {
      out = std::move(o);
    }
  }

  template <typename T, typename F>
  void Optional(const YAML::Node& n, std::string_view into, std::optional<T>& out, F&& field) {
    T r{};
    if (Mapping(n, into, [&](const std::string& k, const YAML::Node& v) { field(r, k, v); })) {
      out = std::move(r);
    }
  }

  void Discovery(const YAML::Node& n, PluginDiscovery& d) {
    Mapping(n, "PluginDiscovery", [&](const std::string& k, const YAML::Node& v) {
      if (k == "oci") {
        Optional(v, "OCIDiscovery", d.oci,
                 [&](OCIDiscovery& r, const std::string& f, const YAML::Node& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "image") String(x, r.image);
                 });
      }
      if (k == "rest") {
        Optional(v, "GenericRESTDiscovery", d.rest,
                 [&](RESTDiscovery& r, const std::string& f, const YAML::Node& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "endpoint") String(x, r.endpoint);
                   if (f == "basePath") String(x, r.basePath);
                 });
      }
      if (k == "k8s") {
        Optional(v, "KubernetesDiscovery", d.k8s,
                 [&](KubernetesDiscovery& r, const std::string& f, const YAML::Node& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "path") String(x, r.path);
                   if (f == "context") String(x, r.context);
                   if (f == "kubeConfigBytes") String(x, r.kubeConfigBytes);
                   if (f == "version") String(x, r.version);
                 });
      }
      if (k == "local") {
        Optional(v, "LocalDiscovery", d.local,
                 [&](LocalDiscovery& r, const std::string& f, const YAML::Node& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "path") String(x, r.path);
                 });
      }
    });
  }

  void Cli(const YAML::Node& n, std::optional<CoreCliOptions>& out) {
    Optional(n, "CoreCliOptions", out,
             [&](CoreCliOptions& c, const std::string& k, const YAML::Node& v) {
               if (k == "ceipOptIn") String(v, c.ceipOptIn);
               if (k == "cliId") String(v, c.cliId);
               if (k == "discoverySources") {
                 List(v, "[]PluginDiscovery", c.discoverySources,
                      [&](const YAML::Node& e, PluginDiscovery& d) { Discovery(e, d); });
               }
               if (k == "telemetry") {
                 Optional(v, "TelemetryOptions", c.telemetry,
                          [&](TelemetryOptions& t, const std::string& f, const YAML::Node& x) {
                            if (f == "source") String(x, t.source);
                          });
               }
             });
  }

  void CertRecord(const YAML::Node& n, Cert& c) {
    Mapping(n, "Cert", [&](const std::string& k, const YAML::Node& v) {
      if (k == "host") String(v, c.host);
      if (k == "caCertData") String(v, c.caCertData);
      if (k == "insecure") String(v, c.insecure);
      if (k == "skipCertVerify") String(v, c.skipCertVerify);
    });
  }

  util::Status Result() const {
    if (errors_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const auto& e : errors_) text += "\n  " + e;
    return util::Fail(util::Error(text));
  }

 private:
  std::vector<std::string> errors_;
};

}  // namespace

util::Result<YAML::Node> ParseYAMLDocument(std::string_view data) {
  // The library's nodes share aliased content and can hold cycles: refuse
  // what the JSON reader refuses before decoding them.
  if (auto st = util::CheckYAMLDocument(data); !st) return util::Fail(st.error());
  try {
    return YAML::Load(std::string(data));
  } catch (const YAML::Exception& e) {
    return util::Failf("yaml: line {}: {}", e.mark.line + 1, e.msg);
  }
}

util::Result<ClientConfig> DecodeClientConfig(const YAML::Node& doc) {
  ClientConfig cfg;
  Decoder d;
  d.Mapping(doc, "ClientConfig", [&](const std::string& k, const YAML::Node& v) {
    if (k == "contexts") {
      d.List(v, "[]Context", cfg.contexts,
             [&](const YAML::Node& e, Context& c) { d.ContextRecord(e, c); });
    }
    if (k == "currentContext") d.StringMap(v, cfg.currentContext);
    if (k == "clientOptions") d.Options(v, cfg.clientOptions);
    if (k == "cli") d.Cli(v, cfg.cli);
    if (k == "certs") {
      d.List(v, "[]Cert", cfg.certs, [&](const YAML::Node& e, Cert& c) { d.CertRecord(e, c); });
    }
  });
  if (auto st = d.Result(); !st) return util::Fail(st.error());
  return cfg;
}

util::Result<ProductClientConfig> DecodeProductClientConfig(const YAML::Node& doc) {
  Decoder d;
  d.Mapping(doc, "ClientConfig", [&](const std::string& k, const YAML::Node& v) {
    std::string s;
    if (k == "apiVersion" || k == "kind" || k == "current") d.String(v, s);
    if (k == "metadata") d.Mapping(v, "ObjectMeta", [](const std::string&, const YAML::Node&) {});
    if (k == "clientOptions")
      d.Mapping(v, "ClientOptions", [](const std::string&, const YAML::Node&) {});
    if (k == "servers" || k == "contexts") {
      std::vector<int> items;
      d.List(v, k == "servers" ? "[]*Server" : "[]*Context", items, [&](const YAML::Node& e, int&) {
        d.Mapping(e, k == "servers" ? "Server" : "Context",
                  [](const std::string&, const YAML::Node&) {});
      });
    }
    if (k == "currentContext") {
      std::map<std::string, std::string> m;
      d.StringMap(v, m);
    }
  });
  if (auto st = d.Result(); !st) return util::Fail(st.error());
  ProductClientConfig out;
  if (doc.IsMap()) {
    auto j = util::YAMLToJSON(YAML::Dump(doc));
    if (!j) return util::Fail(j.error());
    if (j->is_object()) out.document = std::move(*j);
  }
  return out;
}

}  // namespace drel::config
