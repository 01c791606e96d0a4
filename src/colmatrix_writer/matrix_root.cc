/*
 * Expands the stored rules for column names into text, one name by position or all in order, and
 * turns them into text values only when values are needed. Positions run through the names already
 * made and then through the waiting rules in the order they were added, so lookup, batching and
 * conversion all walk the two lists that way. The waiting count must stay equal to the sum of the
 * rules' counts, because size and the conversion test rest on it.
 */
#include "colmatrix_writer/matrix_root.h"

#include <span>

#include "colmatrix_writer/build_records.h"
#include "host/errors.h"

namespace zolmo {

std::size_t ColumnNameList::Rule::count() const {
  // Starting from 1 gives a rule without dimensions its single name, while one empty dimension
  // brings the product to 0.
  std::size_t names = 1;
  for (const std::vector<std::string>& members : texts) names *= members.size();
  return names;
}

template <class Visit>
void ColumnNameList::Rule::each_name(Visit&& visit) const {
  // An empty outer dimension has no member 0 for the loop below to read.
  if (count() == 0) return;
  std::string name = base + "_";
  if (texts.empty()) {
    visit(std::string_view(name));
    return;
  }
  // The last dimension moves fastest, in a loop of its own; of the others, only those from
  // the first that moved on are written again.
  const std::size_t last = texts.size() - 1;
  const std::span<const std::vector<std::string>> outer(texts.data(), last);
  std::vector<std::size_t> at(last, 0);
  std::vector<std::size_t> ends(last);  // where the name ends after each outer dimension's text and '_'
  for (std::optional<std::size_t> changed = 0; changed; changed = next_combination(at, outer)) {
    // Keeps the text before the dimension that moved. With base "x" and outer members {a, b} and
    // {c, d}, going from "x_a_c_" to d cuts back to ends[0] = 4, "x_a_".
    name.resize(*changed == 0 ? base.size() + 1 : ends[*changed - 1]);
    for (std::size_t k = *changed; k < last; ++k) {
      name += texts[k][at[k]];
      name += '_';
      ends[k] = name.size();
    }
    const std::size_t prefix = name.size();
    for (const std::string& member : texts[last]) {
      name.resize(prefix);
      name += member;
      visit(std::string_view(name));
    }
  }
}

void ColumnNameList::Rule::for_each(const std::function<void(std::string_view)>& visit) const { each_name(visit); }

std::string_view ColumnNameList::Rule::at(std::size_t offset, std::string& scratch) const {
  scratch = base;
  scratch += '_';
  // The offset's digits, the last dimension's the lowest, are the members' places.
  for (std::size_t k = 0; k < texts.size(); ++k) {
    std::size_t stride = 1;
    for (std::size_t later = k + 1; later < texts.size(); ++later) stride *= texts[later].size();
    if (k) scratch += '_';
    // For sizes 2 and 3, offset 4 gives 4 / 3 % 2 = 1 and 4 / 1 % 3 = 1, the second member of
    // each. The offset must be below count(), as the remainder would wrap a larger one.
    scratch += texts[k][offset / stride % texts[k].size()];
  }
  return scratch;
}

void ColumnNameList::add_waiting(Rule rule) {
  // Counted before the move below takes the rule's texts.
  const std::size_t count = rule.count();
  if (count == 0) return;
  waiting_.push_back(std::move(rule));
  waiting_count_ += count;
}

host::Value ColumnNameList::name_at(std::size_t position) const {
  if (position < made_.size()) return made_[position];
  std::string scratch;
  return host::Value(text(position, scratch));
}

std::string_view ColumnNameList::text(std::size_t position, std::string& scratch) const {
  if (position < made_.size()) return made_[position].as_str();
  // With 5 names made and rules of 6 and 4, position 12 becomes offset 7, then 1 in the second
  // rule.
  std::size_t offset = position - made_.size();
  for (const Rule& rule : waiting_) {
    const std::size_t count = rule.count();
    if (offset < count) return rule.at(offset, scratch);
    offset -= count;
  }
  throw host::IndexError("list index out of range");
}

namespace {

// Names gathered for a ColumnNameList::NameBatchVisit, handed on a batch at a time.
class NameBatch {
 public:
  explicit NameBatch(const ColumnNameList::NameBatchVisit& visit) : visit_(visit) { texts_.reserve(kBatchBytes); }
  void add(std::string_view name) {
    texts_.append(name);
    ends_.push_back(texts_.size());
    // Tested after appending, so a name is never split between batches.
    if (texts_.size() >= kBatchBytes) hand_on();
  }
  void hand_on() {
    if (ends_.empty()) return;
    visit_(texts_, ends_);
    texts_.clear();
    ends_.clear();
  }

 private:
  static constexpr std::size_t kBatchBytes = std::size_t(1) << 18;
  const ColumnNameList::NameBatchVisit& visit_;
  std::string texts_;
  std::vector<std::size_t> ends_;
};

}  // namespace

void ColumnNameList::for_each_batch(const NameBatchVisit& visit) const {
  NameBatch batch(visit);
  for (const host::Value& name : made_) batch.add(name.as_str());
  for (const Rule& rule : waiting_) rule.each_name([&batch](std::string_view name) { batch.add(name); });
  batch.hand_on();
}

void ColumnNameList::make_waiting() const {
  if (waiting_count_ == 0) return;
  const std::size_t made_before = made_.size();
  // Outside the try, since a failure here has changed nothing yet.
  made_.reserve(made_before + waiting_count_);
  try {
    for (const Rule& rule : waiting_) rule.each_name([this](std::string_view name) { made_.emplace_back(name); });
  } catch (...) {
    // Memory ran out: the names still wait, none of them made twice.
    made_.resize(made_before);
    throw;
  }
  waiting_.clear();
  waiting_count_ = 0;
}

// Both optionals hold empty containers here, whereas the protected default constructor leaves them
// unset.
SciPyCodeGeneratorBase::SciPyCodeGeneratorBase(host::Value ast_in, host::Value data_dict_in)
    : ast(std::move(ast_in)),
      data_dict(data_dict_in.truthy() ? std::move(data_dict_in) : host::Value::dict()),
      integrality(std::vector<int>()),
      tuple_types(host::Value::dict()),
      _var_indices(host::Value::dict()) {}

std::string SciPyCodeGeneratorBase::generate_code() {
  throw host::NotImplementedError("Subclasses must implement generate_code()");
}

}  // namespace zolmo
