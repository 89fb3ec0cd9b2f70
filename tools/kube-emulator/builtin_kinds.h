#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace drel::emulator {

// What the built-in kinds do beyond plain storage: their fields, the
// Namespace lifecycle and the status of a CustomResourceDefinition.

// The keys of ObjectMeta, in their declared order.
const std::vector<std::string>& ObjectMetaKeys();
bool IsObjectMetaKey(const std::string& key);
// Top-level fields of a built-in kind (besides apiVersion, kind, metadata), in
// their declared order.
std::vector<std::string> BuiltinFields(const std::string& kind);
// Whether metadata.generation counts changes of the object's desired state.
bool UsesGeneration(const ResourceType& t);

// An active Namespace as the server makes it, with the version rv.
Json NewNamespace(const std::string& name, const std::string& rv);
// The fields the server sets on a Namespace it creates.
void DefaultNamespace(Json& ns, const std::string& name);
// A Namespace update keeps the status and the name label.
void KeepNamespaceFields(Json& next, const Json& old, const std::string& name);
// Marks a Namespace as terminating (no-op when it already is).
void MarkNamespaceTerminating(Json& ns);
bool IsTerminating(const Json& obj);

// The status of a CustomResourceDefinition the server has accepted and serves.
Json CRDStatus(const Json& crd);

}  // namespace drel::emulator
