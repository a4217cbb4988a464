# The word-break property table: generated at build time from the Unicode
# Character Database of the unicode-data package and compiled into the
# module (src/text_util/word_break.cpp reads it).
set(QUORVEL_UNICODE_DIR "/usr/share/unicode" CACHE PATH "Folder of the Unicode Character Database")
set(QUORVEL_WORD_BREAK_PROPERTY "${QUORVEL_UNICODE_DIR}/auxiliary/WordBreakProperty.txt")
set(QUORVEL_EMOJI_DATA "${QUORVEL_UNICODE_DIR}/emoji/emoji-data.txt")
foreach(input IN ITEMS "${QUORVEL_WORD_BREAK_PROPERTY}" "${QUORVEL_EMOJI_DATA}")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "'${input}' is missing: install the unicode-data package "
                        "or set QUORVEL_UNICODE_DIR")
  endif()
endforeach()

set(QUORVEL_WORD_BREAK_TABLE "${CMAKE_CURRENT_BINARY_DIR}/generated/word_break_table.cpp")
add_custom_command(
  OUTPUT "${QUORVEL_WORD_BREAK_TABLE}"
  COMMAND "${Python_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_word_break.py"
          "${QUORVEL_WORD_BREAK_PROPERTY}" "${QUORVEL_EMOJI_DATA}" "${QUORVEL_WORD_BREAK_TABLE}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_word_break.py"
          "${QUORVEL_WORD_BREAK_PROPERTY}" "${QUORVEL_EMOJI_DATA}"
  COMMENT "Generating the word-break table"
  VERBATIM)
list(APPEND QUORVEL_GENERATED_SOURCES "${QUORVEL_WORD_BREAK_TABLE}")
