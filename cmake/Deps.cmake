# The third-party static libraries built by tools/setup-deps.sh, gathered
# into one interface target.
set(ZQ_DEP_LIBS
  png16 jpeg tiff z
  vorbisfile vorbis ogg theora opusfile opus
  BulletDynamics BulletCollision LinearMath)

add_library(ZqDeps INTERFACE)
foreach(lib IN LISTS ZQ_DEP_LIBS)
  find_library(ZQ_DEP_${lib} NAMES lib${lib}.a NO_CMAKE_ENVIRONMENT_PATH NO_SYSTEM_ENVIRONMENT_PATH)
  if(NOT ZQ_DEP_${lib})
    message(FATAL_ERROR "lib${lib}.a not found under ${ZQ_DEPS_PREFIX}: run tools/setup.sh first")
  endif()
  target_link_libraries(ZqDeps INTERFACE ${ZQ_DEP_${lib}})
endforeach()
# opus is built with its own _FORTIFY_SOURCE checks, which live in libssp.
target_link_libraries(ZqDeps INTERFACE ssp)
target_include_directories(ZqDeps INTERFACE
  ${ZQ_DEPS_PREFIX}/include
  ${ZQ_DEPS_PREFIX}/include/opus
  ${ZQ_DEPS_PREFIX}/include/bullet)

# Only the tests and benchmarks link these.
if(ZQ_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
  find_package(benchmark REQUIRED CONFIG)
endif()
