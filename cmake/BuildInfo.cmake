# Stamps the plugin version and source revision into generated/build_info.h.
#
# The version is always a semantic version with a leading "v": an exact
# release tag, else "v0.1.0-dev". With DREL_VERSION_FROM_GIT (the release
# preset) it is what `git describe` says: a tag plus the commits since it
# ("v1.2.0-3-gabc1234"), or, without a release tag, "v0.1.0-dev+" and the
# abbreviated revision; "-dirty" marks local changes.
option(DREL_VERSION_FROM_GIT "Take the version from git describe" OFF)
set(DREL_VERSION "v0.1.0-dev")
set(DREL_BUILD_SHA "")
set(semver_re "^v(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --exact-match
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE tag
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND tag MATCHES "^v(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
    set(DREL_VERSION "${tag}")
  endif()
  if(DREL_VERSION_FROM_GIT)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --match "v[0-9]*" --dirty
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE described
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND described MATCHES "${semver_re}")
      set(DREL_VERSION "${described}")
    else()
      execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE described
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
      string(REGEX REPLACE "[^0-9A-Za-z.-]" "-" described "${described}")
      if(rc EQUAL 0 AND "v0.1.0-dev+g${described}" MATCHES "${semver_re}")
        set(DREL_VERSION "v0.1.0-dev+g${described}")
      endif()
    endif()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE sha
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    set(DREL_BUILD_SHA "${sha}")
  endif()
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(DREL_ARCH "amd64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(DREL_ARCH "arm64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "i.86")
  set(DREL_ARCH "386")
else()
  set(DREL_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
