#pragma once

// Cluster API core Cluster (cluster.x-k8s.io/v1beta2). The operations only list
// clusters and match them by name, so spec and status are kept as read.

#include <string>

#include "api/meta.h"
#include "api/names.h"
#include "api/object.h"
#include "api/scheme.h"

namespace drel::api {

struct Cluster {
  static constexpr TypeInfo kType{ClusterAPIGroup, ClusterAPIVersion, "Cluster", "clusters", true};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  util::Json spec = util::Json::object();
  util::Json status = util::Json::object();
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(Cluster)
};
using ClusterList = List<Cluster>;

}  // namespace drel::api
