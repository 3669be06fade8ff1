# Installation and the Debian package: the three programs, their manual pages and bash
# completions, the README, a commented example configuration and the systemd user units.
# The updater is installed as nachspur-update, since a command called "update" in a system
# directory would collide with other software; the build tree keeps the name update.
include(GNUInstallDirs)

set(NACHSPUR_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/nachspur)
# Where bash-completion looks for a command's completion, by the command's name.
set(NACHSPUR_COMPLETIONSDIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
set(NACHSPUR_LINTIANDIR ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)
# Everything is installed as the component "nachspur" (make install), but for the files
# that belong to the Debian package only, component "debian"; the package holds both.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME nachspur)
set(NACHSPUR_MAINTAINER "Nachspur for Linux maintainers <nachspur@localhost>" CACHE STRING
    "Maintainer field of the Debian package (and of its changelog)")

# Every directory the rules below install into: those the install creates are recorded for
# the uninstall (make uninstall), so that it removes them again and no other.
install(CODE "
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_time.cmake\")
  set(dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man5
    ${NACHSPUR_DOCDIR} ${NACHSPUR_COMPLETIONSDIR})
  if(NOT CMAKE_INSTALL_COMPONENT OR CMAKE_INSTALL_COMPONENT STREQUAL debian)
    list(APPEND dirs ${NACHSPUR_LINTIANDIR})
  endif()
  nachspur_note_created_dirs(\${dirs})")

install(TARGETS nachspur nachspdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:update> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME nachspur-update)
# install(PROGRAMS) has no strip step of its own; under cmake --install --strip (make install)
# and in the package, strip the updater as install(TARGETS) does the others, and all three of
# the compilers' version notes too (.comment), as Debian's own packaging does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program nachspur nachspdb nachspur-update)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
    endforeach()
  endif()")

# Manual pages, compressed as Debian ships them when gzip is at hand; man reads both forms.
set(_man_pages man1/nachspur.1 man1/nachspdb.1 man1/nachspur-update.1 man5/NACHSPUR.CFG.5)
find_program(NACHSPUR_GZIP gzip)
set(_man_outputs)
foreach(_page ${_man_pages})
  get_filename_component(_section_dir ${_page} DIRECTORY)
  get_filename_component(_file ${_page} NAME)
  set(_source ${CMAKE_SOURCE_DIR}/man/${_file})
  if(NACHSPUR_GZIP)
    set(_output ${CMAKE_BINARY_DIR}/man/${_file}.gz)
    add_custom_command(OUTPUT ${_output}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND ${NACHSPUR_GZIP} -9 -n -c ${_source} > ${_output}
                       DEPENDS ${_source} VERBATIM)
    list(APPEND _man_outputs ${_output})
  else()
    set(_output ${_source})
  endif()
  install(FILES ${_output} DESTINATION ${CMAKE_INSTALL_MANDIR}/${_section_dir})
endforeach()

# The licence and its copyright line as Debian's machine-readable copyright file, and the
# changelog Debian expects of a native package (changelog.gz), both in the documentation
# directory.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
string(REGEX MATCH "\nCopyright ([^\n]+)" _copyright "${_license}")
set(NACHSPUR_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${_license}" "Permission" _start)
string(SUBSTRING "${_license}" ${_start} -1 _license)
string(REGEX REPLACE "\n+$" "" _license "${_license}")
string(REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " NACHSPUR_LICENSE_TEXT " ${_license}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright
               @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
set(_changelog ${CMAKE_BINARY_DIR}/debian/changelog)
if(NACHSPUR_GZIP)
  add_custom_command(OUTPUT ${_changelog}.gz
                     COMMAND ${NACHSPUR_GZIP} -9 -n -c ${_changelog} > ${_changelog}.gz
                     DEPENDS ${_changelog} VERBATIM)
  list(APPEND _man_outputs ${_changelog}.gz)
  set(_changelog ${_changelog}.gz)
endif()
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${_changelog} DESTINATION ${NACHSPUR_DOCDIR})
# What lintian reports of the package and is not so, with the reason.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${NACHSPUR_LINTIANDIR} RENAME nachspur COMPONENT debian)

if(_man_outputs)
  add_custom_target(man_pages ALL DEPENDS ${_man_outputs})
  if(TARGET e2e_test)
    add_dependencies(e2e_test man_pages)
  endif()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/NACHSPUR.CFG.example
              ${CMAKE_SOURCE_DIR}/doc/nachspur-scan.path
        DESTINATION ${NACHSPUR_DOCDIR})
# The scan service starts the scanner by its full path under the prefix of this install
# (systemd looks a bare command name up in its own few directories, never in the user's
# PATH); DESTDIR, a staging area, is not part of it.
install(CODE "nachspur_install_unit(\"${CMAKE_SOURCE_DIR}/doc/nachspur-scan.service.in\"
  ${NACHSPUR_DOCDIR} ${CMAKE_INSTALL_BINDIR}/nachspur)")

install(FILES ${CMAKE_SOURCE_DIR}/doc/completions/nachspur ${CMAKE_SOURCE_DIR}/doc/completions/nachspdb
              ${CMAKE_SOURCE_DIR}/doc/completions/nachspur-update
        DESTINATION ${NACHSPUR_COMPLETIONSDIR})

# Last: the record of this install for the uninstall, where asked for.
install(CODE "nachspur_write_install_record()")

# The Debian package (make package, or cpack -G DEB in the build directory).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nachspur)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nachspur for Linux")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "registration-code watch for the mail of a ZConnect point")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The scanner nachspur reads the message buffer of a point in a ZConnect mail\n\
network, records who writes with which mail program and registration code,\n\
and reports one code used by several persons, codes listed as known fakes,\n\
and one address used under several names. The database tool nachspdb views,\n\
sorts and cleans the person database; nachspur-update converts databases of\n\
the two earlier layouts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NACHSPUR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# dpkg-shlibdeps derives the exact library packages from the binaries; without it the
# run-time libraries are named by hand.
find_program(NACHSPUR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NACHSPUR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6")
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
