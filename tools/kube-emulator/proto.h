#pragma once

#include <string_view>

#include "types.h"

namespace drel::emulator {

// Decodes a request body in the Kubernetes protobuf encoding (the "k8s\0"
// envelope around a runtime.Unknown), which kubectl's typed clients send for
// the built-in kinds, into the object's JSON form.
Result<Json> DecodeProtobufObject(std::string_view body);

}  // namespace drel::emulator
