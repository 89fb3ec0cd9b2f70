// Discovery: the version, the API groups and resources, and the OpenAPI v3
// documents kubectl reads before it validates a create or an apply.
#include <httplib.h>

#include <algorithm>
#include <functional>

#include "reply.h"
#include "server.h"
#include "util/strings.h"

namespace drel::emulator {
namespace {

// std::hash is only required to give the same result within one run of the program, so these
// values must not be stored or compared across restarts.
std::string ContentHash(const std::string& text) {
  return util::ToUpper(std::to_string(std::hash<std::string>{}(text)));
}

// The version given here agrees with the one in the info block of OpenAPIDocument; change them
// together.
Json Version() {
  return Json{{"major", "1"},
              {"minor", "32"},
              {"gitVersion", "v1.32.0"},
              {"gitCommit", "0000000000000000000000000000000000000000"},
              {"gitTreeState", "clean"},
              {"buildDate", "2026-01-01T00:00:00Z"},
              {"goVersion", "go1.23.4"},
              {"compiler", "gc"},
              {"platform", "linux/amd64"}};
}

Json Verbs(const ResourceType& t) {
  (void)t;
  return Json::array(
      {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"});
}

}  // namespace

// Returns true once it has filled in the response. On false, res has not been touched, so the
// caller can still handle the request in another way. Fixed paths are checked first, then the path
// is split to find a group and version, and the resource list for these is built at the end.
bool Server::HandleDiscovery(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") return false;
  const std::string& p = req.path;
  if (p == "/version" || p == "/version/") {
    SendJSON(res, 200, Version());
    return true;
  }
  if (p == "/healthz" || p == "/readyz" || p == "/livez") {
    res.set_content("ok", "text/plain; charset=utf-8");
    return true;
  }
  if (p == "/api" || p == "/api/") {
    SendJSON(res, 200,
             Json{{"kind", "APIVersions"},
                  {"versions", {"v1"}},
                  {"serverAddressByClientCIDRs",
                   {{{"clientCIDR", "0.0.0.0/0"},
                     {"serverAddress", "127.0.0.1:" + std::to_string(front_->Port())}}}}});
    return true;
  }
  // The first version given becomes the preferred one, so the order matters and the list must not
  // be empty.
  auto groupJson = [](const std::string& g, const std::vector<std::string>& versions) {
    Json vs = Json::array();
    for (const auto& v : versions)
      vs.push_back(Json{{"groupVersion", g + "/" + v}, {"version", v}});
    return Json{{"name", g}, {"versions", vs}, {"preferredVersion", vs[0]}};
  };
  auto groups = registry_.Groups();
  if (p == "/apis" || p == "/apis/") {
    Json gs = Json::array();
    for (const auto& [g, vs] : groups) {
      // The core group has an empty name and is served under /api, so it is left out of this list.
      if (!g.empty()) gs.push_back(groupJson(g, vs));
    }
    SendJSON(res, 200, Json{{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", gs}});
    return true;
  }
  // /api/v1 gives two parts and leaves group empty, /apis/apps/v1 gives three, and both go on to
  // the resource list below. /apis/apps asks for the group alone and is answered in the loop.
  // Longer paths such as /apis/apps/v1/deployments are not discovery and return false.
  auto seg = util::Split(p.substr(1), "/");
  std::string group, version;
  if (seg.size() == 2 && seg[0] == "api") {
    version = seg[1];
  } else if (seg.size() == 2 && seg[0] == "apis") {
    for (const auto& [g, vs] : groups) {
      if (g == seg[1]) {
        Json j = groupJson(g, vs);
        j["kind"] = "APIGroup";
        j["apiVersion"] = "v1";
        SendJSON(res, 200, j);
        return true;
      }
    }
    return false;
  } else if (seg.size() == 3 && seg[0] == "apis") {
    group = seg[1];
    version = seg[2];
  } else if (p == "/openapi/v3" || p == "/openapi/v3/") {
    SendJSON(res, 200, OpenAPIIndex());
    return true;
  } else if (p.starts_with("/openapi/v3/")) {
    // 12 is the length of "/openapi/v3/". For /openapi/v3/apis/apps/v1 this leaves apis/apps/v1,
    // so g is apps and v is v1, while api/v1 leaves g empty for the core group. These are the
    // forms OpenAPIIndex hands out; the hash it adds is a query parameter and not part of
    // req.path.
    std::string gv = p.substr(12);
    std::string g, v;
    if (gv.starts_with("api/")) {
      v = gv.substr(4);
    } else if (gv.starts_with("apis/")) {
      auto parts = util::Split(gv.substr(5), "/");
      if (parts.size() != 2) return false;
      g = parts[0];
      v = parts[1];
    }
    Json doc = OpenAPIDocument(g, v);
    if (doc.is_null()) return false;
    SendJSON(res, 200, doc);
    return true;
  } else {
    return false;
  }
  Json resources = Json::array();
  bool found = false;
  for (const auto& t : registry_.All()) {
    if (t->group != group || t->version != version) continue;
    found = true;
    Json r = {{"name", t->plural},
              {"singularName", t->singular},
              {"namespaced", t->namespaced},
              {"kind", t->kind},
              {"verbs", Verbs(*t)}};
    if (!t->shortNames.empty()) r["shortNames"] = t->shortNames;
    if (!t->categories.empty()) r["categories"] = t->categories;
    // The hash covers only the type's key, so a change to its schema does not show here.
    r["storageVersionHash"] = ContentHash(t->Key()).substr(0, 11);
    resources.push_back(r);
    if (t->statusSubresource) {
      resources.push_back(Json{{"name", t->plural + "/status"},
                               {"singularName", ""},
                               {"namespaced", t->namespaced},
                               {"kind", t->kind},
                               {"verbs", {"get", "patch", "update"}}});
    }
  }
  // A group and version with no registered type counts as not handled, instead of giving an empty
  // list.
  if (!found) return false;
  SendJSON(res, 200,
           Json{{"kind", "APIResourceList"},
                {"apiVersion", "v1"},
                {"groupVersion", group.empty() ? version : group + "/" + version},
                {"resources", resources}});
  return true;
}

Json Server::OpenAPIIndex() {
  Json paths = Json::object();
  for (const auto& [g, vs] : registry_.Groups()) {
    for (const auto& v : vs) {
      std::string key = g.empty() ? "api/" + v : "apis/" + g + "/" + v;
      // Each request for the index builds and hashes every document in full. A changed schema
      // thereby gives a new URL, so a client that caches documents by URL fetches it again.
      std::string hash = ContentHash(util::MarshalJSON(OpenAPIDocument(g, v)));
      paths[key] = Json{{"serverRelativeURL", "/openapi/v3/" + key + "?hash=" + hash}};
    }
  }
  return Json{{"paths", paths}};
}

// Builds the document from the registry: each type of this group and version adds one schema and
// two paths, its collection and the single item. The result is null when no type matches, which
// HandleDiscovery turns into an unhandled request.
Json Server::OpenAPIDocument(const std::string& group, const std::string& version) {
  Json paths = Json::object();
  Json schemas = Json::object();
  bool found = false;
  auto param = [](const std::string& name, const std::string& in, bool required = false) {
    return Json{{"name", name},
                {"in", in},
                {"description", name},
                {"required", required},
                {"schema", {{"type", "string"}, {"uniqueItems", true}}}};
  };
  for (const auto& t : registry_.All()) {
    if (t->group != group || t->version != version) continue;
    found = true;
    // The group is reversed in front of the version and kind: group cluster.x-k8s.io, version v1
    // and kind Cluster give io.x-k8s.cluster.v1.Cluster. The core group uses a fixed prefix, as in
    // io.k8s.api.core.v1.ConfigMap.
    std::string schemaName = (group.empty() ? "io.k8s.api.core."
                                            : util::Join(
                                                  [&] {
                                                    auto parts = util::Split(group, ".");
                                                    std::reverse(parts.begin(), parts.end());
                                                    return parts;
                                                  }(),
                                                  ".") +
                                                  ".") +
                             version + "." + t->kind;
    // This is a copy, so the extension added next stays out of the registry's own schema. A type
    // without a schema is described as an object with no stated fields.
    Json schema = t->schema.is_object() ? t->schema : Json{{"type", "object"}};
    schema["x-kubernetes-group-version-kind"] =
        Json::array({Json{{"group", group}, {"kind", t->kind}, {"version", version}}});
    schemas[schemaName] = schema;
    Json gvk = {{"group", group}, {"version", version}, {"kind", t->kind}};
    Json ref = {{"$ref", "#/components/schemas/" + schemaName}};
    Json okResponse = {
        {"200", {{"description", "OK"}, {"content", {{"application/json", {{"schema", ref}}}}}}}};
    auto op = [&](const std::string& action, const std::string& id, Json params) {
      Json o = {{"operationId", id + t->kind},
                {"parameters", std::move(params)},
                {"responses", okResponse},
                {"x-kubernetes-action", action},
                {"x-kubernetes-group-version-kind", gvk}};
      return o;
    };
    // kubectl looks in this document for query parameters such as dryRun and fieldValidation to
    // learn whether the server supports them, so they must stay listed on the write operations.
    Json writeParams = Json::array({param("dryRun", "query"), param("fieldManager", "query"),
                                    param("fieldValidation", "query")});
    // Passing the literal {namespace} makes a path template, and the placeholder must match the
    // name of the path parameter declared in nsParam. Cluster-scoped types have neither.
    std::string collection = t->CollectionPath(t->namespaced ? "{namespace}" : "");
    Json nsParam = t->namespaced ? Json::array({param("namespace", "path", true)}) : Json::array();
    Json coll = {
        {"get", op("list", "list",
                   Json::array({param("labelSelector", "query"), param("fieldSelector", "query"),
                                param("limit", "query"), param("continue", "query"),
                                param("resourceVersion", "query"), param("timeoutSeconds", "query"),
                                param("allowWatchBookmarks", "query"), param("watch", "query")}))},
        {"delete", op("deletecollection", "deleteCollection",
                      Json::array({param("dryRun", "query"), param("labelSelector", "query"),
                                   param("fieldSelector", "query")}))},
        {"post", op("post", "create", writeParams)},
        {"parameters", nsParam}};
    coll["post"]["requestBody"] = {{"content", {{"application/json", {{"schema", ref}}}}}};
    paths[collection] = coll;
    Json itemParams = nsParam;
    itemParams.push_back(param("name", "path", true));
    Json patchContent = {{"application/json-patch+json", {{"schema", {{"type", "object"}}}}},
                         {"application/merge-patch+json", {{"schema", {{"type", "object"}}}}}};
    // Kubernetes offers strategic merge patches for built-in types but not for custom resources,
    // so only built-in types list that content type.
    if (t->builtin) {
      patchContent["application/strategic-merge-patch+json"] = {{"schema", {{"type", "object"}}}};
    }
    Json item = {{"get", op("get", "read", Json::array())},
                 {"put", op("put", "replace", writeParams)},
                 {"patch", op("patch", "patch", writeParams)},
                 {"delete",
                  op("delete", "delete",
                     Json::array({param("dryRun", "query"), param("propagationPolicy", "query")}))},
                 {"parameters", itemParams}};
    item["put"]["requestBody"] = {{"content", {{"application/json", {{"schema", ref}}}}}};
    item["patch"]["requestBody"] = {{"content", patchContent}};
    paths[collection + "/{name}"] = item;
  }
  if (!found) return nullptr;
  return Json{{"openapi", "3.0.0"},
              {"info", {{"title", "Kubernetes"}, {"version", "v1.32.0"}}},
              {"paths", paths},
              {"components", {{"schemas", schemas}}}};
}

}  // namespace drel::emulator
