// kernel_benchmarks [--large] [Google Benchmark flags]
#include <cstring>

#include "bench/kernels/bench.h"

namespace earstage::bench {
namespace {

// main() must set this before it runs the suites: grid() reads it while benchmarks are being
// registered, so a later change would add no 441000-sample shapes.
bool large_sizes = false;

// The list is a local static because Suite objects in other source files push into it during
// static initialization, whose order across files is unspecified; it is constructed at the first
// call, whichever file comes first.
std::vector<void (*)()>& suites() {
  static std::vector<void (*)()> list;
  return list;
}

}  // namespace

Suite::Suite(void (*fn)()) { suites().push_back(fn); }

std::vector<Shape> grid() {
  std::vector<Shape> shapes;
  std::vector<int> lengths = {44100};
  if (large_sizes) lengths.push_back(441000);
  for (int samples : lengths) {
    for (int channels : {1, 8, 64, 256}) shapes.push_back({samples, channels});
  }
  return shapes;
}

void add(const std::string& name,
         std::function<void(benchmark::State&, Shape)> body) {
  for (const Shape shape : grid()) {
    const std::string full = name + "/" + std::to_string(shape.channels) +
                             "ch/" + std::to_string(shape.samples);
    // The lambda copies body and shape because it runs from RunSpecifiedBenchmarks(), long after
    // this loop and the caller's function object are gone.
    benchmark::RegisterBenchmark(full.c_str(), [body,
                                                shape](benchmark::State& s) {
      body(s, shape);
    })->Unit(benchmark::kMillisecond);
  }
}

void add_forms(const std::string& name,
               std::function<void(benchmark::State&, Shape, Form)> body,
               std::vector<Form> forms) {
  // Indexed by the form's integer value, so the labels must stay in the order of Form's
  // enumerators.
  const char* labels[] = {"reference", "baseline", "avx2"};
  for (const Form form : forms) {
    if (!form_available(form)) continue;
    add(name + "/" + labels[static_cast<int>(form)],
        [body, form](benchmark::State& s, Shape shape) {
          body(s, shape, form);
        });
  }
}

void per_element(benchmark::State& state, Shape shape) {
  state.counters["ns/elem"] =
      benchmark::Counter(static_cast<double>(shape.elements()),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

}  // namespace earstage::bench

int main(int argc, char** argv) {
  // Compacts argv in place from index 1, keeping the program name; kept never passes i, so no
  // unread argument is overwritten. Left in, --large would be reported as unrecognized and end the
  // run with 1.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      earstage::bench::large_sizes = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  for (auto fn : earstage::bench::suites()) fn();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
