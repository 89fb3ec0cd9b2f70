# Unity builds. Nearly all of a file's compile time goes to the headers it
# shares with its neighbours (the JSON library, fmt, the record and client
# templates) rather than to its own code, so each target's files are compiled
# a batch at a time: the add-on operations take a quarter of the CPU time they
# take file by file. Names private to a file (anonymous namespaces, statics)
# must therefore be unique within their target.
#
# Working on one file, -DDREL_UNITY=OFF recompiles just that file; the batch
# size trades a cold build (bigger is cheaper) against an edit (a batch
# recompiles as a whole).
option(DREL_UNITY "Compile each target's sources in batches (unity build)" ON)
set(DREL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
if(DREL_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${DREL_UNITY_BATCH_SIZE})
endif()
