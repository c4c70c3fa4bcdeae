# Makes the Debian package of the build in PACKAGE_DIR, as `cpack -G DEB` in the build folder does.
file(REMOVE_RECURSE ${PACKAGE_DIR})
file(MAKE_DIRECTORY ${PACKAGE_DIR})
execute_process(COMMAND ${CPACK_COMMAND} -G DEB -B ${PACKAGE_DIR}
  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed: ${status}")
endif()
