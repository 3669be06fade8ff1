# Steps of the install script that run while it installs (cmake --install, make install and
# the package's staging install), included by the rules of install.cmake. Paths are under
# $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}; the prefix is the one of this install run.
cmake_policy(VERSION 3.20)

# The directories among `dirs` (relative to the prefix, with their parents up to the first
# one that exists) that are not there yet, deepest first: the install is about to create
# them. Sets NACHSPUR_CREATED_DIRS in the install script's scope.
function(nachspur_note_created_dirs)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(created)
  foreach(dir ${ARGN})
    set(path "${root}/${dir}")
    while(NOT EXISTS "${path}" AND NOT path IN_LIST created)
      list(APPEND created "${path}")
      get_filename_component(parent "${path}" DIRECTORY)
      if(parent STREQUAL path)
        break()
      endif()
      set(path "${parent}")
    endwhile()
  endforeach()
  # A parent's path is a prefix of its children's and sorts before them: in descending
  # order children come first.
  list(SORT created COMPARE STRING ORDER DESCENDING)
  set(NACHSPUR_CREATED_DIRS "${created}" PARENT_SCOPE)
endfunction()

# Writes `template` (less its ".in") to `destination` (relative to the prefix) with @NACHSPUR_SCANNER@
# replaced by the installed scanner's full path, quoted and escaped as a systemd command
# line needs it, and records the file in the install manifest.
function(nachspur_install_unit template destination scanner)
  set(path "${CMAKE_INSTALL_PREFIX}/${scanner}")
  string(REPLACE "%" "%%" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  if(path MATCHES "[ \t\"'\\\\]")
    string(REPLACE "\\" "\\\\" path "${path}")
    string(REPLACE "\"" "\\\"" path "${path}")
    set(path "\"${path}\"")
  endif()
  file(READ "${template}" text)
  string(REPLACE "@NACHSPUR_SCANNER@" "${path}" text "${text}")
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(output "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}/${name}")
  message(STATUS "Installing: ${output}")
  file(WRITE "${output}" "${text}")
  file(CHMOD "${output}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # Recorded as CMake records the files it installs itself: under the prefix, without DESTDIR.
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES}
      "${CMAKE_INSTALL_PREFIX}/${destination}/${name}" PARENT_SCOPE)
endfunction()

# Where the environment names a file in NACHSPUR_INSTALL_MANIFEST, writes there what this
# install put in place, for the uninstall (uninstall.cmake): every installed file, then each
# directory it created, ending in "/", all as they lie on the disk, under DESTDIR (CMake's
# list of the installed files leaves DESTDIR out, so that a staged install into /usr would
# otherwise be recorded as the files of /usr itself). A directory an earlier install into the
# same tree created, and recorded in that file, stays recorded while it exists.
function(nachspur_write_install_record)
  set(record "$ENV{NACHSPUR_INSTALL_MANIFEST}")
  if(record STREQUAL "")
    return()
  endif()
  set(dirs ${NACHSPUR_CREATED_DIRS})
  if(EXISTS "${record}")
    file(STRINGS "${record}" earlier)
    foreach(line ${earlier})
      if(line MATCHES "^(.*)/$")
        set(dir "${CMAKE_MATCH_1}")
        string(FIND "${dir}/" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/" at)
        if(at EQUAL 0 AND IS_DIRECTORY "${dir}" AND NOT dir IN_LIST dirs)
          list(APPEND dirs "${dir}")
        endif()
      endif()
    endforeach()
    list(SORT dirs COMPARE STRING ORDER DESCENDING)
  endif()
  set(lines)
  foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
    list(APPEND lines "$ENV{DESTDIR}${file}")
  endforeach()
  foreach(dir ${dirs})
    list(APPEND lines "${dir}/")
  endforeach()
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE "${record}" "${text}\n")
endfunction()
