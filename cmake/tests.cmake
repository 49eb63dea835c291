# C++ tests (kernels directly, gateways through the test host) and the Octave
# tests, all registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

# The test host, and every gateway compiled against it with its entry point
# renamed, so that one binary holds them all.
add_library(earstage_testhost STATIC tests/support/testhost.cpp hosts/common/hostcall.cpp
            gateway/gateway.cpp gateway/stream.cpp)
target_include_directories(earstage_testhost PUBLIC ${PROJECT_SOURCE_DIR})

set(earstage_gateway_objects "")
foreach(module IN LISTS EARSTAGE_MODULES)
  add_library(${module}_testhost OBJECT modules/${module}.cpp)
  target_link_libraries(${module}_testhost PRIVATE earstage_testhost earstage_kernels)
  earstage_renamed_gateway(${module}_testhost ${module})
  list(APPEND earstage_gateway_objects $<TARGET_OBJECTS:${module}_testhost>)
endforeach()
set(earstage_generated ${CMAKE_BINARY_DIR}/generated)
earstage_gateway_list(${earstage_generated}/gateway_list.inc ${EARSTAGE_MODULES})
earstage_module_table_inc(${earstage_generated}/module_table.inc)

file(GLOB earstage_kernel_tests CONFIGURE_DEPENDS kernels/*_test.cpp)
add_executable(kernel_tests ${earstage_kernel_tests})
target_link_libraries(kernel_tests PRIVATE earstage_kernels GTest::gtest_main)
gtest_discover_tests(kernel_tests TEST_PREFIX "kernel." DISCOVERY_TIMEOUT 60)

file(GLOB earstage_gateway_tests CONFIGURE_DEPENDS modules/*_test.cpp tests/*_test.cpp)
add_executable(gateway_tests ${earstage_gateway_tests} tests/support/gateways.cpp tests/support/caselog.cpp
               tests/support/golden.cpp ${earstage_gateway_objects})
target_include_directories(gateway_tests PRIVATE ${earstage_generated})
# The golden cases' table, read by tests/golden_test.cpp; its SHA-256 is the
# engine's.
target_compile_definitions(gateway_tests PRIVATE
  EARSTAGE_GOLDEN_TABLE="${PROJECT_SOURCE_DIR}/tests/golden.txt")
target_link_libraries(gateway_tests PRIVATE earstage_testhost earstage_kernels earstage_engine
                      GTest::gtest_main)
gtest_discover_tests(gateway_tests TEST_PREFIX "gateway." DISCOVERY_TIMEOUT 60)

# The buffer host (the Python extension's host) on its own.
add_executable(bufferhost_tests hosts/python/bufferhost_test.cpp hosts/python/bufferhost.cpp
               hosts/common/hostcall.cpp)
target_include_directories(bufferhost_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bufferhost_tests PRIVATE earstage_kernels GTest::gtest_main)
gtest_discover_tests(bufferhost_tests TEST_PREFIX "bufferhost." DISCOVERY_TIMEOUT 60)

# The case log: every call of the gateway tests with the test host's answer
# (tests/support/caselog.h). The other hosts' tests replay it and must answer
# each call alike: Octave (MEX and native), Python and the Windows DLLs.
set(EARSTAGE_CASES ${CMAKE_BINARY_DIR}/conformance/cases.bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/conformance)
add_test(NAME cases.record
         COMMAND ${CMAKE_COMMAND} -E env EARSTAGE_RECORD=${EARSTAGE_CASES}
                 $<TARGET_FILE:gateway_tests> --gtest_brief=1)
set_tests_properties(cases.record PROPERTIES FIXTURES_SETUP earstage_cases)

# The refusals are documented once (docs/refusals.txt); the help files and
# docs/errors.md hold what tools/docs.py writes from it.
find_program(EARSTAGE_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(EARSTAGE_PYTHON3 python3)
if(EARSTAGE_PYTHON3 AND NOT EARSTAGE_SANITIZE)
  add_test(NAME docs.current COMMAND ${EARSTAGE_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/docs.py --check)
endif()

# Every C++ file follows .clang-format (tools/format.sh; --apply rewrites).
if(NOT EARSTAGE_SANITIZE)
  add_test(NAME format COMMAND bash ${PROJECT_SOURCE_DIR}/tools/format.sh)
endif()

# One Octave test, the CTest test NAME: the script SCRIPT run in a fresh
# octave-cli with the modules of MODULE_DIR and the folders PATHS on the path,
# under ENVIRONMENT, with the test PROPERTIES beside. Octave's exit status is
# unreliable after its harmless shutdown message; a marker prints only when
# the script ran to its end.
function(earstage_octave_test name script module_dir)
  cmake_parse_arguments(arg "" "" "PATHS;ENVIRONMENT;PROPERTIES" ${ARGN})
  set(path "addpath('${module_dir}');")
  foreach(dir IN LISTS arg_PATHS)
    string(APPEND path " addpath('${dir}');")
  endforeach()
  add_test(NAME ${name}
           COMMAND ${EARSTAGE_OCTAVE_CLI} --no-init-file --no-window-system --quiet
                   --eval "${path} ${script}; disp('octave test completed')")
  set_tests_properties(${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "octave test completed"
    ENVIRONMENT "${arg_ENVIRONMENT}" ${arg_PROPERTIES})
endfunction()

# Octave tests: every tests/octave/test_*.m is one CTest test, run in a fresh
# octave-cli with the built modules and the test helpers on the path: once as
# octave.NAME against the MEX build and, when it is built, once more as
# octave-native.NAME against the native build. A test named after a module
# runs only against the builds that have the module.
if(EARSTAGE_OCTAVE)
  find_program(EARSTAGE_OCTAVE_CLI octave-cli REQUIRED)
  set(earstage_octave_builds "octave=${EARSTAGE_OCTAVE_DIR}=mex")
  if(EARSTAGE_OCTAVE_NATIVE)
    list(APPEND earstage_octave_builds "octave-native=${EARSTAGE_OCTAVE_NATIVE_DIR}=oct")
  endif()
  file(GLOB earstage_octave_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/octave/test_*.m)
  foreach(script IN LISTS earstage_octave_tests)
    get_filename_component(name ${script} NAME_WE)
    string(REGEX REPLACE "^test_" "" tested "${name}")
    foreach(build IN LISTS earstage_octave_builds)
      string(REPLACE "=" ";" build "${build}")
      list(GET build 0 prefix)
      list(GET build 1 module_dir)
      list(GET build 2 host)
      if(tested IN_LIST EARSTAGE_MODULES AND NOT tested IN_LIST EARSTAGE_MODULES_${host})
        continue()
      endif()
      earstage_octave_test(${prefix}.${name} ${name} ${module_dir}
        PATHS ${PROJECT_SOURCE_DIR}/tests/octave
        ENVIRONMENT "EARSTAGE_CASES=${EARSTAGE_CASES}"
        PROPERTIES FIXTURES_REQUIRED earstage_cases)
    endforeach()
  endforeach()
  # tools/demo.sh with hostile file names and levels, against this build.
  add_test(NAME demo.arguments
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/demo_test.sh ${CMAKE_BINARY_DIR})
  if(EARSTAGE_OCTAVE_NATIVE)
    # Both builds, called alike in one session, end alike.
    add_test(NAME octave-native.parity
             COMMAND ${EARSTAGE_OCTAVE_CLI} --no-init-file --no-window-system --quiet
                     --eval "addpath('${PROJECT_SOURCE_DIR}/tests/octave'); native_parity('${EARSTAGE_OCTAVE_DIR}', '${EARSTAGE_OCTAVE_NATIVE_DIR}'); disp('octave test completed')")
    set_tests_properties(octave-native.parity PROPERTIES
      PASS_REGULAR_EXPRESSION "octave test completed")
    # Ctrl-C in a session: the native modules answer it between blocks.
    if(EARSTAGE_PYTHON3)
      add_test(NAME octave-native.interrupt
               COMMAND ${EARSTAGE_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/interrupt_test.py
                       ${EARSTAGE_OCTAVE_CLI} ${EARSTAGE_OCTAVE_NATIVE_DIR})
      set_tests_properties(octave-native.interrupt PROPERTIES TIMEOUT 300)
    endif()
    add_test(NAME octave-native.private_host
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE_DIR=${EARSTAGE_OCTAVE_NATIVE_DIR}
                     "-DMODULES=${EARSTAGE_MODULES_oct}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/octave_native_symbols.cmake)
  endif()
endif()
