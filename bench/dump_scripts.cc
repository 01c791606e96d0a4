// Writes the scripts both generators make of every model of a fixed collection, so that
// two builds can be compared script by script (diff -r of their two OUTDIRs).
//
// usage: dump_scripts OUTDIR [RANDOM_MODELS]
//
// The collection: the examples, the exactness corpora, the end-to-end test models, small
// instances of the benchmark models (bench/gen_large.py writes them into OUTDIR/instances)
// and RANDOM_MODELS random models (default 300, the same seeds as the exactness harness).
// OUTDIR/<generator>/<collection>/<name>.py holds the script, or the error the compiler raised;
// <generator> is "matrix" or "solver-API".
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/harness.h"
#include "tests/exactness/random_models.h"

namespace {

namespace fs = std::filesystem;
using zolmo::exactness::Backend;
using zolmo::exactness::ModelCase;

constexpr const char* kBenchSizes[] = {"queens 12", "transport 9", "facility 7", "cfl 12", "rows 60"};

std::string script_of(const ModelCase& c, Backend generator) {
  const std::optional<std::string_view> data =
      c.data_text.empty() ? std::nullopt : std::optional<std::string_view>(c.data_text);
  try {
    // A fixed limit, not one fitted to the memory, so that a refusal reads the same on every run.
    zolmo::frontend::CompileOptions options;
    options.size_limit = zolmo::frontend::SizeLimit::given(zolmo::frontend::kUnknownMemorySizeLimit);
    return zolmo::frontend::OPLCompiler().compile_model(c.model_text, data, solver_key(generator), options).code;
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what() + "\n";
  }
}

void dump(const fs::path& out, const std::string& collection, const std::vector<ModelCase>& cases) {
  for (const Backend generator : {Backend::Matrix, Backend::SolverApi}) {
    const fs::path dir = out / backend_name(generator) / collection;
    fs::create_directories(dir);
    for (const ModelCase& c : cases) std::ofstream(dir / (c.name + ".py"), std::ios::binary) << script_of(c, generator);
  }
}

std::vector<ModelCase> bench_instances(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* instance : kBenchSizes) {
    const std::string command = "python3 " ZOLMO_SOURCE_DIR "/bench/gen_large.py " + std::string(instance) + " '" +
                                dir.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write the benchmark instances");
  }
  return zolmo::exactness::corpus_cases(dir.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: dump_scripts OUTDIR [RANDOM_MODELS]\n";
    return 2;
  }
  const fs::path out = argv[1];
  const std::size_t random_count = argc == 3 ? std::stoul(argv[2]) : 300;
  dump(out, "examples", zolmo::exactness::corpus_cases(ZOLMO_SOURCE_DIR "/examples"));
  dump(out, "corpus", zolmo::exactness::corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/models"));
  dump(out, "solver-api-corpus", zolmo::exactness::corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/solver_api_models"));
  dump(out, "cli", zolmo::exactness::corpus_cases(ZOLMO_SOURCE_DIR "/tests/cli/models"));
  dump(out, "bench", bench_instances(out / "instances"));
  std::vector<ModelCase> random;
  for (std::size_t seed = 1; seed <= random_count; ++seed) random.push_back(zolmo::exactness::random_model(seed));
  dump(out, "random", random);
  return 0;
}
