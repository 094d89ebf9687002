# The embedded shader packages, made at build time from the project's own
# shader sources (shaders/):
#   - make-shader-lists.py expands the sources into the entry list of each
#     package (tools/shaders);
#   - zq-shaderpack, built for the host from tools/shaders and tools/encode
#     over the vkd3d-shader library that tools/setup-shader-compiler.sh
#     caches, compiles one list in one process and writes the package as a
#     C++ source compiled into the library, with the compiled entries
#     beside it (<package>.blobs) for the tests.
# A package is packed again only when its list or a shader source it reads
# (its depfile) changes.
get_filename_component(ZQ_DEPS_CACHE_DIR ${ZQ_DEPS_PREFIX} DIRECTORY)
set(ZQ_VKD3D_DIR ${ZQ_DEPS_CACHE_DIR}/host/vkd3d-shader)
if(NOT EXISTS ${ZQ_VKD3D_DIR}/lib/libvkd3d-shader.a)
  message(FATAL_ERROR "the shader compiler is not under ${ZQ_VKD3D_DIR}: run tools/setup.sh first")
endif()
find_program(ZQ_PYTHON python3 REQUIRED)

set(ZQ_SHADER_DIR ${CMAKE_SOURCE_DIR}/shaders)
set(ZQ_SHADER_TOOLS_DIR ${CMAKE_SOURCE_DIR}/tools/shaders)
set(ZQ_SHADER_OUT_DIR ${CMAKE_BINARY_DIR}/generated/shaders)
set(ZQ_SHADER_PACK_TOOL ${ZQ_GENERATED_DIR}/zq-shaderpack)
set(ZQ_SHADER_PACKAGES
  D3D11Base D3D11Mix D3D11Filter D3D9Base D3D9Mix D3D9Filter Live2DD3D11 Live2DD3D9
  D3D11Normal3D D3D11Model)

add_custom_command(OUTPUT ${ZQ_SHADER_PACK_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_GENERATED_DIR}
  COMMAND ${ZQ_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -I${ZQ_ENCODE_DIR} -I${ZQ_VKD3D_DIR}/include
          -o ${ZQ_SHADER_PACK_TOOL} ${ZQ_SHADER_TOOLS_DIR}/ZqShaderPack.cpp ${ZQ_ENCODE_DIR}/ZqEncode.cpp
          ${ZQ_ENCODE_DIR}/ArchiveWriter.cpp ${ZQ_VKD3D_DIR}/lib/libvkd3d-shader.a -lz -lm -lpthread
  DEPENDS ${ZQ_SHADER_TOOLS_DIR}/ZqShaderPack.cpp ${ZQ_ENCODE_DIR}/ZqEncode.cpp ${ZQ_ENCODE_DIR}/ZqEncode.h
          ${ZQ_ENCODE_DIR}/ArchiveWriter.cpp ${ZQ_ENCODE_DIR}/ArchiveWriter.h ${ZQ_VKD3D_DIR}/lib/libvkd3d-shader.a
  COMMENT "Building zq-shaderpack for the host"
  VERBATIM)

set(ZQ_SHADER_LISTS)
foreach(package IN LISTS ZQ_SHADER_PACKAGES)
  list(APPEND ZQ_SHADER_LISTS ${ZQ_SHADER_OUT_DIR}/${package}.list)
endforeach()
add_custom_command(OUTPUT ${ZQ_SHADER_LISTS}
  COMMAND ${ZQ_PYTHON} ${ZQ_SHADER_TOOLS_DIR}/make-shader-lists.py ${ZQ_SHADER_OUT_DIR}
  DEPENDS ${ZQ_SHADER_TOOLS_DIR}/make-shader-lists.py
  COMMENT "Listing the shader packages' entries"
  VERBATIM)

foreach(package IN LISTS ZQ_SHADER_PACKAGES)
  set(out ${ZQ_SHADER_OUT_DIR}/ZqShaderPackage${package})
  add_custom_command(OUTPUT ${out}.cpp ${out}.blobs
    COMMAND ${ZQ_SHADER_PACK_TOOL} ${ZQ_SHADER_OUT_DIR}/${package}.list ${ZQ_SHADER_DIR}
            ${out}.cpp ${out}.blobs ${out}.d
    DEPENDS ${ZQ_SHADER_PACK_TOOL} ${ZQ_SHADER_OUT_DIR}/${package}.list
    DEPFILE ${out}.d
    COMMENT "Compiling and packing the shader package ${package}"
    VERBATIM)
  target_sources(ZqLib PRIVATE ${out}.cpp)
endforeach()
