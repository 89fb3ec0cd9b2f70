#pragma once

// Shared by the libFuzzer targets: the input as text, and a stop that leaves
// the input behind as a reproducer when an invariant of ours breaks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace drel::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// libFuzzer saves the input of an aborting run as crash-<sha1>.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace drel::fuzz
