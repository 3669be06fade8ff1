# The layer rule (cmake/check_layers.sh) is part of the build: every library of the layers,
# the domain and the programs waits for the check, which runs again whenever one of their
# files or the README's layer table changes, and an include across the rule stops the build.
# `make check` runs it as a test as well. The checked folders are the script's own list.
set(LAYER_RULE_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/check_layers.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LAYER_RULE_SCRIPT})
execute_process(COMMAND ${LAYER_RULE_SCRIPT} --folders OUTPUT_VARIABLE LAYERED_FOLDERS
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" LAYERED_FOLDERS "${LAYERED_FOLDERS}")
set(layered_files)
foreach(folder ${LAYERED_FOLDERS})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND layered_files ${files})
endforeach()
set(LAYER_RULE_STAMP ${CMAKE_BINARY_DIR}/layer_rule.ok)
add_custom_command(OUTPUT ${LAYER_RULE_STAMP}
                   COMMAND ${LAYER_RULE_SCRIPT} ${CMAKE_SOURCE_DIR}
                   COMMAND ${CMAKE_COMMAND} -E touch ${LAYER_RULE_STAMP}
                   DEPENDS ${LAYER_RULE_SCRIPT} ${CMAKE_SOURCE_DIR}/README.md ${layered_files}
                   COMMENT "Checking the layer rule" VERBATIM)
add_custom_target(layer_rule ALL DEPENDS ${LAYER_RULE_STAMP})
if(NACHSPUR_TESTS)
  add_test(NAME layer_rule COMMAND ${LAYER_RULE_SCRIPT} ${CMAKE_SOURCE_DIR})
  add_test(NAME layer_rule_refusals
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_layers_test.sh ${CMAKE_SOURCE_DIR})
endif()
