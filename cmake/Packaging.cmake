# Installation and packages: the program, its shell completion scripts where
# bash-completion, zsh and fish look for them, and the Markdown reference
# pages. `cpack` makes a .deb (for a program that is not static, runtime
# dependencies computed by dpkg-shlibdeps from what it links) and a .tar.gz.
include(GNUInstallDirs)

if(NOT TARGET tarn-addon)
  return()
endif()

# The scripts and pages come from the built program itself.
set(DREL_EXTRAS_DIR ${CMAKE_BINARY_DIR}/share)
add_custom_command(
  OUTPUT ${DREL_EXTRAS_DIR}/extras.stamp
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tarn-addon> -DOUT=${DREL_EXTRAS_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/GenerateExtras.cmake
  DEPENDS tarn-addon ${CMAKE_SOURCE_DIR}/cmake/GenerateExtras.cmake
  COMMENT "Generating completion scripts and reference pages"
  VERBATIM)
add_custom_target(tarn-addon-extras ALL DEPENDS ${DREL_EXTRAS_DIR}/extras.stamp)

install(TARGETS tarn-addon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DREL_EXTRAS_DIR}/completions/bash/tarn-addon
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${DREL_EXTRAS_DIR}/completions/zsh/_tarn-addon
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${DREL_EXTRAS_DIR}/completions/fish/tarn-addon.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(DIRECTORY ${DREL_EXTRAS_DIR}/doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.md")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Package version: the plugin version without its "v"; a pre-release sorts
# before its release in Debian's order only after "~".
string(REGEX REPLACE "^v" "" DREL_PACKAGE_VERSION "${DREL_VERSION}")
string(REPLACE "-" "~" DREL_DEBIAN_VERSION "${DREL_PACKAGE_VERSION}")

set(CPACK_PACKAGE_NAME tarn-addon)
set(CPACK_PACKAGE_VENDOR "tarn-addon developers")
set(CPACK_PACKAGE_CONTACT "tarn-addon developers <tarn-addon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Add-on lifecycle management plugin of the tarn host tool")
set(CPACK_PACKAGE_VERSION "${DREL_PACKAGE_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "tarn-addon-${DREL_PACKAGE_VERSION}-${DREL_ARCH}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tarn-addon)
set(CPACK_DEBIAN_PACKAGE_VERSION "${DREL_DEBIAN_VERSION}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${DREL_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# A static program depends on no shared library.
if(DREL_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, kubectl")
set(CPACK_SET_DESTDIR OFF)
include(CPack)

if(NOT DREL_SKIP_PACKAGE_TESTS)
  # Installs into a temporary prefix and runs the installed program; builds
  # the packages and checks their contents.
  add_test(NAME package.install
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME package.cpack
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/cpack_test.sh ${CMAKE_BINARY_DIR}
                   $<IF:$<BOOL:${DREL_STATIC}>,static,dynamic>)
  set_tests_properties(package.install package.cpack PROPERTIES LABELS package TIMEOUT 300)
endif()
