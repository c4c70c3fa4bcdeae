# Man pages made at build time by help2man from a program's --help and --version, and the list
# of the programs that have one, which the tests go through: veltra-programs.txt in the build
# folder, one line per program with its name, program file and page, tab-separated.
include(GNUInstallDirs)
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

set(VELTRA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(VELTRA_PROGRAM_LIST ${CMAKE_BINARY_DIR}/veltra-programs.txt)
add_custom_target(man_pages)

# veltra_man_page(TARGET DESCRIPTION): man/TARGET.1 from the program TARGET, installed gzipped to
# share/man/man1; DESCRIPTION is the one line of the page's NAME section.
function(veltra_man_page target description)
  set(page ${VELTRA_MAN_DIR}/${target}.1)
  # help2man finds the synopsis after "Usage:"; this stand-in of the same name runs the program
  # and gives its German "Aufruf:" line that word.
  set(standIn ${VELTRA_MAN_DIR}/usage/${target})
  file(GENERATE OUTPUT ${standIn}
    CONTENT "#!/bin/sh\nout=$('$<TARGET_FILE:${target}>' \"$@\") || exit\nprintf '%s\\n' \"$out\" | sed 's/^Aufruf:/Usage:/; s/^  oder:/  or:/'\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # docs/man/TARGET.h2m adds sections such as ENVIRONMENT and EXAMPLES (help2man --include).
  set(include ${PROJECT_SOURCE_DIR}/docs/man/${target}.h2m)
  set(includeArgs)
  if(EXISTS ${include})
    set(includeArgs --include=${include})
    set(includeArgs_depends ${include})
  else()
    set(includeArgs_depends)
  endif()
  # --help and the .h2m are UTF-8: in help2man's default locale C every umlaut would become "?".
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --name=${description} ${includeArgs} --output=${page} ${standIn}
    COMMAND ${GZIP} -9nkf ${page}
    DEPENDS ${target} ${standIn} ${includeArgs_depends}
    COMMENT "Man page ${target}.1"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  add_dependencies(man_pages ${target}_man)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(GLOBAL APPEND_STRING PROPERTY VELTRA_PROGRAM_LINES
    "${target}\t$<TARGET_FILE:${target}>\t${page}\n")
endfunction()

function(_veltra_write_program_list)
  get_property(lines GLOBAL PROPERTY VELTRA_PROGRAM_LINES)
  file(GENERATE OUTPUT ${VELTRA_PROGRAM_LIST} CONTENT "${lines}")
endfunction()
# Written once every directory has declared its pages.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _veltra_write_program_list)
