# The kernel benchmarks (Google Benchmark): bench/kernel_benchmarks in the build.
# Off in the normal build; bench/bench.sh turns them on in a build of its own.
find_package(benchmark REQUIRED)
earstage_lane_sources(earstage_benchmark_sources bench)
# bench_host.cpp is a program of its own, which bench_host.sh builds.
list(FILTER earstage_benchmark_sources EXCLUDE REGEX "/bench_host\\.cpp$")
add_executable(kernel_benchmarks ${earstage_benchmark_sources})
target_link_libraries(kernel_benchmarks PRIVATE earstage_kernels benchmark::benchmark)
if(EARSTAGE_AVX2)
  target_compile_definitions(kernel_benchmarks PRIVATE EARSTAGE_HAVE_AVX2)
endif()
target_compile_options(kernel_benchmarks PRIVATE -Wno-psabi)
set_target_properties(kernel_benchmarks PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
