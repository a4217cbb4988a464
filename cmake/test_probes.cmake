# The test probes: extension modules made of the core objects, _core's own
# objects (all but its module entry) and one tests/native/<name>_probe.cpp
# each, exposing internal services to the tests (schema checks, the text
# model's element helpers and phases, bookmark and hyperlink phases with an
# edit landing in between, word boundaries and the word diff). A plain CMake
# build puts them at the top of the build tree; an installed build ships them
# only with QUORVEL_TEST_PROBE=ON, as quorvel._<name>_probe. Defined once
# _core exists.
if(SKBUILD)
  option(QUORVEL_TEST_PROBE "Install the test probe modules" OFF)
else()
  option(QUORVEL_TEST_PROBE "Build the test probe modules" ON)
endif()

function(quorvel_test_probe name)
  if(NOT QUORVEL_TEST_PROBE OR NOT TARGET _core)
    return()
  endif()
  set(target _${name}_probe)
  python_add_library(${target} MODULE WITH_SOABI
                     "${CMAKE_CURRENT_SOURCE_DIR}/tests/native/${name}_probe.cpp"
                     "$<FILTER:$<TARGET_OBJECTS:_core>,EXCLUDE,/module[.]cpp[.]o$>")
  quorvel_compile_flags(${target})
  target_link_libraries(${target} PRIVATE quorvel_cores)
  add_dependencies(${target} _core)
  if(SKBUILD)
    install(TARGETS ${target} LIBRARY DESTINATION quorvel)
  else()
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_test_probe schema)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_test_probe text)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_test_probe links)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_test_probe compare)
