# Fails when a document names a file or directory of the repository that does
# not exist. A name counts as a path when, in backticks, it holds a "/" or ends
# in a source or text extension; it is looked up from the repository root.
#
#   cmake -DROOT=<repository> -DDOCS="docs/ARCHITECTURE.md;README.md" -P check_paths.cmake
foreach(doc IN LISTS DOCS)
  file(READ "${ROOT}/${doc}" text)
  string(REGEX MATCHALL "`[^`\n]+`" quoted "${text}")
  set(missing "")
  set(checked 0)
  foreach(q IN LISTS quoted)
    string(REGEX REPLACE "^`(.*)`$" "\\1" name "${q}")
    if(NOT name MATCHES "^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]*)*$")
      continue()
    endif()
    if(name MATCHES "/" OR name MATCHES "\\.(cpp|h|cmake|md|txt|json|yaml|py|mjs)$")
      math(EXPR checked "${checked} + 1")
      if(NOT EXISTS "${ROOT}/${name}")
        list(APPEND missing "${name}")
      endif()
    endif()
  endforeach()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    string(REPLACE ";" "\n  " shown "${missing}")
    message(FATAL_ERROR "${doc} names paths that do not exist:\n  ${shown}")
  endif()
  message(STATUS "${doc}: ${checked} path names, all present")
endforeach()
