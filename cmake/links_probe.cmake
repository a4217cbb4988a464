# The links test probe: a second extension module made of _core's objects
# (all but its module entry) and tests/native/links_probe.cpp, running the
# phases of bookmark and hyperlink additions with an edit landing in between.
# Built beside the text probe, under the same option.
function(quorvel_links_probe)
  if(NOT QUORVEL_TEST_PROBE OR NOT TARGET _core)
    return()
  endif()
  python_add_library(_links_probe MODULE WITH_SOABI
                     "${CMAKE_CURRENT_SOURCE_DIR}/tests/native/links_probe.cpp"
                     "$<FILTER:$<TARGET_OBJECTS:_core>,EXCLUDE,/module[.]cpp[.]o$>")
  target_include_directories(_links_probe PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                             "${CMAKE_CURRENT_BINARY_DIR}/generated")
  quorvel_compile_flags(_links_probe)
  target_link_libraries(_links_probe PRIVATE PkgConfig::DEFLATE PkgConfig::RE2 PkgConfig::LIBXML2 PkgConfig::ICU
                        nlohmann_json::nlohmann_json)
  add_dependencies(_links_probe _core)
  if(SKBUILD)
    install(TARGETS _links_probe LIBRARY DESTINATION quorvel)
  else()
    set_target_properties(_links_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_links_probe)
