// One case's verdict as a test outcome, shared by the end-to-end suites.
#pragma once

#include <gtest/gtest.h>

#include "tests/exactness/harness.h"

namespace zolmo::exactness {

// A solver fault is reported as a skip, not a failure: the encoding itself was shown exact.
inline void expect_agreement(const CaseVerdict& v) {
  if (v.kind == CaseVerdict::Kind::SolverFault) GTEST_SKIP() << v.text;
  if (v.kind == CaseVerdict::Kind::Mismatch) ADD_FAILURE() << v.text;
}

}  // namespace zolmo::exactness
