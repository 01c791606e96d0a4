/*
 * Serves LLM-backed tools over MCP: listing providers, models and methods, generating an OPL model
 * and data file, asking for feedback on such a pair, and an insight that chains generation,
 * solving and explanation. The handlers set up in build_server unpack arguments by position and
 * call the functions further down, which run generation and feedback through worker threads and
 * pass on the call's progress and stop handles. generate_tool writes where the agent says and so
 * checks both paths against the write area first; insight_tool writes into a folder of its own,
 * which outlives the call only when the report is complete and no stop was requested.
 */
#include "tool_servers/assist_tools.h"

#include <filesystem>

#include "genai/genai.h"
#include "genai/key_redaction.h"
#include "host/clock.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/json.h"
#include "host/text.h"
#include "tool_servers/file_budget.h"
#include "tool_servers/front_end_calls.h"
#include "tool_servers/input_files.h"
#include "tool_servers/worker_threads.h"
#include "tool_servers/write_area.h"

namespace zolmo::_assist_tools {

namespace {

namespace fs = std::filesystem;

// The tools' descriptions, as agents read them.
constexpr const char* kListProvidersDescription =
    "Return supported LLM provider identifiers.\n"
    "\n"
    "    Returns a list of canonical provider names (strings), e.g.\n"
    "    `['openai', 'google', 'ollama']`.\n"
    "\n"
    "    Returns:\n"
    "        A list of provider name strings.\n"
    "    ";

// The parameters are described here but declared in build_server, defaults included, so a change
// to either one needs the other.
constexpr const char* kListModelsDescription =
    "List available LLM models for a provider.\n"
    "\n"
    "    The `provider` argument is normalized (aliases like ``gemini`` ->\n"
    "    ``google`` are accepted). When `prefix` is supplied, the returned\n"
    "    models are filtered to those starting with the prefix.\n"
    "\n"
    "    Args:\n"
    "        provider: Provider identifier (e.g., ``openai``, ``google``, ``ollama``).\n"
    "        prefix: Optional prefix for filtering model names.\n"
    "\n"
    "    Returns:\n"
    "        A list of model names (strings). The exact format depends on the\n"
    "        provider but is typically a list of model identifier strings.\n"
    "\n"
    "    Raises:\n"
    "        ValueError: if an unsupported provider is supplied.\n"
    "    ";

// The pairs are made by method_pairs from METHODS, label first.
constexpr const char* kListMethodsDescription =
    "List available generative method choices.\n"
    "\n"
    "    Returns a list of tuples ``(display_name, method_id)`` where\n"
    "    ``display_name`` is a human-friendly label and ``method_id`` is the\n"
    "    identifier used by the MCP client to select the method.\n"
    "    ";

constexpr const char* kGenerateDescription =
    "Generate an OPL model and data file from a natural-language prompt.\n"
    "\n"
    "    This is a potentially long-running operation that uses a generative\n"
    "    LLM to produce a `.mod` model file and a `.dat` data file at the\n"
    "    specified output paths. The function writes those files as a side\n"
    "    effect and returns statistics and metadata describing the\n"
    "    generation/refinement process.\n"
    "\n"
    "    Important: generative backends require appropriate environment\n"
    "    variables (for example `OPENAI_API_KEY` or `GEMINI_API_KEY`) to be set.\n"
    "\n"
    "    Args:\n"
    "        prompt: Natural-language problem description.\n"
    "        model_file: Path where the generated `.mod` will be written.\n"
    "        data_file: Path where the generated `.dat` will be written.\n"
    "        llm_model: Optional explicit model identifier to use.\n"
    "        provider: Optional LLM provider override.\n"
    "        iterations: Number of refinement iterations to run.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing generation statistics and metadata. Keys\n"
    "        typically include timing, chosen model, and any per-iteration\n"
    "        diagnostics; exact contents are backend-dependent.\n"
    "\n"
    "    Raises:\n"
    "        Exceptions raised by the LLM client or I/O operations are\n"
    "        propagated to the caller.\n"
    "    ";

// The answer may be text or a dictionary, which is why build_server registers this tool with
// ResultType::Any.
constexpr const char* kAskDescription =
    "Ask an LLM for feedback on an existing OPL model and data file.\n"
    "\n"
    "    The tool reads the model and data from the supplied filesystem paths\n"
    "    and sends a feedback request to the configured LLM provider. The\n"
    "    returned value may be a plain string (text feedback) or a structured\n"
    "    dictionary containing richer metadata (for example, score, suggested\n"
    "    edits, or structured comments) depending on the backend.\n"
    "\n"
    "    Args:\n"
    "        prompt: Question or feedback request about the supplied model/data pair.\n"
    "        model_file: Path to an existing `.mod` file (read by the tool).\n"
    "        data_file: Path to an existing `.dat` file (read by the tool).\n"
    "        llm_model: Optional model name to use.\n"
    "        provider: Optional LLM provider.\n"
    "\n"
    "    Returns:\n"
    "        A feedback string or a structured dictionary, backend-dependent.\n"
    "\n"
    "    Raises:\n"
    "        Exceptions from file I/O or the LLM client are propagated.\n"
    "    ";

// The promise that the files stay after the call rests on insight_tool calling keep() on its
// ArtifactFolder.
constexpr const char* kInsightDescription =
    "Generate, solve, and provide insights on an optimization problem from a prompt.\n"
    "\n"
    "    This tool creates a model/data pair in a persistent temporary directory,\n"
    "    attempts to solve the generated problem, and produces a non-technical summary\n"
    "    of the results.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing:\n"
    "            - model_path: Path to the generated `.mod` file.\n"
    "            - data_path: Path to the generated `.dat` file.\n"
    "            - stats: Generation statistics.\n"
    "            - results: Solver output or an error payload.\n"
    "            - feedback: LLM-generated explanation or an error payload.\n"
    "            - markdown: A human-readable markdown summary.\n"
    "\n"
    "        Retention and cleanup:\n"
    "                - Artifacts are written into a persistent directory under the system\n"
    "                    temporary directory (see `tempfile.gettempdir()`) and are named with\n"
    "                    the prefix ``zolmo_mcp_``. Example on macOS: ``/var/folders/.../T/zolmo_mcp_*``.\n"
    "                - The directories and files are intentionally persistent and are NOT\n"
    "                    removed automatically by this function so the MCP client can access\n"
    "                    the produced `.mod`/`.dat` files after the call returns.\n"
    "                - The returned ``model_path`` and ``data_path`` point to the exact\n"
    "                    files; callers are responsible for removing the artifact directory\n"
    "                    when it is no longer needed (either manually or via an explicit\n"
    "                    cleanup tool).\n"
    "    ";

// The largest model or data file sent to a provider: a megabyte of text is some 250,000
// tokens, beyond what a model's context holds once the grammar document is in it too.
constexpr std::uint64_t kProviderFileLimit = std::uint64_t{1} << 20;

// Ends with a heading and a line feed because explained_or_error appends the results as JSON
// directly after it.
constexpr const char* kTranslationPrompt =
    "Translate the following optimization solution into clear, non-technical language for a lay user. "
    "Include key findings and suggested next steps.\n\nSolution:\n";

host::Value text_list(const std::vector<std::string>& texts) {
  host::Items items(texts.begin(), texts.end());
  return host::Value::list(std::move(items));
}

// DEFAULT_MODEL is an OpenAI model; asked of another provider it only brings a "model not
// found", so that provider's own default stands in for it.
std::string default_model_for(const std::string& provider) {
  // The comparison is exact, so `provider` has to be spelled as DEFAULT_PROVIDER is; any other
  // name goes through parse_provider.
  if (provider == DEFAULT_PROVIDER) return std::string(DEFAULT_MODEL);
  return std::string(genai::default_model(genai::parse_provider(provider)));
}

// A path that names no file would otherwise reach the checks of the write area, which
// cannot place it.
void require_path_given(const char* parameter, const std::string& path) {
  if (path.empty()) throw host::ValueError(std::string(parameter) + " is empty: give the path of the file to write");
}

// A generation writes its files only after every round with the provider: a path it could
// never write is refused before the first request.
void require_existing_folder(const char* parameter, const std::string& path) {
  fs::path folder = fs::path(path).parent_path();
  // A bare file name such as "plan.mod" has an empty parent path, which is_directory would not
  // accept, so it is looked up as the current folder.
  if (folder.empty()) folder = ".";
  std::error_code unreadable;
  // The error_code overloads report a failed lookup as false instead of throwing, so what the
  // caller sees is the error below, with the parameter's name in it.
  if (!fs::is_directory(folder, unreadable)) {
    throw host::FileNotFoundError(std::string(parameter) + " " + host::quote(path) + ": the folder " +
                                  host::quote(folder.string()) + " does not exist");
  }
  if (fs::is_directory(path, unreadable)) {
    throw host::OSError(std::string(parameter) + " " + host::quote(path) + " is a folder, not a file");
  }
}

// `what` brings its own separator: "Error generating feedback: " and an exception saying "timed
// out" give {"error": "Error generating feedback: timed out"}.
host::Value error_record(const std::string& what, const std::exception& e) {
  return host::Value::dict({{"error", what + e.what()}});
}

// Turns a failed solve into a record instead of letting it end the call, since the generated files
// already exist and are worth returning. The record then takes the place of the results, both in
// the report and in the prompt for the explanation.
host::Value solved_or_error(const std::string& model_path, const std::string& data_path, const std::string& solver,
                            const mcp::CallContext& call) {
  call.report("Solving the generated model");
  try {
    return tool_servers::solve(model_path, data_path, _solve_backend(solver), call.stop);
  } catch (const std::exception& e) {
    return error_record("Error solving generated model: ", e);
  }
}

host::Value explained_or_error(const host::Value& results, const std::string& model_path, const std::string& data_path,
                               const std::optional<std::string>& llm_model, const std::optional<std::string>& provider,
                               const mcp::CallContext& call) {
  call.report("Explaining the solution");
  // Sorted keys make the prompt depend on the content of the results and not on the order in which
  // they were filled in.
  host::JsonOptions sorted;
  sorted.indent = 2;
  sorted.sort_keys = true;
  sorted.default_str = true;
  // Composed outside the try: a failure to write the results as JSON leaves as an exception, while
  // one from the feedback request becomes a record.
  const std::string feedback_prompt = kTranslationPrompt + host::json_dumps(results, sorted);
  try {
    return _ask_for_feedback(feedback_prompt, model_path, data_path, llm_model, provider, call);
  } catch (const std::exception& e) {
    return error_record("Error generating feedback: ", e);
  }
}

// The insight's work folder, removed with what it holds unless the call hands it to the
// agent: a failed or cancelled call returns no path, and nobody would ever find it.
class ArtifactFolder {
 public:
  // The folder is created with the object, so from here on each way out of the owning scope, an
  // exception included, passes through the destructor's decision.
  ArtifactFolder() : path_(host::mkdtemp("zolmo_mcp_")) {}
  ~ArtifactFolder() {
    // With an error_code, remove_all does not throw on a file system error; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    if (!kept_) fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, perhaps after the other object had been
  // told to keep it.
  ArtifactFolder(const ArtifactFolder&) = delete;
  ArtifactFolder& operator=(const ArtifactFolder&) = delete;

  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// A generation's two files written where the client lets the server write (write_area.h),
// each named by its parameter in what goes wrong.
class AreaWriter : public genai::FileWriter {
 public:
  // Both arguments are held by reference, so the area and the path string must outlive the writer.
  AreaWriter(const tool_servers::WriteArea& area, const std::string& model_file)
      : area_(area), model_file_(model_file) {}
  bool exists(const std::string& path) const override { return tool_servers::exists_in_area(path, area_); }
  void write(const std::string& path, const std::string& text) const override {
    // The parameter is told by comparing text, so the path must come back spelled as it was given
    // to generate_tool. Whatever differs from the model's path is reported as "data_file".
    tool_servers::write_in_area(path == model_file_ ? "model_file" : "data_file", path, text, area_);
  }
  void remove(const std::string& path) const override { tool_servers::remove_in_area(path, area_); }

 private:
  const tool_servers::WriteArea& area_;
  const std::string& model_file_;
};

host::Value method_pairs() {
  host::Value methods = host::Value::list();
  for (const auto& [label, key] : METHODS) methods.list_items().push_back(host::Value::tuple({label, key}));
  return methods;
}

// Declares each tool with its parameters, result type and handler. Handlers read arguments by
// their position in the parameter list, so inserting or moving a parameter means renumbering the
// calls in its handler.
mcp::FastMCP build_server() {
  using mcp::Param;
  using mcp::ParamType;
  using mcp::ResultType;
  const Param prompt{"prompt", ParamType::Str};
  const Param model_file{"model_file", ParamType::Str};
  const Param data_file{"data_file", ParamType::Str};
  // A third field is the default for an argument the agent leaves out; the parameters without one
  // are required.
  const Param llm_model{"llm_model", ParamType::OptionalStr, mcp::none};
  const Param provider{"provider", ParamType::OptionalStr, mcp::none};
  const Param iterations{"iterations", ParamType::Int, std::int64_t{5}};

  mcp::FastMCP server("Telvra MCP");
  // A file an agent names (a .env as data) may quote a key, and so may what the client sends.
  server.filter_texts(genai::without_configured_keys);
  server.tool({"list_providers_tool", kListProvidersDescription, {}, ResultType::List,
               [](const mcp::Arguments&) { return text_list(list_providers()); }});
  // The default covers a missing provider only. The type is still optional, so list_models takes
  // an optional and leaves it to _normalize_provider.
  server.tool({"list_models_tool", kListModelsDescription,
               {{"provider", ParamType::OptionalStr, std::string(DEFAULT_PROVIDER)},
                {"prefix", ParamType::OptionalStr, mcp::none}},
               ResultType::List,
               [](const mcp::Arguments& a) { return text_list(list_models(a.optional_text(0), a.optional_text(1))); }});
  server.tool({"list_methods_tool", kListMethodsDescription, {}, ResultType::List,
               [](const mcp::Arguments&) { return method_pairs(); }});
  // It writes only under the client's roots.
  server.tool({"generate_tool", kGenerateDescription, {prompt, model_file, data_file, llm_model, provider, iterations},
               ResultType::Dict,
               [](const mcp::Arguments& a) {
                 // The context goes along because the write area is worked out from it, besides
                 // the progress and stop handles that generation uses.
                 return generate_tool(a.text(0), a.text(1), a.text(2), a.optional_text(3), a.optional_text(4),
                                      a.integer(5), a.context());
               },
               /*asks_roots=*/true});
  server.tool({"ask_tool", kAskDescription, {prompt, model_file, data_file, llm_model, provider}, ResultType::Any,
               [](const mcp::Arguments& a) {
                 return _ask_for_feedback(a.text(0), a.text(1), a.text(2), a.optional_text(3), a.optional_text(4),
                                          a.context());
               }});
  // Here the provider comes before the model, the reverse of generate_tool and ask_tool. Both are
  // optional strings, so a swap would compile and send each value to the wrong place.
  server.tool({"insight_tool", kInsightDescription,
               {prompt, provider, llm_model, iterations, {"solver", ParamType::Str, std::string(DEFAULT_SOLVER)}},
               ResultType::Dict, [](const mcp::Arguments& a) {
                 return insight_tool(a.text(0), a.optional_text(1), a.optional_text(2), a.integer(3), a.text(4),
                                     a.context());
               }});
  return server;
}

}  // namespace

std::vector<std::string> list_providers() {
  std::vector<std::string> providers;
  for (genai::LLMProvider provider : genai::LLM_PROVIDERS) providers.emplace_back(genai::provider_value(provider));
  return providers;
}

std::vector<std::string> list_models(const std::optional<std::string>& provider,
                                     const std::optional<std::string>& prefix) {
  // The switch names each provider and has no default, so a compiler that checks enum switches can
  // point here when one is added. OLLAMA leaves by the break and is answered after the switch,
  // which also gives the function a return on every path.
  switch (genai::parse_provider(_normalize_provider(provider))) {
    case genai::LLMProvider::OPENAI:
      return genai::list_openai_models(prefix);
    case genai::LLMProvider::GOOGLE:
      return genai::list_gemini_models(prefix);
    case genai::LLMProvider::OLLAMA:
      break;
  }
  return genai::list_ollama_models(prefix);
}

// Shared by generate_tool, which passes a writer bound to the write area, and insight_tool, which
// leaves the writer at its default and names files in its own new folder. The options are built
// and both folders checked on the calling thread, before any work is handed over.
host::Value _generate_with_best_available_backend(const std::string& prompt, const std::string& model_file,
                                                  const std::string& data_file, std::int64_t iterations,
                                                  const std::optional<std::string>& llm_model,
                                                  const std::optional<std::string>& provider,
                                                  const mcp::CallContext& call, const genai::FileWriter* writer) {
  const LlmKwargs llm_kwargs = _build_llm_kwargs(llm_model, provider);
  require_existing_folder("model_file", model_file);
  require_existing_folder("data_file", data_file);
  // Captures by reference, so the arguments, `llm_kwargs` and the writer must all stay alive until
  // the run has ended.
  auto _coro = [&] {
    genai::GenerateOptions options;
    // The provider is settled before the model because the default model depends on it: with
    // neither given, the result is DEFAULT_PROVIDER with DEFAULT_MODEL. value_or evaluates its
    // argument first, so default_model_for runs even when a model was named.
    options.llm_provider = llm_kwargs.llm_provider.value_or(std::string(DEFAULT_PROVIDER));
    options.model_name = llm_kwargs.model_name.value_or(default_model_for(*options.llm_provider));
    options.iterations = iterations;
    options.return_statistics = true;
    options.progress = call.progress;
    options.stop = call.stop;
    options.writer = writer;
    return genai::generative_solve_async(prompt, model_file, data_file, std::move(options));
  };
  return _run_coro_in_thread(_coro);
}

host::Value generate_tool(const std::string& prompt, const std::string& model_file, const std::string& data_file,
                          const std::optional<std::string>& llm_model, const std::optional<std::string>& provider,
                          std::int64_t iterations, const mcp::CallContext& call) {
  // Empty paths are refused first, then both places are checked against the area, all before
  // generation starts. A bad `data_file` is thus reported before any model has been asked for.
  require_path_given("model_file", model_file);
  require_path_given("data_file", data_file);
  const tool_servers::WriteArea area = tool_servers::write_area(call);
  tool_servers::check_write_place("model_file", model_file, area);
  tool_servers::check_write_place("data_file", data_file, area);
  // Declared after `area`, to which it refers, and therefore destroyed before it.
  const AreaWriter writer(area, model_file);
  return _generate_with_best_available_backend(prompt, model_file, data_file, iterations, llm_model, provider, call,
                                               &writer);
}

// Used by ask_tool and by the last step of insight_tool. Unlike generation it fills in no default
// provider or model: what _build_llm_kwargs leaves unset is passed on unset.
host::Value _ask_for_feedback(const std::string& prompt, const std::string& model_file, const std::string& data_file,
                              const std::optional<std::string>& llm_model, const std::optional<std::string>& provider,
                              const mcp::CallContext& call) {
  const LlmKwargs llm_kwargs = _build_llm_kwargs(llm_model, provider);
  tool_servers::require_found({model_file, data_file});
  // The share is given a name so that it lasts until the thread's result is back; an unnamed
  // temporary would be gone at the end of this statement.
  const tool_servers::FileBudget::Share files = tool_servers::file_budget().reserve({model_file, data_file});
  genai::FeedbackOptions options;
  options.model_name = llm_kwargs.model_name;
  options.llm_provider = llm_kwargs.llm_provider;
  options.file_limit = kProviderFileLimit;
  options.progress = call.progress;
  options.stop = call.stop;
  // The lambda refers to `options` and the parameters of this function, so it must finish before
  // the function returns.
  return _run_in_thread([&] { return genai::generative_feedback(prompt, model_file, data_file, options); });
}

// Runs generation, solving and explanation in that order, each step needing what the one before
// produced. A failed generation ends the call with its exception and the folder is removed; a
// failed solve or explanation becomes an error record inside the report.
host::Value insight_tool(const std::string& prompt, const std::optional<std::string>& provider,
                         const std::optional<std::string>& llm_model, std::int64_t iterations, const std::string& solver,
                         const mcp::CallContext& call) {
  ArtifactFolder artifact_dir;
  // The model and data files share one base name and differ only in their extension, which shows
  // that they belong together.
  const std::string base_name = "gen_zolmo_" + host::local_time_text("%Y-%m-%d_%H-%M-%S");
  const std::string model_path = (artifact_dir.path() / (base_name + ".mod")).string();
  const std::string data_path = (artifact_dir.path() / (base_name + ".dat")).string();
  host::Value stats =
      _generate_with_best_available_backend(prompt, model_path, data_path, iterations, llm_model, provider, call);
  host::Value results = solved_or_error(model_path, data_path, solver, call);
  // Asked for even when `results` is an error record, so the user gets an explanation of the
  // failure too.
  host::Value feedback = explained_or_error(results, model_path, data_path, llm_model, provider, call);
  std::string markdown =
      "# GenAI Insight\n\n## Problem Description\n\n" + prompt + "\n\n## Insight\n\n" + insight_summary(feedback) + "\n";
  // Assembled before keep() is reached, so an exception while building the report still removes
  // the folder.
  host::Value report = host::Value::dict({{"model_path", model_path},
                                         {"data_path", data_path},
                                         {"stats", stats},
                                         {"results", results},
                                         {"feedback", feedback},
                                         {"markdown", markdown}});
  // The answer of a cancelled call is never sent.
  if (!call.stop.stop_requested()) artifact_dir.keep();
  return report;
}

// Picks the text for the markdown: a feedback that is not a dictionary as it stands, else its
// "feedback" entry, else its "summary". A record with neither, such as {"error": "..."} from
// explained_or_error, is shown whole as JSON, so the failure is visible in the summary.
std::string insight_summary(const host::Value& feedback) {
  if (!feedback.is_dict()) return host::str(feedback);
  host::JsonOptions in_record_order;
  in_record_order.indent = 2;
  in_record_order.default_str = true;
  for (const char* key : {"feedback", "summary"}) {
    host::Value entry = feedback.get(key);
    // An explanation that is not text (a list of points, say) is shown as JSON rather than
    // failing a call whose generation and solve are done.
    if (entry.truthy()) return entry.is_str() ? entry.as_str() : host::json_dumps(entry, in_record_order);
  }
  return host::json_dumps(feedback, in_record_order);
}

const mcp::FastMCP& mcp() {
  // Built on the first call and shared by the later ones. Callers that arrive during construction
  // wait for it, and if it throws, the next call tries again.
  static const mcp::FastMCP server = build_server();
  return server;
}

}  // namespace zolmo::_assist_tools
