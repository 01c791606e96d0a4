// Tk variables: Tcl global variables that widgets show and change (-textvariable,
// -variable). Each object names one variable of one interpreter; copies name the same one.
#pragma once

#include <string>
#include <string_view>

#include "tk/interp.h"

namespace zolmo::tk {

class Variable {
 public:
  const std::string& name() const noexcept { return name_; }
  operator Word() const { return Word(name_); }

 protected:
  Variable(Interp& interp, const Word& initial) : interp_(&interp), name_(interp.new_variable_name()) {
    interp.set_variable(name_, initial);
  }
  Interp* interp_;
  std::string name_;
};

class StringVar : public Variable {
 public:
  StringVar(Interp& interp, std::string_view initial = "") : Variable(interp, Word(initial)) {}
  std::string get() const { return interp_->get_variable(name_); }
  void set(std::string_view value) { interp_->set_variable(name_, Word(value)); }
};

class BooleanVar : public Variable {
 public:
  BooleanVar(Interp& interp, bool initial) : Variable(interp, Word(initial ? 1 : 0)) {}
  bool get() const { return interp_->get_boolean_variable(name_); }
  void set(bool value) { interp_->set_variable(name_, Word(value ? 1 : 0)); }
};

class IntVar : public Variable {
 public:
  IntVar(Interp& interp, long long initial) : Variable(interp, Word(initial)) {}
  long long get() const { return interp_->get_integer_variable(name_); }
  void set(long long value) { interp_->set_variable(name_, Word(value)); }
};

}  // namespace zolmo::tk
