# The shared encoders of tools/encode (LZ, Base64, archives, the font data
# file):
#   - ZqEncode, a static library of them for the tests and benchmarks;
#   - the built-in font's data for ZqFontData.cpp, made at build time:
#     make-font-sheet.sh draws the glyph picture with ImageMagick from an
#     installed font, and make-builtin-font, built for the host from the
#     same encoders, writes it and the font data file into a header.
set(ZQ_ENCODE_DIR ${CMAKE_SOURCE_DIR}/tools/encode)
set(ZQ_ENCODE_SOURCES ${ZQ_ENCODE_DIR}/ZqEncode.cpp ${ZQ_ENCODE_DIR}/ZqFontDataWriter.cpp)
set(ZQ_ENCODE_HEADERS ${ZQ_ENCODE_DIR}/ZqEncode.h ${ZQ_ENCODE_DIR}/ZqFontDataWriter.h)

if(ZQ_BUILD_TESTS)
  add_library(ZqEncode STATIC ${ZQ_ENCODE_SOURCES} ${ZQ_ENCODE_DIR}/ArchiveWriter.cpp)
  target_include_directories(ZqEncode PUBLIC ${ZQ_ENCODE_DIR})
  target_link_libraries(ZqEncode PUBLIC ZqDeps)
endif()

find_program(ZQ_HOST_CXX NAMES c++ g++ REQUIRED)
find_program(ZQ_CONVERT convert REQUIRED)
set(ZQ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZQ_BUILTIN_FONT_TOOL ${ZQ_GENERATED_DIR}/make-builtin-font)
set(ZQ_BUILTIN_FONT_SHEET ${ZQ_GENERATED_DIR}/FontSheet.bmp)
set(ZQ_BUILTIN_FONT_HEADER ${ZQ_GENERATED_DIR}/ZqFontBuiltinData.h)

add_custom_command(OUTPUT ${ZQ_BUILTIN_FONT_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_GENERATED_DIR}
  COMMAND ${ZQ_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -I${ZQ_ENCODE_DIR} -o ${ZQ_BUILTIN_FONT_TOOL}
          ${ZQ_ENCODE_DIR}/make-builtin-font.cpp ${ZQ_ENCODE_SOURCES}
  DEPENDS ${ZQ_ENCODE_DIR}/make-builtin-font.cpp ${ZQ_ENCODE_SOURCES} ${ZQ_ENCODE_HEADERS}
  COMMENT "Building make-builtin-font for the host"
  VERBATIM)
add_custom_command(OUTPUT ${ZQ_BUILTIN_FONT_SHEET}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_GENERATED_DIR}
  COMMAND ${ZQ_ENCODE_DIR}/make-font-sheet.sh ${ZQ_BUILTIN_FONT_SHEET}
  DEPENDS ${ZQ_ENCODE_DIR}/make-font-sheet.sh
  COMMENT "Drawing the built-in font's glyph picture"
  VERBATIM)
add_custom_command(OUTPUT ${ZQ_BUILTIN_FONT_HEADER}
  COMMAND ${ZQ_BUILTIN_FONT_TOOL} ${ZQ_BUILTIN_FONT_SHEET} ${ZQ_BUILTIN_FONT_HEADER}
  DEPENDS ${ZQ_BUILTIN_FONT_TOOL} ${ZQ_BUILTIN_FONT_SHEET}
  COMMENT "Encoding the built-in font"
  VERBATIM)

target_sources(ZqLib PRIVATE ${ZQ_BUILTIN_FONT_HEADER})
target_include_directories(ZqLib PRIVATE ${ZQ_GENERATED_DIR})
