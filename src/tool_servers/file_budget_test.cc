/*
 * Reserves real files of known sizes against small budgets and compares the refusal messages
 * whole. Shares are kept in named objects, because a share's destruction is what gives its bytes
 * back.
 */
#include "tool_servers/file_budget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "host/errors.h"
#include "host/files.h"

namespace zolmo::tool_servers {
namespace {

// Files of 600 and 300 bytes against a budget of 1000: each fits alone, the larger twice
// does not, and a share given back makes room again.
TEST(FileBudget, CallsWhoseFilesDoNotFitBesideTheOthersAreRefused) {
  host::TemporaryDirectory folder;
  const std::string large = folder.path() + "/large.dat";
  const std::string small = folder.path() + "/small.mod";
  std::ofstream(large) << std::string(600, 'x');
  std::ofstream(small) << std::string(300, 'x');
  FileBudget budget(1000);

  // Holds 300 + 600 + 0 bytes, the missing file counting nothing, so 100 of the 1000 are left. The
  // optional allows the share to be dropped before the test ends.
  std::optional<FileBudget::Share> first(budget.reserve({small, large, folder.path() + "/missing.mod"}));
  try {
    budget.reserve({large});
    ADD_FAILURE() << "the budget was overdrawn";
  } catch (const host::MemoryError& e) {
    EXPECT_EQ(e.text(),
              "The files of this call take 600 bytes, and calls under way hold 900 bytes: more than the 1000 bytes of "
              "memory this server gives the files of its calls at once; try again when one has answered");
  }
  first.reset();
  FileBudget::Share second = budget.reserve({large});
  // Fits only because the reset returned 900 bytes: 600 and 300 are now held together.
  FileBudget::Share third = budget.reserve({small});
  try {
    // Nothing is held in this new budget, so the message neither mentions other calls nor advises
    // trying again.
    FileBudget(500).reserve({large});
    ADD_FAILURE() << "a call larger than the whole budget was taken";
  } catch (const host::MemoryError& e) {
    EXPECT_EQ(e.text(), "The files of this call take 600 bytes: more than the 500 bytes of memory this server gives "
                        "the files of its calls at once");
  }
}

}  // namespace
}  // namespace zolmo::tool_servers
