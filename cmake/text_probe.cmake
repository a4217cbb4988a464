# The text test probe: a second extension module made of _core's objects
# (all but its module entry) and tests/native/text_probe.cpp, exposing the
# text model's internal services (element helpers, preflight, run text, run
# boundaries) to the tests. Built beside the schema probe, under the same
# option.
function(quorvel_text_probe)
  if(NOT QUORVEL_TEST_PROBE OR NOT TARGET _core)
    return()
  endif()
  python_add_library(_text_probe MODULE WITH_SOABI
                     "${CMAKE_CURRENT_SOURCE_DIR}/tests/native/text_probe.cpp"
                     "$<FILTER:$<TARGET_OBJECTS:_core>,EXCLUDE,/module[.]cpp[.]o$>")
  target_include_directories(_text_probe PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                             "${CMAKE_CURRENT_BINARY_DIR}/generated")
  quorvel_compile_flags(_text_probe)
  target_link_libraries(_text_probe PRIVATE PkgConfig::DEFLATE PkgConfig::RE2 PkgConfig::LIBXML2 PkgConfig::ICU
                        nlohmann_json::nlohmann_json)
  add_dependencies(_text_probe _core)
  if(SKBUILD)
    install(TARGETS _text_probe LIBRARY DESTINATION quorvel)
  else()
    set_target_properties(_text_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_text_probe)
