// The solve path runs each script with its literals loaded from files: the examples, the
// corpus and a sample of the random models must solve to the very same results records as
// the scripts themselves, every literal that can be offloaded offloaded, both from the
// script's text and with the generator's lists handed over as values.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "runner/literal_offload.h"
#include "host/files.h"
#include "host/text.h"
#include "support/fault_report.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/harness.h"
#include "tests/exactness/random_models.h"

namespace zolmo::exactness {
namespace {

namespace fs = std::filesystem;
using host::Value;

constexpr std::size_t kRandomSample = 60;
constexpr std::size_t kRandomStride = 5;

// The record without the solver's wall time, the one entry that differs between two runs.
Value without_solver_time(const Value& record) {
  if (!record.is_dict() || !record.get("stats").is_dict()) return record;
  Value copy = record.as_dict().copy();
  Value stats = record.at("stats").as_dict().copy();
  stats.as_dict().erase(Value("time"));
  copy.as_dict().set(Value("stats"), stats);
  return copy;
}

// The runner's script as the runner makes it, the generator handing its long lists over as
// values, every list taken.
std::string offloaded_as_generated(const ModelCase& c, std::optional<std::string_view> data, const fs::path& dir) {
  runner::LiteralOffloader offloader(dir, 0);
  frontend::OPLCompiler().write_script(
      c.model_text, data, "scipy", {}, [&offloader](std::string_view piece) { offloader.add(piece); },
      &offloader.lists());
  return offloader.finish().text;
}

void expect_same_records(const std::vector<ModelCase>& cases) {
  std::vector<std::string> names, scripts, offloaded, generated;
  host::TemporaryDirectory files;
  for (const ModelCase& c : cases) {
    const std::optional<std::string_view> data =
        c.data_text.empty() ? std::nullopt : std::optional<std::string_view>(c.data_text);
    std::string script;
    try {
      script = frontend::OPLCompiler().compile_model(c.model_text, data, "scipy").code;
    } catch (const SemanticError&) {
      continue;  // a model at fault has no script (the corpus test checks its refusal)
    }
    names.push_back(c.name);
    scripts.push_back(std::move(script));
    const fs::path dir = fs::path(files.path()) / std::to_string(scripts.size());
    fs::create_directory(dir);
    offloaded.push_back(runner::offload_literals(scripts.back(), dir, 0));
    EXPECT_NE(offloaded.back(), scripts.back()) << c.name << ": nothing was offloaded";
    const fs::path lists_dir = dir / "lists";
    fs::create_directory(lists_dir);
    generated.push_back(offloaded_as_generated(c, data, lists_dir));
  }
  const std::vector<Value> expected = solve_in_one_run(scripts);
  const std::vector<Value> actual = solve_in_one_run(offloaded);
  const std::vector<Value> from_lists = solve_in_one_run(generated);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(host::repr(without_solver_time(actual[i])), host::repr(without_solver_time(expected[i]))) << names[i];
    EXPECT_EQ(host::repr(without_solver_time(from_lists[i])), host::repr(without_solver_time(expected[i])))
        << names[i] << ", lists handed over as values";
  }
}

TEST(OffloadIdentity, Examples) { expect_same_records(corpus_cases(ZOLMO_SOURCE_DIR "/examples")); }

TEST(OffloadIdentity, CorpusModels) { expect_same_records(corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/models")); }

TEST(OffloadIdentity, RandomModels) {
  std::vector<ModelCase> sample;
  for (std::size_t k = 0; k < kRandomSample; ++k) sample.push_back(random_model(1 + k * kRandomStride));
  expect_same_records(sample);
}

}  // namespace
}  // namespace zolmo::exactness
