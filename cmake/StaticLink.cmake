# A fully static tarn-addon: one file with no dynamic loader and no shared
# library, which runs on any Linux distribution.
#
# The libraries are the same objects in every program; only the final link of
# tarn-addon differs (-static). For that, every library reaches the link line
# by name (-lre2), which the linker resolves to the shared library in an
# ordinary link and to the static archive in a static one:
# - libcurl is the small static one that scripts/build-libcurl builds once per
#   machine (Debian's libcurl.a carries every protocol and libraries that have
#   no static archive); its headers are the system's, of the same version;
# - fmt's compiled part is built into drel_util (src/util/fmt_library.cpp), as
#   Debian ships fmt as a shared library only.
#
# The static link warns that getpwuid, getaddrinfo, gethostbyname,
# getservbyname, getservbyport_r and dlopen need the C library's shared
# objects at run time. None of them is reached: the home directory comes from
# /etc/passwd in a static program (util/platform.h), libcurl resolves through
# c-ares with numeric ports, OpenSSL's own name lookups serve its BIO
# connections, which libcurl does not use, and it loads no configuration file
# (so no engine or provider module).
#
# DREL_STATIC (ON except in the sanitizer tree, whose runtime cannot be linked
# statically) links tarn-addon statically; it needs the static libcurl, which
# scripts/setup builds.
set(drel_static_default ON)
if(DREL_SANITIZE OR DREL_FUZZ)
  set(drel_static_default OFF)
endif()
option(DREL_STATIC "Link tarn-addon fully static" ${drel_static_default})
set(DREL_LIBCURL_PREFIX "" CACHE PATH
  "The static libcurl's directory (default: the one scripts/build-libcurl built)")

# A change of the script's configure line is a new libcurl: configure again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/build-libcurl)
set(drel_libcurl ${DREL_LIBCURL_PREFIX})
if(NOT drel_libcurl)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-libcurl --prefix
    OUTPUT_VARIABLE drel_libcurl OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(drel_libcurl AND NOT EXISTS ${drel_libcurl}/lib/libcurl.a)
  message(FATAL_ERROR "${drel_libcurl}/lib/libcurl.a does not exist")
endif()
if(DREL_STATIC AND NOT drel_libcurl)
  message(FATAL_ERROR "The static tarn-addon needs the static libcurl: run scripts/setup "
    "(or scripts/build-libcurl), or configure with -DDREL_STATIC=OFF")
endif()
if(DREL_STATIC AND (DREL_SANITIZE OR DREL_FUZZ))
  message(FATAL_ERROR "The sanitizers cannot be linked statically: -DDREL_STATIC=OFF")
endif()

add_library(drel_curl INTERFACE)
if(drel_libcurl)
  target_link_libraries(drel_curl INTERFACE ${drel_libcurl}/lib/libcurl.a nghttp2 cares ssl crypto)
else()
  message(STATUS "The static libcurl is not built (scripts/build-libcurl): "
    "linking the system's shared libcurl")
  target_link_libraries(drel_curl INTERFACE CURL::libcurl cares ssl crypto)
endif()

# The libraries found by pkg-config, by name.
foreach(lib RE2 UTF8PROC LIBYAML)
  set_property(TARGET PkgConfig::${lib} PROPERTY INTERFACE_LINK_LIBRARIES ${${lib}_LIBRARIES})
endforeach()

# fmt's headers with the definitions its package gives its users, without its
# shared library.
add_library(drel_fmt INTERFACE)
target_compile_definitions(drel_fmt INTERFACE
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
target_include_directories(drel_fmt INTERFACE
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)

# drel_link_static(TARGET): TARGET is linked -static when the build is static.
function(drel_link_static target)
  if(DREL_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
if(DREL_STATIC)
  message(STATUS "tarn-addon is linked statically (libcurl: ${drel_libcurl})")
endif()
