# What the install holds beside the targets, and the Debian package made from it with
# `cpack -G DEB` in the build folder.
include(GNUInstallDirs)

set(VELTRA_COMPLETIONS kurvix veltra-demo veltra-sim veltra-fit)
list(TRANSFORM VELTRA_COMPLETIONS PREPEND ${PROJECT_SOURCE_DIR}/scripts/completion/ OUTPUT_VARIABLE completionFiles)
install(FILES ${completionFiles} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
