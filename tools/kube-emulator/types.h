#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::emulator {

using Json = util::Json;

// An API failure as the server reports it: a Status object.
struct APIError {
  int code = 500;
  std::string reason;  // "NotFound", "AlreadyExists", ... ("" for a bare code)
  std::string message;
  Json details;                   // null when the Status carries none
  std::string listContinue = {};  // metadata.continue of the Status, for an expired list

  Json ToStatus() const;
};

template <typename T>
using Result = std::expected<T, APIError>;
inline std::unexpected<APIError> Fail(APIError e) {
  return std::unexpected<APIError>(std::move(e));
}

// One served resource: a built-in kind or the served version of a CRD.
struct ResourceType {
  std::string group, version, kind, listKind, plural, singular;
  bool namespaced = true;
  bool statusSubresource = false;
  bool builtin = false;
  std::vector<std::string> shortNames, categories;
  Json schema;          // openAPIV3Schema of a CRD, null for built-ins
  Json printerColumns;  // additionalPrinterColumns of a CRD
  // Field labels from a CRD version's selectableFields ("spec.color").
  std::vector<std::string> selectableFields;

  std::string APIVersion() const { return group.empty() ? version : group + "/" + version; }
  // "configmaps", "addons.addons.drel.dev": how errors name the resource.
  std::string GroupResource() const { return group.empty() ? plural : plural + "." + group; }
  // "ConfigMap", "Addon.addons.drel.dev": how validation errors name the kind.
  std::string QualifiedKind() const { return group.empty() ? kind : kind + "." + group; }
  std::string Key() const { return group + "/" + plural; }
  // The path of the collection, "" namespace for cluster-scoped or all namespaces.
  std::string CollectionPath(const std::string& ns) const;
};

using TypePtr = std::shared_ptr<const ResourceType>;

// Errors in the forms the API server writes them.
namespace errors {
Json Details(const ResourceType& t, const std::string& name, const std::string& kind = "");
APIError NotFound(const ResourceType& t, const std::string& name);
APIError AlreadyExists(const ResourceType& t, const std::string& name);
APIError Conflict(const ResourceType& t, const std::string& name, const std::string& why);
APIError StaleConflict(const ResourceType& t, const std::string& name);
APIError BadRequest(const std::string& message);
APIError MethodNotAllowed();
APIError NotFoundPath();
// A patch type the resource does not accept (strategic: built-in kinds).
APIError UnsupportedPatchType(bool strategic);
APIError Internal(const std::string& message);
// The 422 whose text tells nothing of the cause (a JSON patch that does not apply).
APIError RejectedRequest();
APIError Forbidden(const ResourceType& t, const std::string& name, const std::string& why);
struct Cause {
  std::string reason;  // FieldValueRequired, FieldValueInvalid, ...
  std::string field;
  std::string message;
};
APIError Invalid(const ResourceType& t, const std::string& name, const std::vector<Cause>& causes);
}  // namespace errors

// Reads CRDs (apiextensions.k8s.io/v1) from a file or a directory of YAML files.
util::Result<std::vector<Json>> ReadCRDs(const std::string& path);

// The kinds the server knows. Thread-safe.
class Registry {
 public:
  Registry();
  void Add(ResourceType t);
  // Registers the served versions of one CRD object.
  util::Status AddCRD(const Json& crd);
  // Stops serving the kind of a CRD object.
  void RemoveCRD(const Json& crd);

  TypePtr ByResource(const std::string& group, const std::string& version,
                     const std::string& plural) const;
  TypePtr ByKind(const std::string& apiVersion, const std::string& kind) const;
  std::vector<TypePtr> All() const;
  // group -> versions, in registration order.
  std::vector<std::pair<std::string, std::vector<std::string>>> Groups() const;

 private:
  mutable std::mutex mu_;
  std::vector<TypePtr> types_;
};

}  // namespace drel::emulator
