#pragma once

#include <string>

#include "types.h"

namespace drel::emulator {

// The object as the server prints it: built-in kinds in their declared key
// order, custom resources with sorted keys.
Json Present(const ResourceType& t, const Json& obj);

// A list as the server prints it, each item presented and written one at a
// time: a list of thousands of objects is never copied whole, and custom
// resources are written with sorted keys rather than sorted copies.
std::string PresentList(const ResourceType& t, const Json& list);

}  // namespace drel::emulator
