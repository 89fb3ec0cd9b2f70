# Precompiled headers. Parsing the JSON library and fmt alone costs seconds per
# file, and nearly every file includes them, so they are compiled once per
# group of targets that share compiler flags ("lib": the program, the emulator
# and the benchmarks; "unit" and "e2e": test code, which is built with other
# flags) and reused by the rest of the group. Only system headers go in, so
# the precompiled header is the same in every checkout and ccache reuses it.
#
# The sanitizer preset (clang) turns them off: a clang precompiled header
# records the absolute paths of the files it was made from and is refused once
# they are gone, so it cannot be shared between checkouts, and every file
# compiled with it would miss the compiler cache in another checkout. Without
# it that tree's cold build costs about a tenth more, and a build in a second
# checkout is taken whole from the cache.
option(DREL_PCH "Precompile the heavy third-party headers" ON)
# The compiler refuses a precompiled header built with other predefined macros;
# some libraries' flags bring -pthread (_REENTRANT), so every file gets it.
add_compile_options(-pthread)
# clang stamps a precompiled header with its build time and refuses it once
# the header looks newer, which also keeps ccache from reusing it between
# checkouts; the headers here are system headers that do not change under it.
if(DREL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()
set(DREL_PCH_HEADERS
  <algorithm> <cstdint> <expected> <functional> <map> <memory> <optional> <set> <string>
  <string_view> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(DREL_TEST_PCH_HEADERS ${DREL_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# drel_pch(TARGET GROUP): TARGET compiles with GROUP's precompiled header; the
# first target of a group builds it.
function(drel_pch target group)
  if(NOT DREL_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY DREL_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
    return()
  endif()
  if(group STREQUAL "lib")
    target_precompile_headers(${target} PRIVATE ${DREL_PCH_HEADERS})
  else()
    target_precompile_headers(${target} PRIVATE ${DREL_TEST_PCH_HEADERS})
  endif()
  set_property(GLOBAL PROPERTY DREL_PCH_OWNER_${group} ${target})
endfunction()
