# The kernel benchmarks (Google Benchmark): build/benchmarks/kernel_benchmarks.
# Off in the normal build; tools/bench.sh turns them on in a build of its own.
find_package(benchmark REQUIRED)
file(GLOB earstage_benchmark_sources CONFIGURE_DEPENDS benchmarks/*.cpp)
add_executable(kernel_benchmarks ${earstage_benchmark_sources})
target_link_libraries(kernel_benchmarks PRIVATE earstage_kernels benchmark::benchmark)
set_target_properties(kernel_benchmarks PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
