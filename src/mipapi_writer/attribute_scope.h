// A generator attribute changed for the time of a nested emission (the label in force, the
// loop ranges, the loop depth): the value to come back to is kept and put back on every way
// out of the scope, a failure included, so that an error inside a loop body leaves no loop
// of the script behind in the attributes that later statements read.
#pragma once

#include <utility>

namespace zolmo::mipapi {

template <class T>
class AttributeScope {
 public:
  // Comes back to the attribute's present value.
  explicit AttributeScope(T& attribute) : attribute_(attribute), kept_(attribute) {}
  // Comes back to `kept`, which may differ from the present value (an absent attribute that
  // is to come back as an empty one).
  AttributeScope(T& attribute, T kept) : attribute_(attribute), kept_(std::move(kept)) {}
  ~AttributeScope() { attribute_ = std::move(kept_); }
  AttributeScope(const AttributeScope&) = delete;
  AttributeScope& operator=(const AttributeScope&) = delete;

  const T& kept() const noexcept { return kept_; }

 private:
  T& attribute_;
  T kept_;
};

}  // namespace zolmo::mipapi
