# What the install holds beside the targets, and the Debian package made from it with
# `cpack -G DEB` in the build folder.
include(GNUInstallDirs)

set(VELTRA_COMPLETIONS kurvix veltra-demo veltra-sim veltra-fit)
list(TRANSFORM VELTRA_COMPLETIONS PREPEND ${PROJECT_SOURCE_DIR}/scripts/completion/ OUTPUT_VARIABLE completionFiles)
install(FILES ${completionFiles} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(VELTRA_MAINTAINER "Veltra project <veltra@example.org>")
set(VELTRA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/veltra)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VELTRA_DOC_DIR} RENAME copyright)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${VELTRA_DOC_DIR})

# veltra_<version>_<architecture>.deb; dpkg-shlibdeps adds the shared libraries' packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELTRA_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "Veltra project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measurement toolchain for the Veltra laboratory board")
set(CPACK_PACKAGE_DESCRIPTION "Software for the Veltra laboratory board, an AVR board behind a USB serial
adapter, to capture characteristic curves and plot them:
 - kurvix plots a measurement file with gnuplot;
 - veltra-demo runs the self-test or captures transistor curves;
 - veltra-sim is a virtual board on a pseudo-terminal;
 - veltra-fit extracts transistor parameters from a capture.
The board driver and the measurement file writer come as headers, static
libraries and relocatable objects, with CMake and pkg-config files, for
measurement programs of one's own, and a Python module, veltra, reads and
writes measurement files and drives the board from Python.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kurvix runs gnuplot; the Python module needs numpy and the interpreter it was built for.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnuplot-qt | gnuplot-x11 | gnuplot-nox | gnuplot, python3-numpy")
if(VELTRA_PYTHON_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${VELTRA_PYTHON_DEPENDS}")
endif()
# The completions in share/bash-completion load only with bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_STRIP_FILES ON)
include(CPack)
