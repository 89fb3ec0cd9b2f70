#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace drel::emulator {

// Independent of the program's src/schema on purpose: a fault shared by both would pass every test.
// Structural-schema handling of custom resources, as the API server applies it
// on every write: unknown fields are pruned (their paths reported), defaults
// filled in, then the value is validated.
void PruneUnknown(const Json& schema, Json& value, const std::string& path,
                  std::vector<std::string>& unknown);
void ApplyDefaults(const Json& schema, Json& value);
void ValidateSchema(const Json& schema, const Json& value, const std::string& path,
                    std::vector<errors::Cause>& causes);

}  // namespace drel::emulator
