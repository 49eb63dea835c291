# Drives the cross build for 32-bit Windows from the main build: the modules
# as build/win32/NAME.dll and the test host as build/win32/matlab.exe
# (cmake/win32.cmake, a build of its own with cmake/mingw-i686.cmake), and,
# with the tests, their checks:
#
# - win32.dll.NAME: the DLL as the loader sees it (tests/win32/check_dll.cmake);
# - win32.record_octave: the calls of the Octave tests, with their Linux
#   answers, recorded (those of the gateway tests are the case log that
#   cases.record writes, tests.cmake);
# - win32.host: matlab.exe's checks of the calling conditions, each shown to
#   catch a module that breaks it;
# - win32.wine: one wine run of matlab.exe replaying every recorded call
#   against the DLLs, at four stack alignments;
# - win32.conformance.NAME: the DLL's answers against the Linux ones.
include(ExternalProject)
find_program(EARSTAGE_MINGW_CXX i686-w64-mingw32-g++-win32 REQUIRED)
find_program(EARSTAGE_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)

set(EARSTAGE_WIN32_DIR ${CMAKE_BINARY_DIR}/win32)
ExternalProject_Add(earstage_win32
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${EARSTAGE_WIN32_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/win32-project
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DEARSTAGE_OCTAVE=OFF -DEARSTAGE_TESTS=OFF
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

if(NOT EARSTAGE_TESTS)
  return()
endif()

find_program(EARSTAGE_WINE wine REQUIRED)

# Modules whose results go through the C library's exp, log, pow, cos, tanh:
# the Windows runtime's versions may differ from glibc's in the last bit, so
# these compare within a tolerance (win32_compare MODULE TOLERANCE). softsat
# and logtrack stay within 1e-14 of each value. levelchirp redesigns narrow
# sections from exp, pow and cos on every sample and feeds its own output
# back into them, so a last-bit difference in a coefficient grows with the
# sections' sharpness: it is compared within 1e-12 of the output's largest
# magnitude (measured: 6.4e-14 at 250 Hz and 16 kHz).
set(EARSTAGE_WIN32_TOLERANCE_softsat 1e-14)
set(EARSTAGE_WIN32_TOLERANCE_logtrack 1e-14)
set(EARSTAGE_WIN32_TOLERANCE_levelchirp "1e-12,peak")

add_executable(win32_compare tests/win32/compare.cpp tests/support/caselog.cpp)
target_include_directories(win32_compare PRIVATE ${PROJECT_SOURCE_DIR})

set(earstage_conformance ${CMAKE_BINARY_DIR}/conformance)
file(MAKE_DIRECTORY ${earstage_conformance})
set(earstage_cases ${EARSTAGE_CASES})  # written by cases.record (tests.cmake)
set(earstage_results ${earstage_conformance}/results.bin)

foreach(module IN LISTS EARSTAGE_MODULES_win32)
  add_test(NAME win32.dll.${module}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${EARSTAGE_MINGW_OBJDUMP}
                   -DDLL=${EARSTAGE_WIN32_DIR}/${module}.dll
                   -DHOST_DEF=${PROJECT_SOURCE_DIR}/hosts/win32/matlab.def
                   -P ${PROJECT_SOURCE_DIR}/tests/win32/check_dll.cmake)
endforeach()

set(earstage_logs ${earstage_cases} ${earstage_results})

# The Octave tests' calls: each module is shadowed by a wrapper that calls the
# real one under another name (a link to build/octave/NAME.mex) and logs the
# call; every test script runs once in one octave-cli.
if(EARSTAGE_OCTAVE)
  set(earstage_wrappers ${earstage_conformance}/octave)
  set(earstage_octave_cases ${earstage_conformance}/octave_cases.bin)
  set(earstage_octave_results ${earstage_conformance}/octave_results.bin)
  file(MAKE_DIRECTORY ${earstage_wrappers})
  # The modules of both builds.
  string(REPLACE ";" "|" earstage_wrapped_pattern "${EARSTAGE_MODULES_mex}")
  set(earstage_wrapped ${EARSTAGE_MODULES_win32})
  list(FILTER earstage_wrapped INCLUDE REGEX "^(${earstage_wrapped_pattern})$")
  foreach(module IN LISTS earstage_wrapped)
    file(CONFIGURE OUTPUT ${earstage_wrappers}/${module}.m CONTENT
"function varargout = ${module} (varargin)
  % ${module}, with the call logged (earstage_record).
  [varargout{1:max (nargout, 1)}] = earstage_record ('${module}', @earstage_module_${module}, nargout, varargin{:});
end
")
    file(CREATE_LINK ${EARSTAGE_OCTAVE_DIR}/${module}.mex
         ${earstage_wrappers}/earstage_module_${module}.mex SYMBOLIC)
  endforeach()
  # test_help checks which file each module name resolves to, which the
  # wrappers change; it calls nothing that the others do not. test_replay
  # makes the calls of the case log itself, which this run replays anyway,
  # and test_host_values starts from them. test_out_of_memory's calls end as
  # they do only under the address-space limit it sets, which a replay does
  # not have. test_golden makes the calls of the golden cases, which the
  # gateway tests put in the case log.
  set(earstage_unrecorded_scripts test_help test_replay test_host_values test_out_of_memory
      test_golden)
  set(earstage_scripts "")
  foreach(script IN LISTS earstage_octave_tests)
    get_filename_component(name ${script} NAME_WE)
    if(NOT name IN_LIST earstage_unrecorded_scripts)
      string(APPEND earstage_scripts ", '${name}'")
    endif()
  endforeach()
  add_test(NAME win32.record_octave
           COMMAND ${EARSTAGE_OCTAVE_CLI} --no-init-file --no-window-system --quiet
                   --eval "addpath('${EARSTAGE_OCTAVE_DIR}'); addpath('${PROJECT_SOURCE_DIR}/tests/octave'); addpath('${PROJECT_SOURCE_DIR}/tests/win32/octave'); addpath('${earstage_wrappers}'); earstage_record_scripts('${earstage_octave_cases}'${earstage_scripts}); disp('octave test completed')")
  set_tests_properties(win32.record_octave PROPERTIES
    PASS_REGULAR_EXPRESSION "octave test completed" FIXTURES_SETUP earstage_win32_cases
    ENVIRONMENT "EARSTAGE_CASES=${EARSTAGE_CASES}" FIXTURES_REQUIRED earstage_cases)
  list(APPEND earstage_logs ${earstage_octave_cases} ${earstage_octave_results})
endif()

# wine with its prefix in the build tree; the first start creates it, which
# takes some seconds, so the two runs of matlab.exe follow each other.
set(earstage_wine ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
    ${EARSTAGE_WINE} matlab.exe)

# First matlab.exe's own checks, against modules that break each calling
# condition on purpose; then one run for every recorded call.
add_test(NAME win32.host COMMAND ${earstage_wine} --check-host
         WORKING_DIRECTORY ${EARSTAGE_WIN32_DIR})
set_tests_properties(win32.host PROPERTIES FIXTURES_SETUP earstage_win32_host
  TIMEOUT 300)

add_test(NAME win32.wine COMMAND ${earstage_wine} ${earstage_logs}
         WORKING_DIRECTORY ${EARSTAGE_WIN32_DIR})
set_tests_properties(win32.wine PROPERTIES
  FIXTURES_REQUIRED "earstage_cases;earstage_win32_cases;earstage_win32_host"
  FIXTURES_SETUP earstage_win32_results TIMEOUT 300)

foreach(module IN LISTS EARSTAGE_MODULES_win32)
  set(tolerance 0)
  if(DEFINED EARSTAGE_WIN32_TOLERANCE_${module})
    set(tolerance ${EARSTAGE_WIN32_TOLERANCE_${module}})
  endif()
  add_test(NAME win32.conformance.${module}
           COMMAND win32_compare ${module} ${tolerance} ${earstage_logs})
  set_tests_properties(win32.conformance.${module} PROPERTIES
    FIXTURES_REQUIRED "earstage_cases;earstage_win32_cases;earstage_win32_results")
endforeach()
