# Fuzz targets for the untrusted entry points (fuzz/*.cpp), built from the C++
# cores (every src/ source outside src/py/ and the python.cpp files, plus the
# embedded schema JSON) without the Python runtime. Two ways to build them:
#
# QUORVEL_FUZZ: libFuzzer executables for developers, under AddressSanitizer
#   and UndefinedBehaviorSanitizer. Needs a clang with libFuzzer whose C++23
#   mode accepts libstdc++'s <expected> (clang 19 on Debian: clang-19 and
#   libclang-rt-19-dev); see fuzz/README.md.
# QUORVEL_FUZZ_REPLAY: the same targets linked with fuzz/replay/main.cpp,
#   plain executables that run every input file given once, with any
#   compiler. They reuse the module's own object files (with the sanitizers
#   when QUORVEL_SANITIZE is on); CI replays the seeds through them.
option(QUORVEL_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
option(QUORVEL_FUZZ_REPLAY "Build the fuzz targets as plain seed-replay executables" OFF)

function(quorvel_fuzz_targets)
  if(NOT QUORVEL_FUZZ AND NOT QUORVEL_FUZZ_REPLAY)
    return()
  endif()
  if(QUORVEL_FUZZ AND QUORVEL_FUZZ_REPLAY)
    message(FATAL_ERROR "QUORVEL_FUZZ and QUORVEL_FUZZ_REPLAY need separate build folders")
  endif()
  set(root "${CMAKE_CURRENT_SOURCE_DIR}")
  set(libraries PkgConfig::DEFLATE PkgConfig::RE2 PkgConfig::LIBXML2 PkgConfig::ICU nlohmann_json::nlohmann_json)
  file(GLOB targets CONFIGURE_DEPENDS "${root}/fuzz/*.cpp")
  add_custom_target(fuzzers)

  if(QUORVEL_FUZZ_REPLAY)
    # Everything of the module but its Python face.
    foreach(source IN LISTS targets)
      get_filename_component(name "${source}" NAME_WE)
      add_executable(fuzz_${name} "${source}" "${root}/fuzz/replay/main.cpp")
      quorvel_compile_flags(fuzz_${name})
      target_link_libraries(fuzz_${name} PRIVATE quorvel_cores)
      set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/fuzz")
      add_dependencies(fuzzers fuzz_${name})
    endforeach()
    return()
  endif()

  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-19), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_library(quorvel_fuzz_cores STATIC ${QUORVEL_CORE_SOURCES} ${QUORVEL_GENERATED_SOURCES})
  target_include_directories(quorvel_fuzz_cores PUBLIC "${root}/src" "${CMAKE_CURRENT_BINARY_DIR}/generated")
  target_compile_options(quorvel_fuzz_cores PUBLIC -g ${sanitizers} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(quorvel_fuzz_cores PUBLIC ${libraries})
  set_target_properties(quorvel_fuzz_cores PROPERTIES EXCLUDE_FROM_ALL ON)

  foreach(source IN LISTS targets)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(fuzz_${name} "${source}")
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${sanitizers})
    target_link_libraries(fuzz_${name} PRIVATE quorvel_fuzz_cores)
    set_target_properties(fuzz_${name} PROPERTIES EXCLUDE_FROM_ALL ON RUNTIME_OUTPUT_DIRECTORY
                          "${CMAKE_CURRENT_BINARY_DIR}/fuzz")
    add_dependencies(fuzzers fuzz_${name})
  endforeach()
endfunction()
# After every cmake/ part has run, so the generated sources are all known.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL quorvel_fuzz_targets)
