# Checks that a native module keeps the host interface to itself: it exports
# only the installer that Octave looks up (G<module>), and it neither defines
# nor imports any mx*/mex* function dynamically, so Octave's own MEX functions
# of the same names can never stand in for ours, nor ours for them.
#
#   cmake -DNM=nm -DMODULE_DIR=dir -DMODULES="a;b" -P octave_native_symbols.cmake
foreach(module IN LISTS MODULES)
  set(file ${MODULE_DIR}/${module}.oct)
  execute_process(COMMAND ${NM} -D --defined-only --format=posix ${file}
                  OUTPUT_VARIABLE defined RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${file}: nm failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${defined}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" symbol "${line}")
    if(NOT symbol STREQUAL "G${module}")
      message(FATAL_ERROR "${file} exports ${symbol}; only G${module} may be exported")
    endif()
  endforeach()
  if(NOT defined MATCHES "(^|\n)G${module} ")
    message(FATAL_ERROR "${file} does not export G${module}")
  endif()
  execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${file}
                  OUTPUT_VARIABLE imported)
  if(imported MATCHES "(^|\n)(mx|mex)[A-Z][A-Za-z]*")
    message(FATAL_ERROR "${file} imports ${CMAKE_MATCH_0}: a host function resolved outside the module")
  endif()
endforeach()
