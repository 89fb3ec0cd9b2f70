# Compiles through ccache when it is installed (scripts/setup installs it), so
# that a rebuild, or a build in another checkout of the same sources (CI's
# clean clone after a local build), reuses the objects already compiled.
# Paths under the source tree are hashed relative to it and the working
# directory is left out of the hash, which makes the cache shared between
# checkouts; DREL_CCACHE=OFF turns it off.
option(DREL_CCACHE "Compile through ccache when it is installed" ON)
find_program(DREL_CCACHE_PROGRAM ccache)
if(DREL_CCACHE AND DREL_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    ${DREL_CCACHE_PROGRAM})
endif()
