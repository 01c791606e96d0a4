// The seven methods: how each asks for a first model and how it repairs a model that the
// compiler rejected.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "genai/reply_blocks.h"
#include "genai/strategy.h"
#include "host/errors.h"

namespace zolmo::genai {

namespace {

using Role = ChatMessage::Role;

ChatMessage assistant(const std::string& text) { return {Role::ASSISTANT, text, {}}; }
ChatMessage user(std::string text) { return {Role::USER, std::move(text), {}}; }

// One request and one reply per round, the failed model shown again for repair: the
// baseline the other methods improve on.
class Standard : public Strategy {
 public:
  std::string_view guidance() const override {
    return "read the problem, then write the model and its data directly.";
  }
  Attempt first_attempt(Run& run) override {
    return run.ask_for_attempt({run.system_message(guidance()), run.request_message()}, "Asking for a model");
  }
  Attempt repair(Run& run, const Attempt& failed, const std::string& message) override {
    return run.ask_for_attempt({run.system_message(guidance()), run.request_message(), Run::repair_message(failed, message)},
                               "Asking for a corrected model");
  }
};

// Reasoning written out before the code: sets, data, variables, objective, constraints,
// then a check of each construct against the grammar.
class ChainOfThought : public Strategy {
 public:
  std::string_view guidance() const override {
    return "think step by step before you write any code, and write the steps out. 1. Name the sets and index "
           "ranges. 2. List every given number as a parameter with its index sets. 3. Choose the decision "
           "variables with their types and bounds. 4. State the objective. 5. State each constraint in words, then "
           "as a formula. 6. Check every construct you plan to use against the grammar document and replace any "
           "that it does not describe. Only then write the model and data.";
  }
  Attempt first_attempt(Run& run) override {
    return run.ask_for_attempt({run.system_message(guidance()), run.request_message()}, "Reasoning step by step");
  }
  Attempt repair(Run& run, const Attempt& failed, const std::string& message) override {
    return run.ask_for_attempt(
        {run.system_message(guidance()), run.request_message(),
         Run::repair_message(failed, message,
                             "First reason step by step: which construct does the message point at, why does the "
                             "grammar document not accept it, and which accepted construct says the same?")},
        "Reasoning about the compiler's message");
  }
};

// The compiler's line number says how far a model got; a model that compiles beats all.
long long score(const std::optional<std::string>& error) {
  if (!error) return std::numeric_limits<long long>::max();
  std::size_t at = error->find("(Line ");
  return at == std::string::npos ? 0 : std::atoll(error->c_str() + at + 6);
}

// Several branches per round, each compiled and scored; the best one goes on.
class TreeOfThoughts : public Strategy {
 public:
  std::string_view guidance() const override {
    return "follow the approach that the request names, and keep the model as simple as the problem allows.";
  }
  Attempt first_attempt(Run& run) override {
    static constexpr std::array<std::string_view, 3> kApproaches = {
        "Approach: index everything by named ranges of integers and write sums over them.",
        "Approach: index everything by sets of names (strings) read from the data.",
        "Approach: the most compact formulation, with as few variables and constraints as the problem allows."};
    std::vector<Attempt> branches;
    for (std::string_view approach : kApproaches) {
      branches.push_back(run.ask_for_attempt({run.system_message(guidance()), run.request_message(approach)},
                                             "Exploring branch " + std::to_string(branches.size() + 1) + " of 3"));
      if (!run.compile_error(branches.back())) break;
    }
    return best(run, branches);
  }
  Attempt repair(Run& run, const Attempt& failed, const std::string& message) override {
    static constexpr std::array<std::string_view, 2> kFixes = {
        "Make the smallest change that removes the fault the message names.",
        "Rewrite the construct the message points at in a different form that the grammar document describes."};
    std::vector<Attempt> branches;
    for (std::string_view fix : kFixes) {
      branches.push_back(
          run.ask_for_attempt({run.system_message(guidance()), run.request_message(), Run::repair_message(failed, message, fix)},
                              "Exploring repair " + std::to_string(branches.size() + 1) + " of 2"));
      if (!run.compile_error(branches.back())) break;
    }
    return best(run, branches);
  }

 private:
  static Attempt best(Run& run, std::vector<Attempt>& branches) {
    std::vector<long long> scores;
    for (const Attempt& branch : branches) scores.push_back(score(run.compile_error(branch)));
    std::size_t chosen = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    run.progress("Keeping branch " + std::to_string(chosen + 1) + " of " + std::to_string(branches.size()) + ".");
    return std::move(branches[chosen]);
  }
};

// Data first: the given numbers are fixed as declarations and data, then the model is
// written around them, so that names and shapes agree from the start.
class Zavo : public Strategy {
 public:
  std::string_view guidance() const override {
    return "work data first: fix every given number as a declared parameter or set with its data before the "
           "decision variables, objective and constraints are written around those declarations.";
  }
  Attempt first_attempt(Run& run) override {
    data_step_ = run.ask(
        {run.system_message(guidance()),
         run.request_message("Step 1 of 2: write only the declarations of the sets and parameters that hold the "
                             "problem's given numbers (external ones with `= ...;`) in a ```zolmo block, and their "
                             "values in a ```zolmo-data block. No variables, objective or constraints yet.")},
        "Fixing the data").text;
    Attempt attempt = run.ask_for_attempt(continued(run, "Step 2 of 2: write the complete model. Keep these "
                                                         "declarations and this data as they are; add the decision "
                                                         "variables, the objective and the constraints."),
                                          "Writing the model around the data");
    if (attempt.data.empty()) attempt.data = split_reply(data_step_).data.value_or("");
    return attempt;
  }
  Attempt repair(Run& run, const Attempt& failed, const std::string& message) override {
    std::vector<ChatMessage> conversation = continued(run, "Step 2 of 2: write the complete model.");
    conversation.push_back(Run::repair_message(failed, message));
    return run.ask_for_attempt(conversation, "Asking for a corrected model");
  }

 private:
  std::vector<ChatMessage> continued(const Run& run, const std::string& next) const {
    return {run.system_message(guidance()), run.request_message(), assistant(data_step_), user(next)};
  }
  std::string data_step_;
};

// Three roles in turn: an analyst formulates, a programmer writes Zolmo, a reviewer checks
// the program against the formulation and corrects it; the programmer answers the compiler.
class ChainOfExperts : public Strategy {
 public:
  std::string_view guidance() const override {
    return "work as a team of experts: an analyst who formulates the problem mathematically, a programmer who "
           "writes it in Zolmo, and a reviewer who checks the program against the formulation and the grammar.";
  }
  Attempt first_attempt(Run& run) override {
    formulation_ = run.ask({run.system_message("you are the analyst: write the mathematical formulation (sets, "
                                               "parameters with their values, variables, objective, constraints) "
                                               "in words and formulas. Write no Zolmo code and no code blocks."),
                            run.request_message()},
                           "Analyst: formulating the problem").text;
    Attempt draft = run.ask_for_attempt(programmer(run), "Programmer: writing the model");
    Attempt reviewed = run.ask_for_attempt(
        {run.system_message("you are the reviewer: check that the model implements the formulation and uses only "
                            "constructs of the grammar document. If it does, answer APPROVED and nothing else; "
                            "otherwise answer with the corrected model and data."),
         run.request_message("Formulation:\n" + formulation_ + "\n\nModel to review:\n" + draft.reply)},
        "Reviewer: checking the model");
    return reviewed.model ? reviewed : draft;
  }
  Attempt repair(Run& run, const Attempt& failed, const std::string& message) override {
    std::vector<ChatMessage> conversation = programmer(run);
    conversation.push_back(Run::repair_message(failed, message));
    return run.ask_for_attempt(conversation, "Programmer: answering the compiler");
  }

 private:
  std::vector<ChatMessage> programmer(const Run& run) const {
    return {run.system_message("you are the programmer: write the analyst's formulation in Zolmo, exactly."),
            run.request_message("The analyst's formulation:\n" + formulation_)};
  }
  std::string formulation_;
};

// After each failure the model first reflects on why in a few sentences; the reflections
// stay with it for every later round.
class Reflexion : public Strategy {
 public:
  std::string_view guidance() const override {
    return "learn from earlier failures: read the lessons you noted, and do not repeat a mistake that one of them "
           "names.";
  }
  Attempt first_attempt(Run& run) override {
    return run.ask_for_attempt({run.system_message(guidance()), run.request_message()}, "Asking for a model");
  }
  Attempt repair(Run& run, const Attempt& failed, const std::string& message) override {
    std::string reflection =
        run.ask({run.system_message(guidance()), run.request_message(),
                 user(Run::repair_message(failed, message).text +
                      "\n\nDo not write the model yet. In at most five sentences, say why this attempt failed and "
                      "what you will do differently.")},
                "Reflecting on the failure")
            .text;
    lessons_ += "- " + reflection + "\n";
    return run.ask_for_attempt({run.system_message(guidance()), run.request_message("Lessons from earlier attempts:\n" + lessons_),
                                Run::repair_message(failed, message)},
                               "Asking for a model that heeds the lessons");
  }

 private:
  std::string lessons_;
};

// A plan first (sets, data, variables, objective, constraints, each named), kept for the
// whole call; the model follows the plan, and repairs continue that one conversation.
class Vortiq : public Strategy {
 public:
  std::string_view guidance() const override {
    return "plan before you write: name every set, parameter, variable and constraint of the model first, then "
           "write the model so that it follows the plan name for name.";
  }
  Attempt first_attempt(Run& run) override {
    plan_ = run.ask({run.system_message(guidance()),
                     run.request_message("First write the plan only, as a list: the sets and ranges, the parameters "
                                         "with their index sets and where their values come from, the decision "
                                         "variables with types and bounds, the objective, and each constraint with "
                                         "a name and a formula. No code blocks yet.")},
                    "Planning the formulation")
                .text;
    last_reply_.clear();
    return run.ask_for_attempt(conversation(run), "Writing the model from the plan");
  }
  Attempt repair(Run& run, const Attempt& failed, const std::string& message) override {
    last_reply_ = failed.reply;
    last_repair_ = Run::repair_message(failed, message, "Keep to the plan unless the message shows that it is wrong.").text;
    return run.ask_for_attempt(conversation(run), "Correcting the model");
  }

 private:
  // The plan and only the latest attempt, so that the conversation stays short.
  std::vector<ChatMessage> conversation(const Run& run) const {
    std::vector<ChatMessage> messages = {run.system_message(guidance()), run.request_message(), assistant(plan_),
                                         user("Now write the model and its data from this plan.")};
    if (!last_reply_.empty()) {
      messages.push_back(assistant(last_reply_));
      messages.push_back(user(last_repair_));
    }
    return messages;
  }
  std::string plan_;
  std::string last_reply_;
  std::string last_repair_;
};

template <class S>
std::unique_ptr<Strategy> make() {
  return std::make_unique<S>();
}

const std::array<MethodModule, 7>& modules() {
  static const std::array<MethodModule, 7> kModules = {
      MethodModule(METHODS[0], make<Vortiq>),         MethodModule(METHODS[1], make<Standard>),
      MethodModule(METHODS[2], make<ChainOfThought>), MethodModule(METHODS[3], make<TreeOfThoughts>),
      MethodModule(METHODS[4], make<Zavo>),           MethodModule(METHODS[5], make<ChainOfExperts>),
      MethodModule(METHODS[6], make<Reflexion>)};
  return kModules;
}

}  // namespace

const MethodModule& import_module(std::string_view dotted_name) {
  for (const MethodModule& module : modules()) {
    if (module.name() == dotted_name) return module;
  }
  throw host::ModuleNotFoundError("No module named '" + std::string(dotted_name) + "'");
}

}  // namespace zolmo::genai
