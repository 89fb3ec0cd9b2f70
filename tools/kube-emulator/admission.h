#pragma once

#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace drel::emulator {

// The checks and normalisations the API server applies to an object before
// it stores it: the body's type, unknown fields, names and labels, Secret
// data, schema defaults and validation, and the rules of finalizers and
// namespaces.

// Normalises and validates the body of a create or an update. fieldValidation
// "Strict" rejects fields the type does not know; otherwise they are pruned
// and reported in warnings (unless "Ignore"). The metadata fields the server
// owns are set by the caller.
Result<bool> Admit(const ResourceType& t, Json& obj, const std::string& name,
                   const std::string& fieldValidation, std::vector<std::string>* warnings);

// Folds a Secret's stringData into its base64 data.
void FoldStringData(Json& secret);

// An object being deleted takes no new finalizers.
std::optional<APIError> NewFinalizersWhileDeleting(const ResourceType& t, const std::string& name,
                                                   const Json& old, const Json& next);

// A terminating namespace takes no new objects.
std::optional<APIError> NamespaceRefusesContent(const ResourceType& t, const std::string& name,
                                                const std::string& ns, const Json& nsObj);

}  // namespace drel::emulator
