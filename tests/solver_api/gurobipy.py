"""Test stand-in for the commercial solver's Python API (import name gurobipy).

It implements exactly what the solver-API scripts of this project call, on top of
scipy.optimize.milp, so that those scripts can be solved and compared in the tests. It is
never installed or shipped. Anything it does not implement is refused with an error that
names it: a script that relies on more than this must fail, never be solved differently.

Supported: gp.Model(name); model.addVar and model.addVars (one iterable of keys) with vtype,
lb, ub and name; linear expressions of variables and numbers (+, -, *, / by a number,
unary minus) and gp.quicksum; constraints from the comparisons <=, >= and ==;
model.addConstr, model.addGenConstrIndicator (a binary variable, 0 or 1, a comparison),
model.setObjective, model.update, model.setParam(DualReductions), model.optimize;
model.status, ObjVal, MIPGap (integer models only, as the real API), Runtime, NodeCount,
IterCount, getVars(), getConstrs(); a variable's VarName and X; a constraint's ConstrName
(what the tests read of the names the scripts give); gp.LinExpr() for an expression without
variables, gp.LinExpr(constant), gp.LinExpr(variable) and gp.LinExpr(expression).

What the real module refuses, it refuses with its own error class, GurobiError, whose errno
says why: names that are not ASCII (10003, invalid argument), an argument of the wrong kind
(10003), and an attribute that has no value (10005, data not available: MIPGap of a model
without integer variables, ObjVal and X without a solution).

A model that HiGHS refuses as numerically unsound (a coefficient above 1e15, say) ends with
the module's status NUMERIC, as the real solver ends a model it cannot solve for numerical
trouble, never as infeasible.

The solver has no indicator constraints of its own: each becomes rows whose big-M is sized
from the bounds of the variables in its comparison, once rows over a single variable have
become bounds; over a comparison without finite bounds the big-M is INDICATOR_BIG_M, which
no tolerance keeps exact. Every answer is therefore checked as the matrix scripts check
theirs: with its integer columns rounded, every bound, row and indicator of the model must
hold within 1e-5 times the largest coefficient of its terms (at least 1). HiGHS as SciPy
1.10 ships it answers some models with integer columns wrongly both with presolve and
without, so a model of up to MOST_COLUMNS_SOLVED_BOTH_WAYS columns with integer columns is
solved both ways, a larger one without presolve where the answer with it does not hold; the
best answer that holds is kept, its continuous columns solved again with the integer ones
fixed. When none holds the model ends with the status NUMERIC, as the real solver ends a
model it cannot trust. MIPGap is the relative gap the kept solve ended with.
"""

import math
import time

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, milp
from scipy.sparse import coo_matrix


# The most columns of a model with integer columns that is solved both with and without
# presolve (the matrix scripts' limit).
MOST_COLUMNS_SOLVED_BOTH_WAYS = 1000

# The big-M of an indicator over a comparison without finite bounds.
INDICATOR_BIG_M = 1e6

# How far an answer may miss a bound, or a row per unit of its largest coefficient.
_CHECK_TOLERANCE = 1e-5


def _refuse(what):
    return AttributeError("gurobipy stand-in: " + what + " is not implemented")


# The module's error numbers for the refusals below.
INVALID_ARGUMENT = 10003
DATA_NOT_AVAILABLE = 10005


def __getattr__(name):
    raise _refuse("gurobipy." + name)


class _Constants(type):
    def __getattr__(cls, name):
        raise _refuse(cls.__name__ + "." + name)


class GRB(metaclass=_Constants):
    BINARY = "B"
    INTEGER = "I"
    CONTINUOUS = "C"
    INFINITY = 1e100
    MINIMIZE = 1
    MAXIMIZE = -1
    LOADED = 1
    OPTIMAL = 2
    INFEASIBLE = 3
    INF_OR_UNBD = 4
    UNBOUNDED = 5
    TIME_LIMIT = 9
    NUMERIC = 12

    class Param(metaclass=_Constants):
        DualReductions = "DualReductions"


class GurobiError(Exception):
    """The module's error: errno (an integer) and message (a text), as the real one."""

    def __init__(self, errno, message):
        super().__init__(message)
        self.errno = errno
        self.message = message


def _invalid(message):
    return GurobiError(INVALID_ARGUMENT, "gurobipy stand-in: " + message)


def _beyond_stand_in(message):
    """What the real module may take but the stand-in does not model: no errno of the module."""
    return GurobiError(None, "gurobipy stand-in: " + message)


def _not_available(attribute):
    return GurobiError(DATA_NOT_AVAILABLE, "Unable to retrieve attribute '" + attribute + "'")


def _checked_name(name, what):
    """The module stores names as ASCII strings: any other character is refused."""
    if not isinstance(name, str):
        raise _invalid("the name of " + what + " must be a string, got " + type(name).__name__)
    if not name.isascii():
        raise _invalid("the name " + repr(name) + " of " + what + " is not ASCII")
    return name


def _is_number(value):
    return isinstance(value, (int, float))


class LinExpr:
    """sum(coef * variable) + constant; coefficients keyed by variable position."""

    __slots__ = ("terms", "constant")

    def __init__(self, arg1=0.0, arg2=None):
        # The module's own forms take a number, a variable or an expression (copied); the
        # stand-in builds its expressions from terms keyed by variable position and a constant.
        if isinstance(arg1, dict):
            self.terms = arg1
            self.constant = 0.0 if arg2 is None else arg2
            return
        if arg2 is not None or isinstance(arg1, (list, tuple)):
            raise _beyond_stand_in("LinExpr from lists of coefficients and variables is not implemented")
        other = LinExpr.of(arg1)
        self.terms = dict(other.terms)
        self.constant = other.constant

    @staticmethod
    def of(value):
        if isinstance(value, LinExpr):
            return value
        if isinstance(value, Var):
            return LinExpr({value.index: 1.0}, 0.0)
        if _is_number(value):
            return LinExpr({}, float(value))
        raise _invalid("cannot use a " + type(value).__name__ + " in a linear expression")

    def _combined(self, other, sign):
        other = LinExpr.of(other)
        terms = dict(self.terms)
        for index, coef in other.terms.items():
            terms[index] = terms.get(index, 0.0) + sign * coef
        return LinExpr(terms, self.constant + sign * other.constant)

    def _scaled(self, factor):
        if isinstance(factor, (Var, LinExpr)):
            raise _beyond_stand_in("only linear expressions are implemented (a product of variables)")
        factor = float(factor)
        return LinExpr({index: coef * factor for index, coef in self.terms.items()}, self.constant * factor)

    def __add__(self, other):
        return self._combined(other, 1.0)

    __radd__ = __add__

    def __sub__(self, other):
        return self._combined(other, -1.0)

    def __rsub__(self, other):
        return LinExpr.of(other)._combined(self, -1.0)

    def __mul__(self, other):
        return self._scaled(other)

    __rmul__ = __mul__

    def __truediv__(self, other):
        if isinstance(other, (Var, LinExpr)):
            raise _beyond_stand_in("division by a variable is not implemented")
        return self._scaled(1.0 / float(other))

    def __neg__(self):
        return self._scaled(-1.0)

    def __le__(self, other):
        return TempConstr(self - other, "<")

    def __ge__(self, other):
        return TempConstr(self - other, ">")

    def __eq__(self, other):
        return TempConstr(self - other, "=")

    def __bool__(self):
        raise _invalid("a linear expression has no truth value")

    __hash__ = None


class Var:
    __slots__ = ("index", "VarName", "vtype", "lb", "ub", "_model")

    def __init__(self, model, index, name, vtype, lb, ub):
        self._model = model
        self.index = index
        self.VarName = name
        self.vtype = vtype
        self.lb = lb
        self.ub = ub

    @property
    def X(self):
        values = self._model._values
        if values is None:
            raise _not_available("X")
        return values[self.index]

    def __getattr__(self, name):
        raise _refuse("Var." + name)

    def _expr(self):
        return LinExpr.of(self)

    def __add__(self, other):
        return self._expr() + other

    __radd__ = __add__

    def __sub__(self, other):
        return self._expr() - other

    def __rsub__(self, other):
        return LinExpr.of(other) - self._expr()

    def __mul__(self, other):
        return self._expr() * other

    __rmul__ = __mul__

    def __truediv__(self, other):
        return self._expr() / other

    def __neg__(self):
        return -self._expr()

    def __le__(self, other):
        return self._expr() <= other

    def __ge__(self, other):
        return self._expr() >= other

    def __eq__(self, other):
        return self._expr() == other

    def __bool__(self):
        raise _invalid("a variable has no truth value")

    def __hash__(self):
        return id(self)


class TempConstr:
    """expr sense 0, sense one of '<', '>', '='."""

    __slots__ = ("expr", "sense")

    def __init__(self, expr, sense):
        self.expr = expr
        self.sense = sense

    def __bool__(self):
        raise _invalid("a constraint has no truth value")


class Constr:
    __slots__ = ("ConstrName",)

    def __init__(self, name):
        self.ConstrName = name

    def __getattr__(self, name):
        raise _refuse("Constr." + name)


def _expr_holds(expr, sense, values):
    """Whether expr sense 0 holds at the values, within the check's tolerance in the units of
    the expression's largest coefficient."""
    value = expr.constant + sum(coef * values[index] for index, coef in expr.terms.items())
    tolerance = _CHECK_TOLERANCE * max([1.0] + [abs(coef) for coef in expr.terms.values()])
    if sense == "<":
        return value <= tolerance
    if sense == ">":
        return value >= -tolerance
    return abs(value) <= tolerance


def _integral_bound(value, upward):
    """The integer an integer column's bound amounts to; values within rounding noise of an
    integer are taken as that integer."""
    nearest = round(value)
    if abs(value - nearest) <= 1e-9 * max(1.0, abs(value)):
        return float(nearest)
    return float(math.ceil(value) if upward else math.floor(value))


def quicksum(items):
    """The items added in their order into one expression, which grows in place: adding
    them one by one with + would copy the terms at every step."""
    terms = {}
    constant = 0.0
    for item in items:
        if isinstance(item, Var):
            terms[item.index] = terms.get(item.index, 0.0) + 1.0
            continue
        item = LinExpr.of(item)
        for index, coef in item.terms.items():
            terms[index] = terms.get(index, 0.0) + coef
        constant += item.constant
    return LinExpr(terms, constant)


def _key_text(key):
    parts = key if isinstance(key, tuple) else (key,)
    return ",".join(str(part) for part in parts)


class Model:
    def __init__(self, name=""):
        self.ModelName = _checked_name(name, "a model")
        self._variables = []
        self._rows = []  # (expression, sense, name): expression sense 0
        self._indicators = []  # (binary variable, value that switches it on, TempConstr, name)
        self._constrs = []
        self._objective = LinExpr()
        self._sense = GRB.MINIMIZE
        self._params = {}
        self._values = None
        self._objective_value = None
        self._status = GRB.LOADED
        self._runtime = 0.0
        self._node_count = 0.0
        self._mip_gap = 0.0
        self._is_mip = False

    def __getattr__(self, name):
        raise _refuse("Model." + name)

    def _new_var(self, name, vtype, lb, ub):
        if vtype not in (GRB.BINARY, GRB.INTEGER, GRB.CONTINUOUS):
            raise _beyond_stand_in("variable type " + repr(vtype) + " is not implemented")
        if vtype == GRB.BINARY:
            lb, ub = max(lb, 0.0), min(ub, 1.0)
        var = Var(self, len(self._variables), name, vtype, float(lb), float(ub))
        self._variables.append(var)
        return var

    def addVar(self, lb=0.0, ub=GRB.INFINITY, vtype=GRB.CONTINUOUS, name=""):
        return self._new_var(_checked_name(name, "a variable") or "C" + str(len(self._variables)), vtype, lb, ub)

    def addVars(self, keys, lb=0.0, ub=GRB.INFINITY, vtype=GRB.CONTINUOUS, name=""):
        if isinstance(keys, int):
            raise _beyond_stand_in("addVars with a count is not implemented; pass the keys")
        family = {}
        for key in keys:
            label = name + "[" + _key_text(key) + "]" if name else "C" + str(len(self._variables))
            family[key] = self._new_var(_checked_name(label, "a variable"), vtype, lb, ub)
        return family

    def update(self):
        pass

    def setParam(self, param, value):
        if param != GRB.Param.DualReductions:
            raise _refuse("parameter " + repr(param))
        self._params[param] = value

    def setObjective(self, expr, sense=GRB.MINIMIZE):
        if sense not in (GRB.MINIMIZE, GRB.MAXIMIZE):
            raise _beyond_stand_in("objective sense " + repr(sense) + " is not implemented")
        self._objective = LinExpr.of(expr)
        self._sense = sense

    def addConstr(self, constr, name=""):
        if not isinstance(constr, TempConstr):
            raise _invalid("addConstr needs a comparison of expressions, got "
                              + type(constr).__name__)
        _checked_name(name, "a constraint")
        self._rows.append((constr.expr, constr.sense, name))
        added = Constr(name)
        self._constrs.append(added)
        return added

    def addGenConstrIndicator(self, binvar, binval, lhs, name=""):
        if not isinstance(binvar, Var):
            raise _invalid("an indicator constraint needs a binary variable, got "
                              + type(binvar).__name__)
        if binvar.vtype != GRB.BINARY:
            kind = "an integer" if binvar.vtype == GRB.INTEGER else "a continuous"
            raise _invalid("an indicator constraint needs a binary variable, got "
                              + kind + " one")
        if binval not in (0, 1) or isinstance(binval, bool):
            raise _invalid("an indicator switches at 0 or 1, not " + repr(binval))
        if not isinstance(lhs, TempConstr):
            raise _invalid("addGenConstrIndicator needs a comparison of expressions, got "
                              + type(lhs).__name__)
        _checked_name(name, "a constraint")
        self._indicators.append((binvar, binval, lhs, name))
        added = Constr(name)
        self._constrs.append(added)
        return added

    def getVars(self):
        return list(self._variables)

    def getConstrs(self):
        return list(self._constrs)

    @property
    def status(self):
        return self._status

    @property
    def ObjVal(self):
        if self._objective_value is None:
            raise _not_available("ObjVal")
        return self._objective_value

    @property
    def MIPGap(self):
        if not self._is_mip:
            raise _not_available("MIPGap")
        return self._mip_gap

    @property
    def Runtime(self):
        return self._runtime

    @property
    def NodeCount(self):
        return self._node_count

    @property
    def IterCount(self):
        return 0.0

    def optimize(self):
        started = time.perf_counter()
        self._values = None
        self._objective_value = None
        self._is_mip = any(v.vtype != GRB.CONTINUOUS for v in self._variables)
        status, values, node_count, self._mip_gap = self._solve()
        if status == GRB.INF_OR_UNBD and self._params.get(GRB.Param.DualReductions, 1) == 0:
            status, values, node_count = self._settle_inf_or_unbd()
        self._status = status
        self._node_count = float(node_count)
        if status == GRB.OPTIMAL:
            self._values = [float(v) for v in values]
            self._objective_value = self._objective.constant + sum(
                coef * self._values[index] for index, coef in self._objective.terms.items())
        self._runtime = time.perf_counter() - started

    # ---- solving through milp ----

    def _bound(self, value):
        if value >= GRB.INFINITY:
            return math.inf
        if value <= -GRB.INFINITY:
            return -math.inf
        return value

    # Integer columns with fractional bounds are rounded inwards, as the bounds of their rows
    # are below.
    def _column_bound(self, var, value, upward):
        value = self._bound(value)
        if var.vtype != GRB.CONTINUOUS and math.isfinite(value):
            return _integral_bound(value, upward)
        return value

    def _constant_rows_hold(self, tolerance=1e-9):
        for expr, sense, _ in self._rows:
            if any(coef != 0.0 for coef in expr.terms.values()):
                continue
            value = expr.constant
            if (sense == "<" and value > tolerance) or (sense == ">" and value < -tolerance) or (
                    sense == "=" and abs(value) > tolerance):
                return False
        return True

    def _solve(self, objective=True):
        """(status, values, node count, gap) of the model."""
        n = len(self._variables)
        if not self._constant_rows_hold():
            return GRB.INFEASIBLE, None, 0, 0.0
        if n == 0:
            return GRB.OPTIMAL, [], 0, 0.0
        sign = -1.0 if self._sense == GRB.MAXIMIZE else 1.0
        c = np.zeros(n)
        if objective:
            for index, coef in self._objective.terms.items():
                c[index] += sign * coef
        column_lower = [self._column_bound(v, v.lb, upward=True) for v in self._variables]
        column_upper = [self._column_bound(v, v.ub, upward=False) for v in self._variables]
        rows, cols, data, lower, upper = [], [], [], [], []
        for expr, sense, _ in self._rows:
            nonzero = [(index, coef) for index, coef in expr.terms.items() if coef != 0.0]
            if not nonzero:
                continue
            if len(nonzero) == 1:
                # A row over one variable is a bound of it: HiGHS's presolve (SciPy 1.10)
                # misjudges some models that state their bounds as rows, and some whose
                # integer columns have fractional bounds, so those are rounded inwards.
                index, coef = nonzero[0]
                value = -expr.constant / coef
                integer = self._variables[index].vtype != GRB.CONTINUOUS
                if sense in ("=", "<" if coef > 0 else ">"):
                    upper_value = _integral_bound(value, upward=False) if integer else value
                    column_upper[index] = min(column_upper[index], upper_value)
                if sense in ("=", ">" if coef > 0 else "<"):
                    lower_value = _integral_bound(value, upward=True) if integer else value
                    column_lower[index] = max(column_lower[index], lower_value)
                continue
            row = len(lower)
            for index, coef in expr.terms.items():
                rows.append(row)
                cols.append(index)
                data.append(coef)
            rhs = -expr.constant
            lower.append(rhs if sense in (">", "=") else -math.inf)
            upper.append(rhs if sense in ("<", "=") else math.inf)
        if any(low > high for low, high in zip(column_lower, column_upper)):
            return GRB.INFEASIBLE, None, 0, 0.0
        for row_terms, rhs_lower, rhs_upper in self._indicator_rows(column_lower, column_upper):
            row = len(lower)
            for index, coef in row_terms.items():
                rows.append(row)
                cols.append(index)
                data.append(coef)
            lower.append(rhs_lower)
            upper.append(rhs_upper)
        integrality = np.array([0 if v.vtype == GRB.CONTINUOUS else 1 for v in self._variables])
        bounds = Bounds(column_lower, column_upper)
        constraints = []
        if lower:
            matrix = coo_matrix((data, (rows, cols)), shape=(len(lower), n)).tocsr()
            constraints.append(LinearConstraint(matrix, lower, upper))

        def run(with_presolve):
            return milp(c, integrality=integrality, bounds=bounds, constraints=constraints,
                        options={"presolve": with_presolve})

        # HiGHS's presolve (SciPy 1.10) calls some feasible models infeasible and gives some
        # points that break a bound or a row, or a wrong optimum at whole values; without
        # presolve its branch and bound over rows of a large big-M prunes optima.
        results = [run(True)]
        first = results[0]
        both_ways = self._is_mip and n <= MOST_COLUMNS_SOLVED_BOTH_WAYS
        if both_ways or first.status == 2 or (
                first.status == 0 and not self._answer_holds(first.x, column_lower, column_upper)):
            results.append(run(False))
        held = [r for r in results if r.status == 0 and self._answer_holds(r.x, column_lower, column_upper)]
        node_count = sum(getattr(r, "mip_node_count", 0) or 0 for r in results)
        if held:
            best = min(held, key=lambda r: float(c @ self._rounded(r.x)))
            gap = getattr(best, "mip_gap", 0.0) or 0.0
            return GRB.OPTIMAL, self._resolved(best.x, c, constraints, column_lower, column_upper), node_count, gap
        # The solve without presolve, where there were two, has the last word; an answer
        # that does not hold is none.
        result = results[-1]
        if result.status == 0:
            return GRB.NUMERIC, None, node_count, 0.0
        # SciPy gives HiGHS's refusal of a model it cannot trust ("Model error") the status
        # of infeasibility; the real module ends such a model with its numerical status.
        if result.status == 2 and not result.message.startswith("The problem is infeasible"):
            return GRB.NUMERIC, None, node_count, 0.0
        if result.status == 2:
            return GRB.INFEASIBLE, None, node_count, 0.0
        if result.status == 3:
            return GRB.UNBOUNDED, None, node_count, 0.0
        if result.status == 4 and "unbounded or infeasible" in result.message:
            return GRB.INF_OR_UNBD, None, node_count, 0.0
        if result.status == 1:
            return GRB.TIME_LIMIT, None, node_count, 0.0
        raise _beyond_stand_in("milp ended with status " + str(result.status) + ": " + result.message)

    def _rounded(self, x):
        return np.array([float(np.round(value)) if v.vtype != GRB.CONTINUOUS else float(value)
                         for v, value in zip(self._variables, x)])

    def _answer_holds(self, x, column_lower, column_upper):
        """Whether the answer, its integer columns rounded, meets every bound, row and
        switched-on indicator of the model."""
        values = self._rounded(x)
        integer = [v.vtype != GRB.CONTINUOUS for v in self._variables]
        if any(whole and abs(value - rounded) > _CHECK_TOLERANCE for whole, value, rounded in zip(integer, x, values)):
            return False
        if any(value < low - _CHECK_TOLERANCE or value > high + _CHECK_TOLERANCE
               for value, low, high in zip(values, column_lower, column_upper)):
            return False
        if not all(_expr_holds(expr, sense, values) for expr, sense, _ in self._rows):
            return False
        return all(_expr_holds(constr.expr, constr.sense, values) for binvar, binval, constr, _ in self._indicators
                   if round(values[binvar.index]) == binval)

    def _resolved(self, x, c, constraints, column_lower, column_upper):
        """The answer with its integer columns at whole values and its continuous columns
        solved again with those fixed, where that solve holds."""
        values = self._rounded(x)
        continuous = [v.vtype == GRB.CONTINUOUS for v in self._variables]
        if not any(continuous):
            return values
        fixed = Bounds([low if free else value for free, low, value in zip(continuous, column_lower, values)],
                       [high if free else value for free, high, value in zip(continuous, column_upper, values)])
        lp = milp(c, bounds=fixed, constraints=constraints)
        if lp.status == 0 and self._answer_holds(lp.x, column_lower, column_upper):
            return np.array([value if free else whole for free, value, whole in zip(continuous, lp.x, values)])
        return values

    # binvar == binval implies expr sense 0: with s the binary's distance from binval (s = b
    # or 1 - b), expr <= U * s and expr >= L * s, where [L, U] is the range of expr over the
    # column bounds, hold the comparison at s = 0 and say nothing beyond those bounds at s = 1.
    # A side without a finite bound takes INDICATOR_BIG_M.
    def _indicator_rows(self, column_lower, column_upper):
        for binvar, binval, constr, name in self._indicators:
            expr = constr.expr
            low = high = expr.constant
            for index, coef in expr.terms.items():
                if coef == 0.0:
                    continue
                low += coef * (column_lower[index] if coef > 0 else column_upper[index])
                high += coef * (column_upper[index] if coef > 0 else column_lower[index])
            bounded_below = constr.sense in (">", "=")
            bounded_above = constr.sense in ("<", "=")
            for below, wanted in ((True, bounded_below), (False, bounded_above)):
                if not wanted:
                    continue
                reach = low if below else high
                if not math.isfinite(reach):
                    reach = -INDICATOR_BIG_M if below else INDICATOR_BIG_M
                terms = dict(expr.terms)
                terms[binvar.index] = terms.get(binvar.index, 0.0) + (-reach if binval == 0 else reach)
                rhs = -expr.constant + (0.0 if binval == 0 else reach)
                yield (terms, rhs, math.inf) if below else (terms, -math.inf, rhs)

    # Without dual reductions the answer is one of the two: a model with a feasible point
    # and no optimum is unbounded.
    def _settle_inf_or_unbd(self):
        status, _, node_count, _ = self._solve(objective=False)
        if status == GRB.INFEASIBLE:
            return GRB.INFEASIBLE, None, node_count
        if status == GRB.OPTIMAL:
            return GRB.UNBOUNDED, None, node_count
        return status, None, node_count
