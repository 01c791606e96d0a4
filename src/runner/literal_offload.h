// What the runner executes in place of a generated script: the script with its large
// literals handed to Python as files, binary arrays for numbers and JSON for the rest.
// Compiling a list literal costs Python microseconds and kilobytes per element, which on a
// large model is most of a solve; reading the same values from a file costs a fraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/files.h"
#include "support/script_lines.h"

namespace zolmo::runner {

// Shorter literals stay in the text: writing and reading a file would cost more.
inline constexpr std::size_t kOffloadMinLiteral = 4096;

// The column names of a solution that the script hands back as values by column: the
// names one after another in a text, name i between starts[i] and starts[i + 1]. Names
// gathered here are held; names read back from the run's files are mapped from them.
class ColumnNames {
 public:
  ColumnNames() = default;
  // The names in `texts` with their offsets in `starts` (as the runner wrote them). OSError
  // when a file cannot be mapped, RuntimeError when they no longer hold what was written.
  static ColumnNames mapped(const std::filesystem::path& texts, const std::filesystem::path& starts);

  void push_back(std::string_view name) {
    held_text_.append(name);
    held_starts_.push_back(held_text_.size());
  }
  std::size_t size() const { return starts().size() - 1; }
  std::string_view operator[](std::size_t i) const {
    const std::span<const std::uint64_t> at = starts();
    return text().substr(at[i], at[i + 1] - at[i]);
  }

 private:
  std::string_view text() const { return mapped_text_ ? mapped_text_->bytes() : std::string_view(held_text_); }
  std::span<const std::uint64_t> starts() const {
    if (!mapped_starts_) return held_starts_;
    // A mapping starts on a page, aligned for any number.
    const std::string_view bytes = mapped_starts_->bytes();
    return {reinterpret_cast<const std::uint64_t*>(bytes.data()), bytes.size() / sizeof(std::uint64_t)};
  }

  std::string held_text_;
  std::vector<std::uint64_t> held_starts_{0};
  std::shared_ptr<const host::MappedFile> mapped_text_;
  std::shared_ptr<const host::MappedFile> mapped_starts_;
};

// The column names a script hands its solution back under. Names the script carries in its
// text are held; names written to files for the script are left there (a million of them
// are tens of megabytes) and mapped from them when asked for.
class SolutionColumns {
 public:
  explicit SolutionColumns(ColumnNames held) : held_(std::move(held)) {}
  SolutionColumns(std::filesystem::path texts, std::filesystem::path starts)
      : texts_(std::move(texts)), starts_(std::move(starts)) {}
  // OSError when a file cannot be mapped, RuntimeError when they no longer hold what was
  // written.
  ColumnNames names() const;

 private:
  std::optional<ColumnNames> held_;
  std::filesystem::path texts_;
  std::filesystem::path starts_;
};

struct OffloadedScript {
  std::string text;  // what the runner executes
  // Set when the script hands its solution back by column (see LiteralOffloader).
  std::optional<SolutionColumns> solution_columns;
  // What built the script, for the runner to free once the script is handed over.
  std::vector<std::shared_ptr<void>> builders;
  // The runs of at least kLongBlankRun blank lines that stand between statements (emptied
  // comments), as ScriptRequest::blank_runs spells them.
  std::string blank_runs;
};

inline constexpr std::size_t kLongBlankRun = 1000;

// Builds the runner's version of a script from the pieces of its text, as they are
// generated: each top-level assignment "name = <literal>" whose literal has at least
// `min_literal` characters is replaced, on the same line, by a load of a file written into
// `dir` (as the line arrives; a literal without names that the script may never read, once
// the whole script is there), and comment-only lines are emptied; every line keeps its
// number. Each load gives the name a value that the rest of the script treats exactly as
// the literal:
// - a list of numbers that are all ints or all floats: the same list, from a binary array;
// - the generator's matrix triplets, objective, bounds and integrality vectors, when the
//   script reads them nowhere but in its csr_matrix and linprog calls: NumPy arrays of the
//   dtype those calls would convert the lists to (bounds as an n x 2 float array with NaN
//   for None, which linprog reads as it reads None);
// - the column names (var_names), a list of plain texts: the same list, from the texts and
//   their offsets;
// - any other literal: its value through JSON, tuples and dicts with keys other than text
//   rebuilt by a decoding hook;
// - a literal the script never reads (no name of the script reaches it; a script that
//   could reach names by their text, through globals() or eval, keeps all): None.
// A literal the host's literal reader refuses (such as float('inf'), a call) stays as it
// is. The matrix script's solution loop (the solution dict built by name from var_names
// and res.x, its nonzero values printed) becomes one vectorised call that prints the same
// lines and gives an object standing for that dict, when nothing else in the script reads
// var_names, the dict or the loop's variables; the column names then come back with the
// script (see the runner). The arrays are mapped from their files, and a block's
// csr_matrix call whose triplets all come as arrays becomes one that takes them as the
// compressed rows they are when they are (rows in order, each row's columns increasing),
// which gives the matrix csr_matrix gives. Raises RuntimeError when a file cannot be
// written.
class LiteralOffloader {
 public:
  explicit LiteralOffloader(const std::filesystem::path& dir, std::size_t min_literal = kOffloadMinLiteral);
  ~LiteralOffloader();
  LiteralOffloader(const LiteralOffloader&) = delete;
  LiteralOffloader& operator=(const LiteralOffloader&) = delete;

  // The script's next piece of text.
  void add(std::string_view piece);
  // Where the generator may hand the script's long lists over as values instead of text
  // (numbers as int64 or float64 arrays, column names as the names list), each the whole
  // value of a top-level "name = " line: the values go straight to the file its literal
  // would have gone to, loaded as that literal would have been.
  ListValues& lists();
  // The runner's script, once the whole text has been added.
  OffloadedScript finish();

 private:
  class Lines;
  std::unique_ptr<Lines> lines_;
};

// The runner's version of a whole script text (see LiteralOffloader).
std::string offload_literals(std::string_view script_text, const std::filesystem::path& dir,
                             std::size_t min_literal = kOffloadMinLiteral);

}  // namespace zolmo::runner
