/*
 * Declares four core Kubernetes kinds as value types, each with a constant TypeInfo that gives its
 * group, version, kind, plural resource and whether it is namespaced. Parts the program has no
 * typed member for are kept as JSON, so they can be written back.
 */
#pragma once

// The core (group "", version v1) kinds the operations read and write.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/common.h"
#include "api/meta.h"
#include "api/object.h"
#include "api/scheme.h"

namespace drel::api {

struct Secret {
  static constexpr TypeInfo kType{"", "v1", "Secret", "secrets", true};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  // Three states: unset, false and true. A plain bool would merge the first two.
  std::optional<bool> immutable{};
  // The strings serve as byte buffers, so a value may contain zero bytes and need not be readable
  // text.
  std::map<std::string, std::string> data{};  // decoded bytes
  std::map<std::string, std::string> stringData{};
  std::string type{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(Secret)
};
using SecretList = List<Secret>;

struct ConfigMap {
  static constexpr TypeInfo kType{"", "v1", "ConfigMap", "configmaps", true};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  std::optional<bool> immutable{};
  std::map<std::string, std::string> data{};
  std::map<std::string, std::string> binaryData{};  // decoded bytes
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(ConfigMap)
};
using ConfigMapList = List<ConfigMap>;

struct ServiceAccount {
  static constexpr TypeInfo kType{"", "v1", "ServiceAccount", "serviceaccounts", true};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  std::vector<ObjectReference> secrets{};
  std::vector<LocalObjectReference> imagePullSecrets{};
  // Unset leaves the choice to the cluster's default, which is not the same as an explicit false.
  std::optional<bool> automountServiceAccountToken{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(ServiceAccount)
};
using ServiceAccountList = List<ServiceAccount>;

struct Namespace {
  // The final false marks the kind as cluster-wide: a Namespace does not itself live in a
  // namespace, unlike the other kinds here.
  static constexpr TypeInfo kType{"", "v1", "Namespace", "namespaces", false};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  util::Json spec = util::Json::object();    // kept as read
  util::Json status = util::Json::object();  // kept as read
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(Namespace)
};
using NamespaceList = List<Namespace>;

}  // namespace drel::api
