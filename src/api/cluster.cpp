/*
 * Binds Cluster's members to their JSON keys; spec and status pass through whole, so their
 * contents go unchecked here.
 */
#include "api/cluster.h"

namespace drel::api {

const FieldTable<Cluster>& Cluster::Fields() {
  static const FieldTable<Cluster> t{
      Optional("kind", &Cluster::kind),         Optional("apiVersion", &Cluster::apiVersion),
      Required("metadata", &Cluster::metadata), Optional("spec", &Cluster::spec),
      Optional("status", &Cluster::status),
  };
  return t;
}

}  // namespace drel::api
