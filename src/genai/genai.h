// The generative package: models written by large language models in the Zolmo language,
// checked by our own compiler. Its root offers the default method's two calls and the
// asynchronous generator; the methods themselves are in method_module.h, the providers and
// their model lists in providers.h.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "genai/method_module.h"
#include "genai/prompt_input.h"
#include "genai/providers.h"
#include "host/value.h"

namespace zolmo::genai {

// generative_solve of the default method ("Vortiq").
host::Value generative_solve(const PromptInput& prompt, const std::string& model_path, const std::string& data_path,
                             const GenerateOptions& options = {});

// generative_feedback of the default method.
host::Value generative_feedback(const PromptInput& prompt, const std::optional<std::string>& model_path,
                                const std::optional<std::string>& data_path, const FeedbackOptions& options = {});

// generative_solve on a thread of its own: the same files, result and errors, delivered by
// the future (which holds the call's only copy of the result, so it may be read on any thread).
std::future<host::Value> generative_solve_async(PromptInput prompt, std::string model_path, std::string data_path,
                                                GenerateOptions options);

}  // namespace zolmo::genai
