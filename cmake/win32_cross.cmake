# Drives the cross build for 32-bit Windows from the main build: the modules
# as build/win32/NAME.dll and the test host as build/win32/matlab.exe
# (cmake/win32.cmake, a build of its own with cmake/mingw-i686.cmake), and,
# with the tests, their checks:
#
# - win32.dll.NAME: the DLL as the loader sees it (tests/win32/check_dll.cmake);
# - win32.record: the gateway tests' calls and their Linux answers, recorded;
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

# Modules whose results go through the C library's exp, log, pow, tanh and
# the like: the Windows runtime's versions may differ in the last bits.
set(EARSTAGE_WIN32_LIBM_MODULES levelchirp logtrack softsat)
set(EARSTAGE_WIN32_LIBM_TOLERANCE 1e-14)

add_executable(win32_compare tests/win32/compare.cpp tests/caselog.cpp)
target_include_directories(win32_compare PRIVATE ${PROJECT_SOURCE_DIR})

set(earstage_conformance ${CMAKE_BINARY_DIR}/conformance)
file(MAKE_DIRECTORY ${earstage_conformance})
set(earstage_cases ${earstage_conformance}/cases.bin)
set(earstage_results ${earstage_conformance}/results.bin)

foreach(module IN LISTS EARSTAGE_MODULES)
  add_test(NAME win32.dll.${module}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${EARSTAGE_MINGW_OBJDUMP}
                   -DDLL=${EARSTAGE_WIN32_DIR}/${module}.dll
                   -DHOST_DEF=${PROJECT_SOURCE_DIR}/hostapi/matlab.def
                   -P ${PROJECT_SOURCE_DIR}/tests/win32/check_dll.cmake)
endforeach()

add_test(NAME win32.record
         COMMAND ${CMAKE_COMMAND} -E env EARSTAGE_RECORD=${earstage_cases}
                 $<TARGET_FILE:gateway_tests> --gtest_brief=1)
set_tests_properties(win32.record PROPERTIES FIXTURES_SETUP earstage_win32_cases)

# One wine process for every call; its prefix lives in the build tree. The
# first start creates it, which takes some seconds.
add_test(NAME win32.wine
         COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine
                 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
                 ${EARSTAGE_WINE} matlab.exe ${earstage_cases} ${earstage_results}
         WORKING_DIRECTORY ${EARSTAGE_WIN32_DIR})
set_tests_properties(win32.wine PROPERTIES
  FIXTURES_REQUIRED earstage_win32_cases FIXTURES_SETUP earstage_win32_results
  TIMEOUT 300)

foreach(module IN LISTS EARSTAGE_MODULES)
  set(tolerance "")
  if(module IN_LIST EARSTAGE_WIN32_LIBM_MODULES)
    set(tolerance ${EARSTAGE_WIN32_LIBM_TOLERANCE})
  endif()
  add_test(NAME win32.conformance.${module}
           COMMAND win32_compare ${earstage_cases} ${earstage_results} ${module} ${tolerance})
  set_tests_properties(win32.conformance.${module} PROPERTIES
    FIXTURES_REQUIRED "earstage_win32_cases;earstage_win32_results")
endforeach()
