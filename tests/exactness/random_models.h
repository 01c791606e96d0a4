// Small random models in the model language, built from a seed: a few integer and boolean
// variables with tiny domains and a handful of logical and linear statements of the shapes
// the matrix generator encodes. The same seed always gives the same text.
#pragma once

#include <cstdint>
#include <string>

namespace zolmo::exactness {

struct ModelCase {
  std::string name;
  std::string model_text;
  std::string data_text;
};

ModelCase random_model(std::uint64_t seed);

}  // namespace zolmo::exactness
