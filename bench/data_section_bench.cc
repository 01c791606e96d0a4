// The solver-API script's data section on a million entries: the time the generator takes
// to write it, and the time and memory the scripts' Python takes to load it.
//
// usage: build/data_section_bench [N] [PYTHON]   (N x N entries per shape, default 1000)
//
// Each shape is one parameter over a range of N values and a set of N names, given the way
// the data text gives it: nested lists, a map keyed by index tuples, a map of rows, and (N*N
// values over one range) a plain list. The section is written by the generator alone (no
// front end), saved to a file, and executed by a fresh Python, which reports its compile
// time, its run time and its peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "host/value.h"
#include "mipapi_writer/mipapi_writer.h"

namespace {

using zolmo::host::Items;
using zolmo::host::Value;

Value record(std::initializer_list<std::pair<Value, Value>> entries) { return Value::dict(entries); }
Value number(std::int64_t v) { return record({{"type", "number"}, {"value", Value(v)}}); }

Value range_dim(std::int64_t n) {
  return record({{"type", "named_range_dimension"}, {"name", "R"}, {"start", number(1)}, {"end", number(n)}});
}

// A model tree: the set S, the range R = 1..n, and the parameter p over `dims`.
Value model(std::int64_t n, const Items& dims) {
  Items declarations = {record({{"type", "typed_set_external"}, {"name", "S"}}),
                        record({{"type", "range_declaration_inline"}, {"name", "R"}, {"start", number(1)},
                                {"end", number(n)}}),
                        record({{"type", "parameter_external_indexed"}, {"name", "p"},
                                {"dimensions", Value::list(dims)}})};
  return record({{"declarations", Value::list(std::move(declarations))}, {"objective", Value()},
                 {"constraints", Value::list()}});
}

double value_at(std::int64_t i, std::int64_t j) { return static_cast<double>((i * 7919 + j) % 1000) + 0.5; }

struct Shape {
  const char* name;
  std::int64_t range_end;  // R = 1..range_end
  Items dims;
  Value data;
};

std::vector<Shape> shapes(std::int64_t n) {
  Items names;
  for (std::int64_t j = 0; j < n; ++j) names.emplace_back("s" + std::to_string(j));
  const Value set_dim = record({{"type", "named_set_dimension"}, {"name", "S"}});
  Items rows;
  Value keyed = Value::dict(), row_map = Value::dict();
  Items flat;
  for (std::int64_t i = 1; i <= n; ++i) {
    Items row;
    for (std::int64_t j = 0; j < n; ++j) {
      row.emplace_back(value_at(i, j));
      keyed.as_dict().set(Value::tuple({Value(i), names[j]}), Value(value_at(i, j)));
      flat.emplace_back(value_at(i, j));
    }
    rows.push_back(Value::list(row));
    row_map.as_dict().set(Value(i), Value::list(std::move(row)));
  }
  return {{"nested lists", n, {range_dim(n), set_dim}, Value::list(std::move(rows))},
          {"map keyed by index tuples", n, {range_dim(n), set_dim}, keyed},
          {"map of rows", n, {range_dim(n), set_dim}, row_map},
          {"list over one range", n * n, {range_dim(n * n)}, Value::list(std::move(flat))}};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Python's own report on loading the file: compile seconds, run seconds, peak kilobytes.
std::string python_load(const std::string& python, const std::string& path) {
  const std::string probe =
      "import resource, sys, time\n"
      "t0 = time.perf_counter(); code = compile(open(sys.argv[1]).read(), sys.argv[1], 'exec')\n"
      "t1 = time.perf_counter(); exec(code, {})\n"
      "t2 = time.perf_counter()\n"
      "print('compile %.2f s, run %.2f s, peak %d MB' % (t1 - t0, t2 - t1, "
      "resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024))\n";
  const std::string probe_path = path + ".probe.py";
  std::ofstream(probe_path) << probe;
  const std::string out_path = path + ".out";
  const std::string command = python + " " + probe_path + " " + path + " > " + out_path + " 2>&1";
  const int status = std::system(command.c_str());
  std::string report;
  std::getline(std::ifstream(out_path), report);
  std::remove(probe_path.c_str());
  std::remove(out_path.c_str());
  return status == 0 ? report : "failed: " + report;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000;
  const std::string python = argc > 2 ? argv[2] : "/usr/bin/python3";
  const std::string path = "/tmp/zolmo_data_section_bench.py";
  std::cout << n * n << " entries per shape\n";
  for (Shape& shape : shapes(n)) {
    Value names = Value::list();
    for (std::int64_t j = 0; j < n; ++j) names.list_items().emplace_back("s" + std::to_string(j));
    Value data = Value::dict({{"S", names}, {"p", shape.data}});
    zolmo::GurobiCodeGenerator gen(model(shape.range_end, shape.dims), data);
    const auto start = std::chrono::steady_clock::now();
    gen._generate_data_declarations(gen.data_dict);
    const double written = seconds_since(start);
    std::size_t bytes = 0;
    {
      std::ofstream out(path);
      for (const std::string& line : gen.gurobi_code_lines) {
        out << line << '\n';
        bytes += line.size() + 1;
      }
    }
    std::cout << shape.name << ": written in " << written << " s (" << bytes / 1000000 << " MB); loaded: "
              << python_load(python, path) << std::endl;
  }
  std::remove(path.c_str());
  return 0;
}
