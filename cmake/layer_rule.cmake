# The layer rule (cmake/check_layers.sh) is part of the build: every library of the layers,
# the domain and the programs waits for the check, which runs again whenever one of their
# files changes, and an include across the rule stops the build. `make check` runs it as a
# test as well.
set(LAYERED_FOLDERS base platform common persondata scanner dbtool update testkit)
set(layered_files)
foreach(folder ${LAYERED_FOLDERS})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND layered_files ${files})
endforeach()
set(LAYER_RULE_STAMP ${CMAKE_BINARY_DIR}/layer_rule.ok)
add_custom_command(OUTPUT ${LAYER_RULE_STAMP}
                   COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_layers.sh ${CMAKE_SOURCE_DIR}
                   COMMAND ${CMAKE_COMMAND} -E touch ${LAYER_RULE_STAMP}
                   DEPENDS ${CMAKE_SOURCE_DIR}/cmake/check_layers.sh ${layered_files}
                   COMMENT "Checking the layer rule" VERBATIM)
add_custom_target(layer_rule ALL DEPENDS ${LAYER_RULE_STAMP})
if(NACHSPUR_TESTS)
  add_test(NAME layer_rule COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_layers.sh ${CMAKE_SOURCE_DIR})
endif()
