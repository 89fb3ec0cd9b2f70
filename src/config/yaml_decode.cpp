/*
 * Turns parsed YAML nodes into configuration records, gathering problems along the way instead of
 * stopping at the first. A Decoder walks the tree: Mapping hands keys and values to a callback,
 * which picks the keys it knows by name and passes each value to a method for the expected kind.
 * Problems go into one list shared by the whole walk, and a field that has one keeps its default.
 * Callers must therefore ask Result after the walk and before they use the record. The host
 * configuration is decoded into typed fields, while the product document is only checked and then
 * kept as JSON.
 */
#include "config/yaml_decode.h"

#include <unordered_map>
#include <vector>

#include "util/json_object.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_scalar.h"

namespace drel::config {

namespace {

bool IsNullNode(const util::YAMLNode& n) { return n.IsNull(); }

// The YAML tag a node resolves to, as decoders name it in errors.
std::string TagOf(const util::YAMLNode& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  if (IsNullNode(n)) return "!!null";
  const std::string& tag = n.Tag();
  // A scalar tagged "!" is a string whatever its text, so 12 under that tag is not resolved to a
  // number.
  if (tag == "!") return "!!str";
  // The prefix is 18 characters long: "tag:yaml.org,2002:int" becomes "!!int".
  if (tag.starts_with("tag:yaml.org,2002:")) return "!!" + tag.substr(18);
  // Only "?" leaves the type to the text; another tag is reported unchanged. From here on 12 gives
  // "!!int", 1.5 gives "!!float" and text that resolves to no other type gives "!!str".
  if (tag != "?") return tag;
  util::Json v = util::ResolvePlainScalar(n.Scalar());
  if (v.is_boolean()) return "!!bool";
  if (v.is_number_integer() || v.is_number_unsigned()) return "!!int";
  if (v.is_number_float()) return "!!float";
  return "!!str";
}

int Line(const util::YAMLNode& n) { return n.Line(); }

// The tag matters as well as the text: a "<<" tagged "!" is an ordinary key, not a merge.
bool IsMergeKey(const util::YAMLNode& k) {
  return k.IsScalar() && k.Scalar() == "<<" &&
         (k.Tag() == "?" || k.Tag() == "tag:yaml.org,2002:merge");
}

// Holds the problems of one decoding run. Its methods return nothing about failure to their
// callers, so use a fresh Decoder for each document and finish with Result.
class Decoder {
 public:
  void Mismatch(const util::YAMLNode& n, std::string_view into) {
    std::string what = TagOf(n);
    if (n.IsScalar()) what += " `" + n.Scalar() + "`";
    errors_.push_back(fmt::format("line {}: cannot unmarshal {} into {}", Line(n), what, into));
  }

  // Accepts a scalar of any type and keeps its text, so an unquoted true is stored as "true". Null
  // leaves out as it was, which for a new record means empty.
  void String(const util::YAMLNode& n, std::string& out) {
    if (IsNullNode(n)) return;
    if (!n.IsScalar()) return Mismatch(n, "string");
    out = n.Scalar();
  }

  void Timestamp(const util::YAMLNode& n, std::string& out) {
    if (IsNullNode(n)) return;
    // The text must have the form of a timestamp but is stored without being converted.
    if (!n.IsScalar() || !util::IsYAMLTimestamp(n.Scalar())) return Mismatch(n, "time.Time");
    out = n.Scalar();
  }

  // Visits each entry of a mapping, rejecting repeated keys; null is empty.
  // Then the entries of merged mappings ("<<: *a", "<<: [*a, *b]") whose keys
  // are not given directly nor by an earlier merged mapping.
  template <typename F>
  bool Mapping(const util::YAMLNode& n, std::string_view into, F&& entry) {
    // The result tells callers whether a mapping was present, not whether its contents were right.
    // Null and a wrong kind both give false, but only the wrong kind is recorded as a problem.
    if (IsNullNode(n)) return false;
    if (!n.IsMap()) {
      Mismatch(n, into);
      return false;
    }
    Entries(n.Entries(), entry);
    return true;
  }

  template <typename F>
  void Entries(const YAMLEntries& entries, F&& entry) {
    // Key text to the line that first gave it. Merge goes on adding to the same table, which is
    // how keys given directly win over merged ones.
    std::unordered_map<std::string, int> seen;
    std::vector<util::YAMLNode> merges;
    for (const auto& kv : entries) {
      if (IsMergeKey(kv.first)) {
        // Merges wait until all direct keys have been visited, so a direct key wins even when it
        // is written below the "<<".
        merges.push_back(kv.second);
        continue;
      }
      // A key that is not a scalar counts as the empty string, so two of them in one mapping are
      // reported as a repeat.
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
  }

  // Unlike in Entries, a key already in seen is passed over without a problem. For "<<: [*a, *b]"
  // where a holds x: 1 and b holds x: 2 and y: 3, the callback gets x as 1 and y as 3.
  template <typename F>
  void Merge(const util::YAMLNode& m, std::unordered_map<std::string, int>& seen, F& entry) {
    auto mergeOne = [&](const util::YAMLNode& map) {
      std::vector<util::YAMLNode> nested;
      for (const auto& kv : map.Entries()) {
        if (IsMergeKey(kv.first)) {
          nested.push_back(kv.second);
          continue;
        }
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "";
        if (seen.emplace(key, Line(kv.first)).second) entry(key, kv.second);
      }
      // A merged mapping's own merges follow its own keys, the same precedence as at the top
      // level.
      for (const auto& x : nested) Merge(x, seen, entry);
    };
    if (m.IsMap()) return mergeOne(m);
    if (m.IsSequence()) {
      // The whole list is checked before anything is merged, so one bad item records one problem
      // and none of the list's mappings are used.
      for (const auto& e : m.Items()) {
        if (!e.IsMap()) return MergeMismatch(e);
      }
      for (const auto& e : m.Items()) mergeOne(e);
      return;
    }
    MergeMismatch(m);
  }

  void MergeMismatch(const util::YAMLNode& n) {
    errors_.push_back(
        fmt::format("line {}: map merge requires map or sequence of maps as the value", Line(n)));
  }

  template <typename T, typename F>
  void List(const util::YAMLNode& n, std::string_view into, std::vector<T>& out, F&& item) {
    if (IsNullNode(n)) return;
    if (!n.IsSequence()) return Mismatch(n, into);
    for (const auto& e : n.Items()) {
      // An element is appended even when its item is null or of the wrong kind, so out gains one
      // element per item, in order.
      T v{};
      item(e, v);
      out.push_back(std::move(v));
    }
  }

  void StringMap(const util::YAMLNode& n, std::map<std::string, std::string>& out) {
    // out[k] creates the entry before the value is looked at, so a key with a null value is kept
    // with an empty string.
    Mapping(n, "map[string]string",
            [&](const std::string& k, const util::YAMLNode& v) { String(v, out[k]); });
  }

  void StringList(const util::YAMLNode& n, std::vector<std::string>& out) {
    List(n, "[]string", out, [&](const util::YAMLNode& e, std::string& s) { String(e, s); });
  }

  void AnyMap(const util::YAMLNode& n, util::Json& out) {
    Mapping(n, "map[string]interface {}", [&](const std::string& k, const util::YAMLNode& v) {
      auto j = v.ToJSON();
      if (!out.is_object()) out = util::Json::object();
      // Mapping passes each key on just once, so the key is new to an object that started empty. A
      // value that ToJSON cannot convert is stored as null.
      util::AppendNewKey(out, k, j ? std::move(*j) : util::Json(nullptr));
    });
  }

  // Fields are gathered in a local record and moved out only if a mapping was present. So
  // "clusterOpts: {}" gives a record with empty fields, while "clusterOpts:" with no value leaves
  // the optional unset.
  void Cluster(const util::YAMLNode& n, std::optional<ClusterServer>& out) {
    ClusterServer c;
    if (Mapping(n, "ClusterServer", [&](const std::string& k, const util::YAMLNode& v) {
          if (k == "endpoint") String(v, c.endpoint);
          if (k == "path") String(v, c.path);
          if (k == "context") String(v, c.context);
        })) {
      out = std::move(c);
    }
  }

  void Global(const util::YAMLNode& n, std::optional<GlobalServer>& out) {
    GlobalServer g;
    if (Mapping(n, "GlobalServer", [&](const std::string& k, const util::YAMLNode& v) {
          if (k == "endpoint") String(v, g.endpoint);
          if (k == "auth") Auth(v, g.auth);
        })) {
      out = std::move(g);
    }
  }

  void Auth(const util::YAMLNode& n, GlobalServerAuth& a) {
    Mapping(n, "GlobalServerAuth", [&](const std::string& k, const util::YAMLNode& v) {
      if (k == "issuer") String(v, a.issuer);
      if (k == "userName") String(v, a.userName);
      if (k == "permissions") StringList(v, a.permissions);
      if (k == "accessToken") String(v, a.accessToken);
      if (k == "IDToken") String(v, a.IDToken);
      // The one key here spelled with an underscore; key names are compared exactly, including
      // case.
      if (k == "refresh_token") String(v, a.refreshToken);
      if (k == "expiration") Timestamp(v, a.expiration);
      if (k == "type") String(v, a.type);
    });
  }

  void ContextRecord(const util::YAMLNode& n, Context& c) {
    Mapping(n, "Context", [&](const std::string& k, const util::YAMLNode& v) {
      if (k == "name") String(v, c.name);
      if (k == "contextType") String(v, c.contextType);
      if (k == "globalOpts") Global(v, c.globalOpts);
      if (k == "clusterOpts") Cluster(v, c.clusterOpts);
      if (k == "additionalMetadata") AnyMap(v, c.additionalMetadata);
    });
  }

  void Options(const util::YAMLNode& n, std::optional<ClientOptions>& out) {
    ClientOptions o;
    if (Mapping(n, "ClientOptions", [&](const std::string& k, const util::YAMLNode& v) {
          if (k == "features") {
            Mapping(v, "map[string]FeatureMap",
                    [&](const std::string& plugin, const util::YAMLNode& f) {
                      // The plugin gets an entry even if its feature mapping is null or empty.
                      StringMap(f, o.features[plugin]);
                    });
          }
          if (k == "env") StringMap(v, o.env);
        })) {
      out = std::move(o);
    }
  }

  // The pattern of Cluster and Global in general form: field receives the record being built with
  // each key and value, and out is set only when a mapping was present.
  template <typename T, typename F>
  void Optional(const util::YAMLNode& n, std::string_view into, std::optional<T>& out, F&& field) {
    T r{};
    if (Mapping(n, into, [&](const std::string& k, const util::YAMLNode& v) { field(r, k, v); })) {
      out = std::move(r);
    }
  }

  // The kinds do not exclude one another: a record naming both oci and local fills both, and one
  // naming neither a known kind nor anything else stays empty without a problem.
  void Discovery(const util::YAMLNode& n, PluginDiscovery& d) {
    Mapping(n, "PluginDiscovery", [&](const std::string& k, const util::YAMLNode& v) {
      if (k == "oci") {
        Optional(v, "OCIDiscovery", d.oci,
                 [&](OCIDiscovery& r, const std::string& f, const util::YAMLNode& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "image") String(x, r.image);
                 });
      }
      if (k == "rest") {
        Optional(v, "GenericRESTDiscovery", d.rest,
                 [&](RESTDiscovery& r, const std::string& f, const util::YAMLNode& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "endpoint") String(x, r.endpoint);
                   if (f == "basePath") String(x, r.basePath);
                 });
      }
      if (k == "k8s") {
        Optional(v, "KubernetesDiscovery", d.k8s,
                 [&](KubernetesDiscovery& r, const std::string& f, const util::YAMLNode& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "path") String(x, r.path);
                   if (f == "context") String(x, r.context);
                   if (f == "kubeConfigBytes") String(x, r.kubeConfigBytes);
                   if (f == "version") String(x, r.version);
                 });
      }
      if (k == "local") {
        Optional(v, "LocalDiscovery", d.local,
                 [&](LocalDiscovery& r, const std::string& f, const util::YAMLNode& x) {
                   if (f == "name") String(x, r.name);
                   if (f == "path") String(x, r.path);
                 });
      }
    });
  }

  void Cli(const util::YAMLNode& n, std::optional<CoreCliOptions>& out) {
    Optional(n, "CoreCliOptions", out,
             [&](CoreCliOptions& c, const std::string& k, const util::YAMLNode& v) {
               if (k == "ceipOptIn") String(v, c.ceipOptIn);
               if (k == "cliId") String(v, c.cliId);
               if (k == "discoverySources") {
                 List(v, "[]PluginDiscovery", c.discoverySources,
                      [&](const util::YAMLNode& e, PluginDiscovery& d) { Discovery(e, d); });
               }
               if (k == "telemetry") {
                 Optional(v, "TelemetryOptions", c.telemetry,
                          [&](TelemetryOptions& t, const std::string& f, const util::YAMLNode& x) {
                            if (f == "source") String(x, t.source);
                          });
               }
             });
  }

  // insecure and skipCertVerify are kept as text, and nothing here checks that they read as true
  // or false.
  void CertRecord(const util::YAMLNode& n, Cert& c) {
    Mapping(n, "Cert", [&](const std::string& k, const util::YAMLNode& v) {
      if (k == "host") String(v, c.host);
      if (k == "caCertData") String(v, c.caCertData);
      if (k == "insecure") String(v, c.insecure);
      if (k == "skipCertVerify") String(v, c.skipCertVerify);
    });
  }

  // Joins the problems in the order they were found, one indented line each under a common
  // heading, so a user sees them all in one run.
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

util::Result<util::YAMLNode> ParseYAMLDocument(std::string_view data) {
  return util::YAMLNode::Parse(data);
}

util::Result<ClientConfig> DecodeClientConfig(const util::YAMLNode& doc) {
  ClientConfig cfg;
  Decoder d;
  // The returned bool can be ignored: a null document leaves cfg empty, and a wrong kind is
  // already recorded for Result to report.
  d.Mapping(doc, "ClientConfig", [&](const std::string& k, const util::YAMLNode& v) {
    if (k == "contexts") {
      d.List(v, "[]Context", cfg.contexts,
             [&](const util::YAMLNode& e, Context& c) { d.ContextRecord(e, c); });
    }
    if (k == "currentContext") d.StringMap(v, cfg.currentContext);
    if (k == "clientOptions") d.Options(v, cfg.clientOptions);
    if (k == "cli") d.Cli(v, cfg.cli);
    if (k == "certs") {
      d.List(v, "[]Cert", cfg.certs, [&](const util::YAMLNode& e, Cert& c) { d.CertRecord(e, c); });
    }
  });
  if (auto st = d.Result(); !st) return util::Fail(st.error());
  return cfg;
}

util::Result<ProductClientConfig> DecodeProductClientConfig(const util::YAMLNode& doc) {
  // Mapping is called here only for its verdict: null passes and gives an empty record, anything
  // else that is not a mapping fails with the usual message.
  if (!doc.IsMap()) {
    Decoder d;
    d.Mapping(doc, "ClientConfig", [](const std::string&, const util::YAMLNode&) {});
    if (auto st = d.Result(); !st) return util::Fail(st.error());
    return ProductClientConfig{};
  }
  auto out = DecodeProductClientConfig(doc.Entries());
  if (!out) return out;
  auto j = doc.ToJSON();
  if (!j) return util::Fail(j.error());
  // The entries overload served as the check; the document it built is replaced by the conversion
  // of the node as a whole.
  if (j->is_object()) out->document = std::move(*j);
  return out;
}

util::Result<ProductClientConfig> DecodeProductClientConfig(const YAMLEntries& entries) {
  Decoder d;
  d.Entries(entries, [&](const std::string& k, const util::YAMLNode& v) {
    // The decoded values in this callback are scratch and thrown away; only the problems they
    // raise count. Unknown keys pass unchecked.
    std::string s;
    if (k == "apiVersion" || k == "kind" || k == "current") d.String(v, s);
    if (k == "metadata") {
      // The empty callback ignores the fields, yet Mapping still reports a wrong kind, repeated
      // keys and malformed merges.
      d.Mapping(v, "ObjectMeta", [](const std::string&, const util::YAMLNode&) {});
    }
    if (k == "clientOptions") {
      d.Mapping(v, "ClientOptions", [](const std::string&, const util::YAMLNode&) {});
    }
    if (k == "servers" || k == "contexts") {
      // The ints are placeholders because List needs an element type; the check of each item is
      // the Mapping call in the callback, which accepts null items.
      std::vector<int> items;
      d.List(v, k == "servers" ? "[]*Server" : "[]*Context", items,
             [&](const util::YAMLNode& e, int&) {
               d.Mapping(e, k == "servers" ? "Server" : "Context",
                         [](const std::string&, const util::YAMLNode&) {});
             });
    }
    if (k == "currentContext") {
      std::map<std::string, std::string> m;
      d.StringMap(v, m);
    }
  });
  if (auto st = d.Result(); !st) return util::Fail(st.error());
  ProductClientConfig out;
  out.document = util::Json::object();
  // Runs only after the check, so repeated ordinary keys, which would overwrite one another here,
  // have already been rejected. Keys that are not scalars become the empty string, as in Entries.
  for (const auto& [key, value] : entries) {
    auto j = value.ToJSON();
    if (!j) return util::Fail(j.error());
    out.document[key.IsScalar() ? key.Scalar() : ""] = std::move(*j);
  }
  return out;
}

}  // namespace drel::config
