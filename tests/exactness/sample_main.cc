// A large random sample of data models through both back ends, counted by outcome class:
//   exactness_sample [--models N] [--first-seed S] [--details FILE]
// Each model is solved by both generators' scripts and by enumeration (as the agreement
// test does for a few seeds); the counts say how many models each class holds, and
// --details writes every model outside the right classes with what went wrong.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/exactness/harness.h"
#include "tests/exactness/random_models.h"

namespace zolmo::exactness {
namespace {

constexpr std::size_t kModelsPerCheck = 200;  // bounds the memory of one round of checks
const std::vector<Backend> kBackends = {Backend::Matrix, Backend::SolverApi};

struct Options {
  std::uint64_t models = 3000;
  std::uint64_t first_seed = 1;
  std::string details;
};

[[noreturn]] void usage() {
  std::cerr << "usage: exactness_sample [--models N] [--first-seed S] [--details FILE]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int k = 1; k < argc; ++k) {
    const std::string flag = argv[k];
    if (k + 1 >= argc) usage();
    const std::string value = argv[++k];
    try {
      if (flag == "--models") {
        options.models = std::stoull(value);
      } else if (flag == "--first-seed") {
        options.first_seed = std::stoull(value);
      } else if (flag == "--details") {
        options.details = value;
      } else {
        usage();
      }
    } catch (const std::logic_error&) {
      usage();
    }
  }
  return options;
}

// The classes of one model: one for the model as a whole when both back ends are right,
// else one per back end that is not.
std::vector<std::string> classes_of(const CaseVerdict& verdict) {
  if (verdict.outcomes.empty()) return {"not judged (the front end refuses it or the checker cannot search it)"};
  bool all_right = true, all_refused = true;
  for (Outcome o : verdict.outcomes) {
    all_right = all_right && o == Outcome::Right;
    all_refused = all_refused && o == Outcome::RefusedFault;
  }
  if (all_right) return {"both right"};
  if (all_refused) return {"both refuse a read outside the data on its line"};
  std::vector<std::string> classes;
  for (std::size_t b = 0; b < verdict.outcomes.size(); ++b) {
    const Outcome o = verdict.outcomes[b];
    if (o == Outcome::Right || o == Outcome::RefusedFault) continue;
    classes.push_back(std::string(backend_name(kBackends[b])) + ": " + outcome_name(o));
  }
  return classes;
}

int run(const Options& options) {
  std::map<std::string, std::uint64_t> counts;
  std::ofstream details;
  if (!options.details.empty()) {
    details.open(options.details);
    if (!details) {
      std::cerr << "exactness_sample: cannot write " << options.details << "\n";
      return 2;
    }
  }
  const std::uint64_t end = options.first_seed + options.models;
  for (std::uint64_t first = options.first_seed; first < end; first += kModelsPerCheck) {
    std::vector<ModelCase> cases;
    for (std::uint64_t seed = first; seed < end && seed < first + kModelsPerCheck; ++seed)
      cases.push_back(random_data_model(seed));
    const std::vector<CaseVerdict> verdicts = check_cases(cases, kBackends);
    for (std::size_t k = 0; k < verdicts.size(); ++k) {
      const std::vector<std::string> classes = classes_of(verdicts[k]);
      for (const std::string& c : classes) ++counts[c];
      if (details.is_open() && classes.front().rfind("both ", 0) != 0) {
        details << "=== " << cases[k].name << ": ";
        for (std::size_t c = 0; c < classes.size(); ++c) details << (c ? "; " : "") << classes[c];
        details << "\n" << verdicts[k].text << "\n";
      }
    }
    std::cerr << "exactness_sample: " << (first - options.first_seed + cases.size()) << " of " << options.models
              << " models checked\n";
  }
  std::cout << options.models << " random data models, seeds " << options.first_seed << " to " << end - 1 << "\n";
  for (const auto& [name, count] : counts) std::cout << "  " << count << "\t" << name << "\n";
  return 0;
}

}  // namespace
}  // namespace zolmo::exactness

int main(int argc, char** argv) { return zolmo::exactness::run(zolmo::exactness::parse(argc, argv)); }
