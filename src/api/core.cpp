/*
 * Binds the core kinds to their JSON keys. Maps of binary values go through Base64MapCodec, so
 * memory holds decoded bytes while the JSON holds base64.
 */
#include "api/core.h"

namespace drel::api {

// The codec for data has to be named because data and stringData have the same C++ type, and
// Optional would treat both as text. The bytes "abc" are written as "YWJj" under data but as "abc"
// under stringData.
const FieldTable<Secret>& Secret::Fields() {
  static const FieldTable<Secret> t{
      Optional("kind", &Secret::kind),
      Optional("apiVersion", &Secret::apiVersion),
      Required("metadata", &Secret::metadata),
      Optional("immutable", &Secret::immutable),
      FieldWith<Base64MapCodec>("data", &Secret::data, Presence::kOptional),
      Optional("stringData", &Secret::stringData),
      Optional("type", &Secret::type),
  };
  return t;
}

// The roles differ from those in Secret: here data is plain text and binaryData is the map that
// needs base64. Swapping the two entries would still compile.
const FieldTable<ConfigMap>& ConfigMap::Fields() {
  static const FieldTable<ConfigMap> t{
      Optional("kind", &ConfigMap::kind),
      Optional("apiVersion", &ConfigMap::apiVersion),
      Required("metadata", &ConfigMap::metadata),
      Optional("immutable", &ConfigMap::immutable),
      Optional("data", &ConfigMap::data),
      FieldWith<Base64MapCodec>("binaryData", &ConfigMap::binaryData, Presence::kOptional),
  };
  return t;
}

const FieldTable<ServiceAccount>& ServiceAccount::Fields() {
  static const FieldTable<ServiceAccount> t{
      Optional("kind", &ServiceAccount::kind),
      Optional("apiVersion", &ServiceAccount::apiVersion),
      Required("metadata", &ServiceAccount::metadata),
      Optional("secrets", &ServiceAccount::secrets),
      Optional("imagePullSecrets", &ServiceAccount::imagePullSecrets),
      Optional("automountServiceAccountToken", &ServiceAccount::automountServiceAccountToken),
  };
  return t;
}

const FieldTable<Namespace>& Namespace::Fields() {
  static const FieldTable<Namespace> t{
      Optional("kind", &Namespace::kind),         Optional("apiVersion", &Namespace::apiVersion),
      Required("metadata", &Namespace::metadata), Optional("spec", &Namespace::spec),
      Optional("status", &Namespace::status),
  };
  return t;
}

}  // namespace drel::api
