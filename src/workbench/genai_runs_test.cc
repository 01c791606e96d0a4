// The echo of a request in its output session, for every form a prompt input takes.
#include <gtest/gtest.h>

#include "host/text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {
namespace {

using host::Value;

TEST(FormatPromptForOutput, EchoesTheTextAndEveryAttachedPathWhole) {
  const std::pair<Value, const char*> cases[] = {
      {Value("  Plan a diet.\n"), "\nPrompt:\nPlan a diet.\n\n"},
      {Value(""), "\nPrompt:\n\n\n"},  // plain text: always the empty line after it
      {Value::dict({{"text", " Plan a diet. "}}), "\nPrompt:\nPlan a diet.\n\n"},
      {Value::dict({{"text", " \t"}, {"images", Value::list()}}), "\nPrompt:\n\n"},
      {Value::dict({{"text", ""}, {"images", Value::list({Value::dict({{"path", "/home/u/a.png"}})})}}),
       "\nPrompt:\nAttachments:\n- /home/u/a.png\n\n"},
      // Records and plain paths mixed, in list order; empty paths and records without one
      // are skipped, but the heading stays.
      {Value::dict({{"text", "See these."},
                    {"images", Value::list({Value::dict({{"path", " b.png "}}), " /tmp/c.jpg", Value::dict(),
                                            Value::dict({{"path", "  "}})})}}),
       "\nPrompt:\nSee these.\nAttachments:\n- b.png\n- /tmp/c.jpg\n\n"},
      {Value::dict({{"text", "x"}, {"images", Value::list({Value::dict({{"path", ""}})})}}),
       "\nPrompt:\nx\nAttachments:\n\n"},
      {Value::dict({{"text", Value()}, {"images", Value()}}), "\nPrompt:\nNone\n\n"},
  };
  for (const auto& [input, echo] : cases) {
    EXPECT_EQ(VIVARA::_format_prompt_for_output("Prompt", input), echo) << host::repr(input);
  }
  EXPECT_EQ(VIVARA::_format_prompt_for_output("Question", Value("Why?")), "\nQuestion:\nWhy?\n\n");
}

}  // namespace
}  // namespace zolmo::workbench
