# The comparison test probe: a second extension module made of _core's
# objects (all but its module entry) and tests/native/compare_probe.cpp,
# exposing the word boundaries and the word diff to the tests. Built beside
# the schema probe, under the same option.
function(quorvel_compare_probe)
  if(NOT QUORVEL_TEST_PROBE OR NOT TARGET _core)
    return()
  endif()
  python_add_library(_compare_probe MODULE WITH_SOABI
                     "${CMAKE_CURRENT_SOURCE_DIR}/tests/native/compare_probe.cpp"
                     "$<FILTER:$<TARGET_OBJECTS:_core>,EXCLUDE,/module[.]cpp[.]o$>")
  target_include_directories(_compare_probe PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                             "${CMAKE_CURRENT_BINARY_DIR}/generated")
  quorvel_compile_flags(_compare_probe)
  target_link_libraries(_compare_probe PRIVATE PkgConfig::DEFLATE PkgConfig::RE2 PkgConfig::LIBXML2 PkgConfig::ICU
                        nlohmann_json::nlohmann_json)
  add_dependencies(_compare_probe _core)
  if(SKBUILD)
    install(TARGETS _compare_probe LIBRARY DESTINATION quorvel)
  else()
    set_target_properties(_compare_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_compare_probe)
