# The kernel benchmarks (Google Benchmark): bench/kernel_benchmarks in the build.
# Off in the normal build; bench/kernels/bench.sh turns them on in a build of its own.
find_package(benchmark REQUIRED)
# bench/kernels/ alone: the host benchmarks' programs (bench/hosts/) are built
# by their scripts.
earstage_lane_sources(earstage_benchmark_sources bench/kernels)
add_executable(kernel_benchmarks ${earstage_benchmark_sources})
target_link_libraries(kernel_benchmarks PRIVATE earstage_kernels benchmark::benchmark)
if(EARSTAGE_AVX2)
  target_compile_definitions(kernel_benchmarks PRIVATE EARSTAGE_HAVE_AVX2)
endif()
target_compile_options(kernel_benchmarks PRIVATE -Wno-psabi)
set_target_properties(kernel_benchmarks PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The candidates the pool was measured against (bench/kernels/threads_bench.cpp):
# the compiler's OpenMP and, where Debian's libtbb-dev is installed, oneTBB.
find_package(OpenMP COMPONENTS CXX)
if(OpenMP_CXX_FOUND)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/bench/kernels/threads_bench.cpp PROPERTIES
    COMPILE_OPTIONS "${OpenMP_CXX_FLAGS}")
  target_compile_definitions(kernel_benchmarks PRIVATE EARSTAGE_BENCH_OPENMP)
  target_link_libraries(kernel_benchmarks PRIVATE OpenMP::OpenMP_CXX)
endif()
find_package(TBB CONFIG QUIET)
if(TBB_FOUND)
  target_compile_definitions(kernel_benchmarks PRIVATE EARSTAGE_BENCH_TBB)
  target_link_libraries(kernel_benchmarks PRIVATE TBB::tbb)
endif()
