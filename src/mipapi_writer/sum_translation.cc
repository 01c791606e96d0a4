// Sums: a sum stays a generator expression of the script inside gp.quicksum; a sum whose body
// is a comparison counts the true comparisons through a list of auxiliary binaries that the
// script builds on the spot, reused by later translations of the same or an equal sum.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/attribute_scope.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"

namespace zolmo {

using namespace mipapi;

namespace {

// Whether every loop variable that a stored list depends on is bound here.
bool scope_bound(const std::vector<std::string>& scope_vars, const IteratorMap& current_iterators) {
  for (const std::string& name : scope_vars)
    if (!current_iterators.contains(name)) return false;
  return true;
}

// ('i',), ('i', 'j') or (): names as the script language prints a tuple of texts.
std::string names_tuple(const std::vector<std::string>& names) {
  host::Items items;
  for (const std::string& name : names) items.emplace_back(name);
  return host::repr(Value::tuple(std::move(items)));
}

// What the translation of one sum works out before it writes anything.
struct SumParts {
  const Value& node;
  const IteratorMap& current_iterators;
  Value index_constraint;
  std::vector<std::string> loop_vars;
  std::vector<std::string> loop_ranges;
  IteratorMap new_iterators;
  std::vector<std::string> scope_vars;
  std::vector<std::string> scope_ranges;
  std::optional<std::string> key;
};

// The structural key under which an equal sum of comparisons finds this one's list: its
// iterators, the comparison's operator and translated sides, its filter and the iterators'
// ranges (sums over other ranges count other terms). None when the body is no comparison or
// a side cannot be translated.
std::optional<std::string> struct_key(GurobiCodeGenerator& gen, const SumParts& sum) {
  const Value body = unwrap_parens(tree::Aggregate(sum.node).body());
  if (!is_relation(body)) return std::nullopt;
  const tree::Binary comparison(body);
  IteratorMap env = sum.current_iterators;
  for (const std::string& name : sum.loop_vars) env.set(name, name);
  std::string left;
  std::string right;
  try {
    left = script_text(gen._traverse_expression(comparison.left(), env, true));
    right = script_text(gen._traverse_expression(comparison.right(), env, true));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string filter = "None";
  if (!sum.index_constraint.is_none()) {
    try {
      filter = script_text(gen._traverse_expression(sum.index_constraint, env, true));
    } catch (const std::exception&) {
      filter = "IC_ERR";
    }
  }
  return "cmp_sum|" + names_tuple(sum.loop_vars) + "|" + host::str(comparison.op()) + "|" + left + "|" + right + "|" +
         filter + "|" + names_tuple(sum.loop_ranges);
}

std::string quicksum_of(GurobiCodeGenerator& gen, const ComparisonSumEntry& entry,
                        const IteratorMap& current_iterators) {
  return "gp.quicksum(" + gen._comparison_sum_accessors(entry, current_iterators).first + ")";
}

// The loop variables of the sum with their range texts; a bound may use an earlier iterator
// of the same sum.
void read_iterators(GurobiCodeGenerator& gen, const Value& iterators, SumParts& sum) {
  host::logging::Logger& logger = mipapi_logger();
  IteratorMap temp_iter_map = sum.current_iterators;
  for (const Value& it : host::iteration_items(iterators)) {
    const tree::IteratorSpec spec(it);
    const std::string name = host::str(spec.iterator());
    const Value rng = spec.range();
    logger.debug([&] { return "[GurobiCodeGen] SUM iterator: " + host::repr(it); });
    sum.loop_ranges.push_back(gen._iteration_range_text(rng, temp_iter_map, "sum"));
    sum.loop_vars.push_back(name);
    temp_iter_map.set(name, name);
  }
  sum.new_iterators = std::move(temp_iter_map);
}

// The list of one binary per term, each tied to the truth of the term's comparison, and
// gp.quicksum of it. Where enclosing loop variables are in scope the list is a map of lists
// keyed by their values, filled by loops of its own; inside loops that the script has
// already opened those variables hold their values, and a loop of the same names would
// leave them at their last values, so the list is then built for the current values only,
// private to this statement.
std::string sum_of_comparisons(GurobiCodeGenerator& gen, SumParts& sum, const Value& body) {
  const int materialized = gen._materialized_loop_depth.value_or(0);
  if (materialized > 0) sum.scope_vars.clear();
  if (!gen._sum_cmp_counter) gen._sum_cmp_counter = 0;
  const std::int64_t number = ++*gen._sum_cmp_counter;
  const std::string list_name = "_cmp_sum_list_" + std::to_string(number);
  if (!gen._comparison_sum_meta) gen._comparison_sum_meta.emplace();
  auto entry = std::make_shared<ComparisonSumEntry>();
  entry->list_name = list_name;
  entry->scope_vars = sum.scope_vars;
  (*gen._comparison_sum_meta)[sum.node.identity()] = SumNodeEntry{sum.node, entry};
  if (sum.key && !sum.key->empty() && materialized == 0) {
    if (!gen._comparison_sum_key_map) gen._comparison_sum_key_map.emplace();
    (*gen._comparison_sum_key_map)[*sum.key] = entry;
  }

  std::string append_target = list_name;
  std::string scope_key_expr;
  std::optional<std::string> scope_filter;
  if (!sum.scope_vars.empty()) {
    gen._add_code_line(list_name + " = {}  # scoped auxiliaries for sum of comparisons");
    const std::string len_name = list_name + "_len";
    gen._add_code_line(len_name + " = {}");
    entry->len_name = len_name;
    const std::string header = gen._construct_loop_header(sum.scope_vars, sum.scope_ranges);
    gen._add_code_line(header);
    ++gen.indent_level;
    scope_filter = gen._scope_filter_condition(sum.scope_vars);
    if (scope_filter) {
      gen._add_code_line("if " + *scope_filter + ":");
      ++gen.indent_level;
    }
    IteratorMap scope_iterators;
    for (const std::string& name : sum.scope_vars) scope_iterators.set(name, name);
    scope_key_expr = gen._format_scope_key_expr(sum.scope_vars, scope_iterators);
    append_target = list_name + "[" + scope_key_expr + "]";
    gen._add_code_line(append_target + " = []");
  } else {
    gen._add_code_line(list_name + " = []  # auxiliaries for sum of comparisons");
  }
  const std::string term_header = gen._construct_loop_header(sum.loop_vars, sum.loop_ranges);
  gen._add_code_line(term_header);
  ++gen.indent_level;
  const bool filtered = !sum.index_constraint.is_none();
  if (filtered) {
    const std::string condition = gen._emit_index_condition(sum.index_constraint, sum.new_iterators);
    gen._add_code_line("if " + condition + ":");
    ++gen.indent_level;
  }
  std::vector<std::string> written_loops = sum.scope_vars;
  written_loops.insert(written_loops.end(), sum.loop_vars.begin(), sum.loop_vars.end());
  gen._inside_written_loops(written_loops, [&] {
    const tree::Binary comparison(body);
    const Value left_node = comparison.left();
    const Value right_node = comparison.right();
    const std::string op = host::str(comparison.op());
    const std::string left_expr = script_text(gen._traverse_expression(left_node, sum.new_iterators));
    const std::string right_expr = script_text(gen._traverse_expression(right_node, sum.new_iterators));
    const std::string aux_sym = "cmp_aux_" + std::to_string(number) + "_" + joined(sum.loop_vars, "_");
    gen._add_code_line(aux_sym + " = model.addVar(vtype=GRB.BINARY)  # reified (" + left_expr + " " + op + " " +
                       right_expr + ")");
    gen._add_code_lines(gen._emit_reify_comparison(left_node, right_node, left_expr, right_expr, op, aux_sym));
    gen._add_code_line(append_target + ".append(" + aux_sym + ")");
  });
  if (filtered) --gen.indent_level;
  --gen.indent_level;
  if (!sum.scope_vars.empty()) {
    gen._add_code_line(*entry->len_name + "[" + scope_key_expr + "] = len(" + append_target +
                       ")  # cardinality of comparison terms");
    if (scope_filter) --gen.indent_level;
    --gen.indent_level;
  } else {
    const std::string len_var = list_name + "_len";
    gen._add_code_line(len_var + " = len(" + list_name + ")  # cardinality of comparison terms");
    entry->len_var = len_var;
  }
  return quicksum_of(gen, *entry, sum.current_iterators);
}

}  // namespace

Value GurobiCodeGenerator::_expr_sum(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  const tree::Aggregate aggregate(expr_node);
  const Value iterators = aggregate.iterators();
  const Value index_constraint = aggregate.filter();
  const Value inner_expression = aggregate.body();

  if (_comparison_sum_meta) {
    auto found = _comparison_sum_meta->find(expr_node.identity());
    if (found != _comparison_sum_meta->end() && !found->second.entry->list_name.empty()) {
      const ComparisonSumEntry& entry = *found->second.entry;
      if (entry.scope_vars.empty() || scope_bound(entry.scope_vars, current_iterators))
        return Value(quicksum_of(*this, entry, current_iterators));
    }
  }

  host::logging::Logger& logger = mipapi_logger();
  logger.debug([&] {
    return "[GurobiCodeGen] SUM: iterators=" + host::repr(iterators) + ", index_constraint=" +
           host::repr(index_constraint) + ", inner_expression=" + host::repr(inner_expression);
  });
  // Without iterators the script would read "gp.quicksum(body )": no expression at all.
  if (host::iteration_items(iterators).empty()) throw host::ValueError("A sum needs at least one iterator.");
  SumParts sum{expr_node, current_iterators, index_constraint, {}, {}, {}, {}, {}, std::nullopt};
  read_iterators(*this, iterators, sum);
  logger.debug([&] {
    return "[GurobiCodeGen] SUM loop_vars=" + joined(sum.loop_vars, ", ") + ", loop_ranges=" +
           joined(sum.loop_ranges, ", ");
  });
  std::tie(sum.scope_vars, sum.scope_ranges) = _active_scope_iterators(current_iterators, sum.loop_vars);
  sum.key = struct_key(*this, sum);

  if (sum.key && _comparison_sum_key_map) {
    auto found = _comparison_sum_key_map->find(*sum.key);
    if (found != _comparison_sum_key_map->end()) {
      const ComparisonSumEntry& meta = *found->second;
      if (meta.scope_vars == sum.scope_vars &&
          (meta.scope_vars.empty() || scope_bound(meta.scope_vars, current_iterators))) {
        // The statements that count or tie a sum find its list under the sum's own node.
        (*_comparison_sum_meta)[expr_node.identity()] = SumNodeEntry{expr_node, found->second};
        return Value(quicksum_of(*this, meta, current_iterators));
      }
    }
  }

  IteratorMap active = _active_iterator_ranges.value_or(IteratorMap());
  AttributeScope ranges_scope(_active_iterator_ranges, std::optional<IteratorMap>(active));
  for (std::size_t k = 0; k < sum.loop_vars.size(); ++k) active.set(sum.loop_vars[k], sum.loop_ranges[k]);
  _active_iterator_ranges = std::move(active);
  AttributeScope loops_scope(_loops_in_sight);
  _enter_loops(iterators);
  // The auxiliaries made for the terms exist only where the filter lets a term in: a term
  // outside it may read data that does not exist.
  std::vector<ActiveFilter> filters = _active_iterator_filters.value_or(std::vector<ActiveFilter>());
  AttributeScope filters_scope(_active_iterator_filters, std::optional<std::vector<ActiveFilter>>(filters));
  std::optional<std::string> own_filter;
  if (!index_constraint.is_none()) {
    own_filter = _emit_index_condition(index_constraint, sum.new_iterators);
    logger.debug([&] { return "[GurobiCodeGen] SUM cond_str: " + *own_filter; });
    filters.push_back({sum.loop_vars, *own_filter});
  }
  _active_iterator_filters = std::move(filters);

  // A count of comparisons of data is a count the script makes; over decision variables
  // every term needs a binary.
  const Value inner_unwrapped = unwrap_parens(inner_expression);
  if (!symbolic && is_relation(inner_unwrapped) && _expr_depends_on_decision_var(inner_unwrapped))
    return Value(sum_of_comparisons(*this, sum, inner_unwrapped));

  const std::string inner_expr_str = script_text(_traverse_expression(inner_expression, sum.new_iterators, symbolic));
  logger.debug([&] { return "[GurobiCodeGen] SUM inner_expr_str: " + inner_expr_str; });
  std::vector<std::string> clauses;
  for (std::size_t k = 0; k < sum.loop_vars.size(); ++k)
    clauses.push_back("for " + sum.loop_vars[k] + " in " + sum.loop_ranges[k]);
  std::string gen = inner_expr_str + " " + joined(clauses, " ");
  if (own_filter) gen += " if " + *own_filter;
  // A sum over data is a number, which may stand wherever the data may (a factor of a
  // variable, a statement decided by the data alone): the solver's sum makes an expression.
  const char* summation = _expr_depends_on_decision_var(expr_node) ? "gp.quicksum(" : "sum(";
  logger.debug([&] { return "[GurobiCodeGen] SUM generated: " + std::string(summation) + gen + ")"; });
  return Value(summation + gen + ")");
}

}  // namespace zolmo
