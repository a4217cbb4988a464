# The schema JSON: generated at build time from the SDK schema data in the
# vocabulary folder and embedded into the module.
include(${CMAKE_CURRENT_LIST_DIR}/embed.cmake)

if(NOT IS_DIRECTORY "${QUORVEL_VOCABULARY_DIR}/sdk-data" OR NOT EXISTS "${QUORVEL_VOCABULARY_DIR}/sdk-source.json")
  message(FATAL_ERROR
    "The vocabulary folder '${QUORVEL_VOCABULARY_DIR}' lacks sdk-data/ or sdk-source.json: "
    "set QUORVEL_VOCABULARY_DIR (environment or -D) to the folder holding the SDK schema data")
endif()

file(GLOB_RECURSE QUORVEL_SDK_DATA CONFIGURE_DEPENDS
     "${QUORVEL_VOCABULARY_DIR}/sdk-data/*.json" "${QUORVEL_VOCABULARY_DIR}/xsd/*.xsd")
set(QUORVEL_SCHEMA_JSON "${CMAKE_CURRENT_BINARY_DIR}/generated/schema.json")
add_custom_command(
  OUTPUT "${QUORVEL_SCHEMA_JSON}"
  COMMAND "${Python_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_schema.py"
          "${QUORVEL_VOCABULARY_DIR}" "${QUORVEL_SCHEMA_JSON}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_schema.py" ${QUORVEL_SDK_DATA}
          "${QUORVEL_VOCABULARY_DIR}/sdk-source.json" "${QUORVEL_VOCABULARY_DIR}/README.md"
  COMMENT "Generating the schema JSON"
  VERBATIM)
quorvel_embed(schema_json "${QUORVEL_SCHEMA_JSON}")
# The embedding object must wait for the generated file.
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/generated/embedded/schema_json.cpp"
                            PROPERTIES OBJECT_DEPENDS "${QUORVEL_SCHEMA_JSON}")

# The compact image that typing, the version maps and the facade data read in
# place, derived from the JSON above.
set(QUORVEL_SCHEMA_IMAGE "${CMAKE_CURRENT_BINARY_DIR}/generated/schema.image")
add_custom_command(
  OUTPUT "${QUORVEL_SCHEMA_IMAGE}"
  COMMAND "${Python_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/compact_schema.py"
          "${QUORVEL_SCHEMA_JSON}" "${QUORVEL_SCHEMA_IMAGE}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tools/compact_schema.py" "${QUORVEL_SCHEMA_JSON}"
  COMMENT "Generating the compact schema image"
  VERBATIM)
quorvel_embed(schema_image "${QUORVEL_SCHEMA_IMAGE}")
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/generated/embedded/schema_image.cpp"
                            PROPERTIES OBJECT_DEPENDS "${QUORVEL_SCHEMA_IMAGE}")

# The test probe: a second extension module made of _core's objects (all but
# its module entry) and tests/native/schema_probe.cpp, exposing internal
# checks to the tests. A plain CMake build puts it at the top of the build
# tree; an installed build ships it only with QUORVEL_TEST_PROBE=ON, as
# quorvel._schema_probe. Defined once _core exists.
if(SKBUILD)
  option(QUORVEL_TEST_PROBE "Install the schema test probe module" OFF)
else()
  option(QUORVEL_TEST_PROBE "Build the schema test probe module" ON)
endif()

function(quorvel_schema_probe)
  if(NOT QUORVEL_TEST_PROBE OR NOT TARGET _core)
    return()
  endif()
  python_add_library(_schema_probe MODULE WITH_SOABI
                     "${CMAKE_CURRENT_SOURCE_DIR}/tests/native/schema_probe.cpp"
                     "$<FILTER:$<TARGET_OBJECTS:_core>,EXCLUDE,/module[.]cpp[.]o$>")
  target_include_directories(_schema_probe PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                             "${CMAKE_CURRENT_BINARY_DIR}/generated")
  quorvel_compile_flags(_schema_probe)
  target_link_libraries(_schema_probe PRIVATE PkgConfig::DEFLATE PkgConfig::RE2 PkgConfig::LIBXML2 PkgConfig::ICU
                        nlohmann_json::nlohmann_json)
  add_dependencies(_schema_probe _core)
  if(SKBUILD)
    install(TARGETS _schema_probe LIBRARY DESTINATION quorvel)
  else()
    set_target_properties(_schema_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_schema_probe)
