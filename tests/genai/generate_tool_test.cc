// The generate tool checks where the agent's files would land when the call starts, and
// again when they are written: a provider may take minutes, and a folder on the way may be
// replaced by a link out of the client's roots meanwhile.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_provider.h"
#include "host/errors.h"
#include "host/files.h"
#include "tool_servers/assist_tools.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;

TEST(GenerateTool, AFolderTurnedIntoALinkOutWhileTheProviderAnswersIsRefused) {
  FakeProvider fake(host::Value::dict(
      {{"openai", host::Value::dict({{"chat", host::Value::list({text_reply(model_reply(kGoodModel, kGoodData))})}})}}));
  ScopedEnvironment env(fake.environment());
  host::TemporaryDirectory temporary;
  const fs::path work = fs::path(temporary.path()) / "work";
  const fs::path outside = fs::path(temporary.path()) / "outside";
  fs::create_directories(work / "sub");
  fs::create_directories(outside);
  // The swap happens as the first round begins: after the check at the start, before any
  // reply is read.
  bool swapped = false;
  mcp::CallContext call;
  call.roots = [&] { return std::optional<std::vector<std::string>>({"file://" + work.string()}); };
  call.progress = [&](const std::string&) {
    if (swapped) return;
    swapped = true;
    fs::rename(work / "sub", work / "sub_real");
    fs::create_directory_symlink(outside, work / "sub");
  };
  try {
    _assist_tools::generate_tool("Buy 2.", (work / "sub/t.mod").string(), (work / "sub/t.dat").string(), std::nullopt,
                                 "openai", 1, call);
    ADD_FAILURE() << "the files were written through the link";
  } catch (const host::OSError& e) {
    EXPECT_NE(e.text().find("outside the client's roots"), std::string::npos) << e.text();
  }
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fake.requests().empty()) << "the provider was asked: the refusal came when the files were written";
}

}  // namespace
}  // namespace zolmo::testing
