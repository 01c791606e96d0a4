// The generative-assistant tool server "Telvra MCP": an agent lists the language-model
// providers, a provider's models and the generative methods, has a model and its data
// written from a prompt, asks for feedback on an existing model, or gets in one call a
// generated, solved and explained model with a short Markdown report. The generative
// package and the front end do the work; each generative call runs on a worker thread of
// its own, and every failure reaches the agent as a tool error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "genai/method_module.h"
#include "host/value.h"
#include "mcp/fastmcp.h"
#include "tool_servers/constants.h"
#include "tool_servers/provider_options.h"
#include "tool_servers/solver_aliases.h"

namespace zolmo::_assist_tools {

using tool_servers::_solve_backend;
using tool_servers::DEFAULT_MODEL;
using tool_servers::DEFAULT_PROVIDER;
using tool_servers::DEFAULT_SOLVER;
using tool_servers::METHODS;

// "List supported LLM providers." The canonical names, in the package's order.
std::vector<std::string> list_providers();

// "List available models for a given provider." The provider's listing, only the names
// starting with `prefix` when one is given; ValueError for an unsupported provider, before
// anything is asked.
std::vector<std::string> list_models(const std::optional<std::string>& provider = std::string(DEFAULT_PROVIDER),
                                     const std::optional<std::string>& prefix = std::nullopt);

// The package's asynchronous generator, awaited on a worker thread: writes the model and
// data files and returns the generation's statistics record. Without a provider it asks
// DEFAULT_PROVIDER, without a model the provider's default model. Refuses, before anything
// is asked, an unsupported provider and an output path whose folder does not exist.
// Through a tool call, the package's lines of progress (each round's start and compile, each
// request) go to the client, and cancelling the call sends no further request to the provider.
// The files are written by `writer` when one is given.
host::Value _generate_with_best_available_backend(const std::string& prompt, const std::string& model_file,
                                                  const std::string& data_file, std::int64_t iterations = 5,
                                                  const std::optional<std::string>& llm_model = std::nullopt,
                                                  const std::optional<std::string>& provider = std::nullopt,
                                                  const mcp::CallContext& call = {},
                                                  const genai::FileWriter* writer = nullptr);

// The generate tool: the two paths the agent names are checked against where the client lets
// the server write (write_area.h) before the generation starts; OSError naming the path and
// why for one that leaves that area or would replace a file that is not a model or data text.
// The files are written only inside that area, however the folders on their way change while
// the provider is asked.
host::Value generate_tool(const std::string& prompt, const std::string& model_file, const std::string& data_file,
                          const std::optional<std::string>& llm_model = std::nullopt,
                          const std::optional<std::string>& provider = std::nullopt, std::int64_t iterations = 5,
                          const mcp::CallContext& call = {});

// "Get feedback on an existing model/data pair." The package's feedback record; the
// package chooses what the caller leaves out. Progress and cancellation as above. The two
// files hold their share of the server's file budget while they are read and sent; a file
// above 1 MiB is refused before it is read, as no provider's context holds it.
host::Value _ask_for_feedback(const std::string& prompt, const std::string& model_file, const std::string& data_file,
                              const std::optional<std::string>& llm_model = std::nullopt,
                              const std::optional<std::string>& provider = std::nullopt,
                              const mcp::CallContext& call = {});

// The insight tool: generates into a new folder "zolmo_mcp_..." of the temporary area (kept
// for the agent), solves, has the solution explained and returns {"model_path",
// "data_path", "stats", "results", "feedback", "markdown"}. A failed solve or explanation
// becomes {"error": ...} in its place; a failed generation ends the call. Each of the three
// steps reports its progress; cancelling the call stops the step under way and the rest.
// A call that fails or is cancelled removes its folder: the agent never learns its path.
host::Value insight_tool(const std::string& prompt, const std::optional<std::string>& provider = std::nullopt,
                         const std::optional<std::string>& llm_model = std::nullopt, std::int64_t iterations = 5,
                         const std::string& solver = std::string(DEFAULT_SOLVER), const mcp::CallContext& call = {});

// The text under the insight report's second heading: a feedback record's "feedback",
// else its "summary", else the whole record as JSON; any other value by its text.
std::string insight_summary(const host::Value& feedback);

// The server "Telvra MCP" with its six tools, in this order: list_providers_tool,
// list_models_tool, list_methods_tool, generate_tool, ask_tool, insight_tool.
const mcp::FastMCP& mcp();

}  // namespace zolmo::_assist_tools
