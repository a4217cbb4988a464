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
