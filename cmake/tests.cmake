# C++ tests (kernels directly, gateways through the test host) and the Octave
# tests, all registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

# The test host, and every gateway compiled against it with its entry point
# renamed, so that one binary holds them all.
add_library(earstage_testhost STATIC hostapi/testhost.cpp hostapi/gateway.cpp)
target_include_directories(earstage_testhost PUBLIC ${PROJECT_SOURCE_DIR})

set(earstage_gateway_list "")
set(earstage_gateway_objects "")
foreach(module IN LISTS EARSTAGE_MODULES)
  add_library(${module}_testhost OBJECT modules/${module}.cpp)
  target_link_libraries(${module}_testhost PRIVATE earstage_testhost earstage_kernels)
  target_compile_definitions(${module}_testhost PRIVATE
    mexFunction=earstage_gateway_${module})
  string(APPEND earstage_gateway_list "EARSTAGE_GATEWAY(${module})\n")
  list(APPEND earstage_gateway_objects $<TARGET_OBJECTS:${module}_testhost>)
endforeach()
set(earstage_generated ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${earstage_generated}/gateway_list.inc
     CONTENT "${earstage_gateway_list}")

file(GLOB earstage_kernel_tests CONFIGURE_DEPENDS kernels/*_test.cpp)
add_executable(kernel_tests ${earstage_kernel_tests})
target_link_libraries(kernel_tests PRIVATE earstage_kernels GTest::gtest_main)
gtest_discover_tests(kernel_tests TEST_PREFIX "kernel." DISCOVERY_TIMEOUT 60)

file(GLOB earstage_gateway_tests CONFIGURE_DEPENDS modules/*_test.cpp tests/*_test.cpp)
add_executable(gateway_tests ${earstage_gateway_tests} tests/gateways.cpp tests/caselog.cpp
               ${earstage_gateway_objects})
target_include_directories(gateway_tests PRIVATE ${earstage_generated})
target_link_libraries(gateway_tests PRIVATE earstage_testhost earstage_kernels
                      GTest::gtest_main)
gtest_discover_tests(gateway_tests TEST_PREFIX "gateway." DISCOVERY_TIMEOUT 60)

# The buffer host (the Python extension's host) on its own.
add_executable(bufferhost_tests hostapi/bufferhost_test.cpp hostapi/bufferhost.cpp)
target_include_directories(bufferhost_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bufferhost_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(bufferhost_tests TEST_PREFIX "bufferhost." DISCOVERY_TIMEOUT 60)

# Octave tests: every tests/octave/test_*.m is one CTest test, run in a fresh
# octave-cli with the built modules and the test helpers on the path: once as
# octave.NAME against the MEX build and, when it is built, once more as
# octave-native.NAME against the native build.
if(EARSTAGE_OCTAVE)
  find_program(EARSTAGE_OCTAVE_CLI octave-cli REQUIRED)
  set(earstage_octave_builds "octave=${EARSTAGE_OCTAVE_DIR}")
  if(EARSTAGE_OCTAVE_NATIVE)
    list(APPEND earstage_octave_builds "octave-native=${EARSTAGE_OCTAVE_NATIVE_DIR}")
  endif()
  file(GLOB earstage_octave_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/octave/test_*.m)
  foreach(script IN LISTS earstage_octave_tests)
    get_filename_component(name ${script} NAME_WE)
    foreach(build IN LISTS earstage_octave_builds)
      string(REGEX REPLACE "=.*" "" prefix "${build}")
      string(REGEX REPLACE "^[^=]*=" "" module_dir "${build}")
      add_test(NAME ${prefix}.${name}
               COMMAND ${EARSTAGE_OCTAVE_CLI} --no-init-file --no-window-system --quiet
                       --eval "addpath('${module_dir}'); addpath('${PROJECT_SOURCE_DIR}/tests/octave'); ${name}; disp('octave test completed')")
      # Octave's exit status is unreliable after its harmless shutdown message;
      # the marker prints only when the script ran to its end.
      set_tests_properties(${prefix}.${name} PROPERTIES
        PASS_REGULAR_EXPRESSION "octave test completed")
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
    add_test(NAME octave-native.private_host
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE_DIR=${EARSTAGE_OCTAVE_NATIVE_DIR}
                     "-DMODULES=${EARSTAGE_MODULES}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/octave_native_symbols.cmake)
  endif()
endif()
