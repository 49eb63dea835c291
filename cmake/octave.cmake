# The modules as GNU Octave loads them: build/octave/NAME.mex, compiled against
# Octave's own mex.h from the same gateway sources as every other host.
find_program(EARSTAGE_MKOCTFILE mkoctfile REQUIRED)
execute_process(COMMAND ${EARSTAGE_MKOCTFILE} -p INCFLAGS
                OUTPUT_VARIABLE earstage_octave_incflags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(earstage_octave_incflags UNIX_COMMAND "${earstage_octave_incflags}")

set(EARSTAGE_OCTAVE_DIR ${CMAKE_BINARY_DIR}/octave)

add_library(earstage_gateway_octave OBJECT gateway/gateway.cpp gateway/stream.cpp)
target_include_directories(earstage_gateway_octave PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(earstage_gateway_octave PUBLIC ${earstage_octave_incflags})
target_compile_definitions(earstage_gateway_octave PUBLIC EARSTAGE_HOST_MEX_H)

foreach(module IN LISTS EARSTAGE_MODULES_mex)
  add_library(${module}_mex MODULE modules/${module}.cpp)
  target_link_libraries(${module}_mex PRIVATE earstage_gateway_octave earstage_kernels)
  set_target_properties(${module}_mex PROPERTIES
    OUTPUT_NAME ${module} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${EARSTAGE_OCTAVE_DIR})
  # mexFunction is the module's only export.
  target_link_options(${module}_mex PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/hosts/octave_mex/module.map -Wl,-Bsymbolic)
endforeach()
