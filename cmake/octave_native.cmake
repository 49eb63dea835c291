# The modules as native Octave functions: build/octave-native/NAME.oct, from
# the same gateway sources as the MEX build, over our own implementation of
# the host interface on Octave's arrays (hosts/octave_native/host.cpp). Octave
# returns a native function's arrays as they are, without the copy that it
# makes of every MEX output.
#
# Each module is its gateway (entry point renamed, as for the test host), the
# shared gateway helpers, the host implementation and its kernel. The host
# functions are compiled hidden, bound inside the module (-Bsymbolic) and kept
# out of its dynamic symbol table by a version script that exports only the
# installer Octave looks up (G<name>), so they never meet Octave's own MEX
# functions of the same names.
execute_process(COMMAND ${EARSTAGE_MKOCTFILE} -p OCTLIBDIR
                OUTPUT_VARIABLE earstage_octave_libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)

set(EARSTAGE_OCTAVE_NATIVE_DIR ${CMAKE_BINARY_DIR}/octave-native)
set(earstage_native_hidden -fvisibility=hidden -fvisibility-inlines-hidden)

add_library(earstage_native_host OBJECT hosts/octave_native/host.cpp gateway/gateway.cpp
            gateway/stream.cpp)
target_include_directories(earstage_native_host PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(earstage_native_host PRIVATE ${earstage_octave_incflags}
                       ${earstage_native_hidden})

# A module's help text as a C string literal: the leading comment block of
# help/NAME.m with its comment marks taken off, the text Octave shows for
# `help NAME` beside a MEX file. A native function shows its own doc string
# instead of a help file beside it, so it carries this copy.
function(earstage_native_help module out)
  set(file ${PROJECT_SOURCE_DIR}/help/${module}.m)
  set(text "${module}: a stage of the earstage auditory model (native Octave build).\n")
  if(EXISTS ${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} content)
    string(REGEX MATCH "^(%[^\n]*\n)+" text "${content}")
    string(REGEX REPLACE "(^|\n)%" "\\1" text "${text}")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n\"\n\"" text "${text}")
  file(CONFIGURE OUTPUT ${out} CONTENT "\"${text}\"\n" @ONLY)
endfunction()

# A native Octave function NAME, build/octave-native/NAME.oct, the target
# NAME_oct, from SOURCES linked with LIBRARIES: its help text as its doc
# string, its host functions hidden and bound inside it, only its installer
# G<NAME> exported.
function(earstage_native_function name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  set(help_dir ${CMAKE_BINARY_DIR}/generated/octave-native/${name})
  earstage_native_help(${name} ${help_dir}/help_text.inc)
  set(map ${CMAKE_BINARY_DIR}/generated/${name}.oct.map)
  file(CONFIGURE OUTPUT ${map}
       CONTENT "{\n  global: G${name};\n  local: *;\n};\n")
  add_library(${name}_oct MODULE ${arg_SOURCES})
  target_include_directories(${name}_oct PRIVATE ${PROJECT_SOURCE_DIR} ${help_dir})
  target_compile_options(${name}_oct PRIVATE ${earstage_octave_incflags}
                         ${earstage_native_hidden})
  target_link_directories(${name}_oct PRIVATE ${earstage_octave_libdir})
  target_link_libraries(${name}_oct PRIVATE ${arg_LIBRARIES} octinterp octave)
  target_link_options(${name}_oct PRIVATE
    -Wl,--version-script=${map} -Wl,-Bsymbolic -Wl,--no-undefined)
  set_target_properties(${name}_oct PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".oct"
    LIBRARY_OUTPUT_DIRECTORY ${EARSTAGE_OCTAVE_NATIVE_DIR}
    LINK_DEPENDS ${map})
endfunction()

foreach(module IN LISTS EARSTAGE_MODULES_oct)
  earstage_native_function(${module}
    SOURCES hosts/octave_native/entry.cpp modules/${module}.cpp
            $<TARGET_OBJECTS:earstage_native_host>
    LIBRARIES earstage_kernels)
  earstage_renamed_gateway(${module}_oct ${module})
endforeach()
