// The size guard: before a generator builds a model, its size is estimated from the model
// tree and the data, and a model that would not finish (or not fit in memory) is refused
// with the numbers, instead of running for minutes and failing for want of memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/checker.h"
#include "host/value.h"

namespace zolmo::frontend {

// The bytes of memory that a unit of the limit stands for in a run (the build, the script's
// Python and the solver together, at their peak): the most per unit of the bench models, a
// model of a million rows of two nonzeros each, whose run peaks at 1,419 MiB for its
// 1,100,000 units, 1,353 bytes a unit (a row costs more than a column or a nonzero: a
// transportation model takes 250 bytes a unit). A MIP's search may take more as it goes.
inline constexpr std::uint64_t kMemoryBytesPerUnit = 1'400;

// The limit where the machine's memory is not known.
inline constexpr std::uint64_t kUnknownMemorySizeLimit = 10'000'000;

// The most columns, rows or index combinations a compile builds, and, where that figure is
// the default, the memory it was fitted to.
struct SizeLimit {
  std::uint64_t units = kUnknownMemorySizeLimit;
  // The memory the figure allows at kMemoryBytesPerUnit; none for a figure given.
  std::optional<std::uint64_t> memory_bytes;

  static SizeLimit given(std::uint64_t units) { return {units, std::nullopt}; }
};

// The default for a machine with `memory_bytes` available: one unit per kMemoryBytesPerUnit
// (at least one), or kUnknownMemorySizeLimit where memory_bytes is 0 (not known).
SizeLimit size_limit_for_memory(std::uint64_t memory_bytes);

// The default for the memory this machine has available now (host::available_memory_bytes).
SizeLimit machine_size_limit();

// The bytes of names (of columns, and of labelled rows) that each unit of the limit allows.
// A name holds the texts of its indices, and the build and the solve hold it several times
// over (about five bytes of memory a byte of name): ordinary names stay far below this, but
// a long text in the data, repeated in every name it indexes, reaches it with few columns.
inline constexpr std::uint64_t kNameBytesPerUnit = 64;

// The bytes of the data that the script holds (its values, the keys of its tables, each
// member text) that each unit of the limit allows: the script, and then the solver's Python
// reading it, hold them a few times over, as they do names.
inline constexpr std::uint64_t kDataBytesPerUnit = 64;

// The generator a model is checked for: the matrix generator evaluates every loop while it
// builds the script, a dexpr once per value of the iterators it reads; the solver-API
// script runs its loops itself, every dexpr in it at each pass, and names a labelled
// statement's rows after its loops' values.
enum class Generator { Matrix, SolverApi };

// SemanticError, on the line of the declaration or statement that contributes most, when
// the checked model (its tree with its data) builds more than `limit.units` columns, constraint
// rows (one per index combination of a statement's foralls), index combinations visited by
// its foralls and sums (filtered ones included) or evaluations of the nodes of its dexprs'
// expansions, or data or names whose bytes in the script exceed `limit.units` times
// kDataBytesPerUnit or kNameBytesPerUnit: the columns' names, and for the solver-API
// generator the labelled rows'. A range whose bounds read the iterators
// around it counts the most members it takes for any of their values. A domain whose size
// the tree does not give counts as one member (its texts as none): the generator's own guard
// covers what this estimate cannot see.
void check_model_size(const CheckedModel& checked, const SizeLimit& limit, Generator generator);

// SemanticError for a build that the generator stopped for running beyond `limit`,
// on the line of `building` (the declaration, statement or objective being built).
[[noreturn]] void refuse_loops_beyond_limit(const SizeLimit& limit, const host::Value& building);

// What a message calls a declaration, statement or objective record being built: "'x'
// (line 2)", "constraint 'cap' (line 7)", "the constraint on line 9", "the objective";
// "the script" for None.
std::string element_name(const host::Value& element);

// "100,000,000": counts in messages.
std::string grouped_digits(std::uint64_t count);

}  // namespace zolmo::frontend
