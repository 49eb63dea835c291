# The gateway fuzzer (libFuzzer, clang only), built into a sanitized build.
# Every module's fuzz test runs it for EARSTAGE_FUZZ_SECONDS on that module,
# starting from the corpus in tests/fuzz/corpus/<module>; what it finds new
# goes to fuzz/corpus/<module> in the build tree, a crash to fuzz/artifacts.
# The engine's fuzzers of the documents it reads back run alike:
# fuzz.engine_chain (chain_fuzzer, the chain's text) and fuzz.engine_result
# (result_fuzzer, result folders for the readers, as a corpus's result and
# folder with source.json and corpus.json, and for resume), from
# tests/fuzz/corpus/engine_chain and engine_result.
# tools/fuzz.sh runs the same fuzzers for as long as asked.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "EARSTAGE_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()
if(NOT EARSTAGE_TESTS)
  message(FATAL_ERROR "EARSTAGE_FUZZ needs EARSTAGE_TESTS (the fuzzer drives the test host)")
endif()
set(EARSTAGE_FUZZ_SECONDS 4 CACHE STRING "How long each module's fuzz test runs")

add_executable(gateway_fuzzer tests/fuzz/gateway_fuzzer.cpp tests/support/gateways.cpp tests/support/caselog.cpp
               ${earstage_gateway_objects})
target_include_directories(gateway_fuzzer PRIVATE ${earstage_generated})
target_compile_options(gateway_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_options(gateway_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_libraries(gateway_fuzzer PRIVATE earstage_testhost earstage_kernels)

set(earstage_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
file(MAKE_DIRECTORY ${earstage_fuzz_dir}/artifacts)
foreach(module IN LISTS EARSTAGE_MODULES)
  # New inputs go into the first directory: the build's, never the sources'.
  set(corpora ${earstage_fuzz_dir}/corpus/${module})
  file(MAKE_DIRECTORY ${corpora})
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${module})
    list(APPEND corpora ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${module})
  endif()
  add_test(NAME fuzz.${module}
           COMMAND gateway_fuzzer -max_total_time=${EARSTAGE_FUZZ_SECONDS}
                   -print_final_stats=1 -artifact_prefix=${earstage_fuzz_dir}/artifacts/
                   ${corpora})
  set_tests_properties(fuzz.${module} PROPERTIES
    ENVIRONMENT "EARSTAGE_FUZZ_MODULE=${module}" TIMEOUT 120)
endforeach()

foreach(name IN ITEMS chain result)
  add_executable(${name}_fuzzer tests/fuzz/${name}_fuzzer.cpp)
  target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name}_fuzzer PRIVATE earstage_engine)
  set(corpora ${earstage_fuzz_dir}/corpus/engine_${name})
  file(MAKE_DIRECTORY ${corpora})
  list(APPEND corpora ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/engine_${name})
  add_test(NAME fuzz.engine_${name}
           COMMAND ${name}_fuzzer -max_total_time=${EARSTAGE_FUZZ_SECONDS}
                   -print_final_stats=1 -artifact_prefix=${earstage_fuzz_dir}/artifacts/
                   ${corpora})
  set_tests_properties(fuzz.engine_${name} PROPERTIES TIMEOUT 120)
endforeach()
