#pragma once

// The formula language of the channel formulas: compile once, evaluate many times with a new x.
//
// Operator precedence, loosest first (all binary operators are left-associative except ^):
//   1  |  OR  XOR                 logical or / exclusive or (short-circuit, give 1 or 0)
//   2  &  AND                     logical and (short-circuit)
//   3  !  NOT                     logical not (prefix): NOT a = b means NOT (a = b)
//   4  =  <>  <  <=  >  >=  LIKE  comparisons (give 1 or 0)
//   5  ||  BOR  BXOR              bitwise or / exclusive or on 64-bit integers
//   6  &&  BAND                   bitwise and
//   7  <<  >>  SHL  SHR           shifts (count 0..63)
//   8  +  -                       + joins texts when either side is a text
//   9  *  /  %  MOD  \  DIV       % and MOD: remainder with the sign of the dividend; \ and DIV: quotient toward zero
//  10  -  +  !!  BNOT             unary (prefix)
//  11  ^                          power, right-associative: -2^2 = -4, 2^3^2 = 512
//
// Numbers: 12, 0.5, 1.5e3, $FF (hexadecimal); ".5" and "5." are errors. Texts: "..." or '...',
// a doubled quote stands for itself. Names match without regard to case. Constants TRUE, FALSE, PI.
// Division (/, \, %) by zero is an error; so is a function outside its domain (SQRT(-1), LOG(0))
// and a result that is not a finite number.
//
// Statements are separated by ';':
//   expression                               its value becomes the program's result
//   name := expression                       to a VAR or GLOBAL (list variables and CONSTs are read-only)
//   VAR a, b := 2;  CONST c = 5;  GLOBAL g   VAR: this program or function; GLOBAL: also seen by the
//                                            functions declared after it; an unset variable is 0
//   BEGIN ... END
//   IF cond THEN ... [ELSE ...] ENDIF
//   WHILE cond DO ... WEND
//   REPEAT ... UNTIL cond
//   FOR i := a TO b [STEP s] DO ... NEXT     a, b, s evaluated once; s may be negative, not 0;
//                                            i is declared by the loop if it is not yet a variable
//   FUNCTION f(a, b) BEGIN ... END           declared before use; value: RETURN or last expression
//   FUNCTION f(a, b) FORWARD                 declares f so that functions can call each other
//   PROCEDURE p(a) BEGIN ... END             like FUNCTION, gives no value
//   RETURN [expression]                      at top level: ends the program with that value
// A program's result is the value of RETURN at top level or else of the last evaluated expression.
//
// Bounds (each an error like any other): formula length, nesting depth, loop passes and function
// calls per evaluation, work per evaluation, call depth, length of one text and text made per
// evaluation; see Limits.
//
// Values are numbers or texts. "+" joins when a side is a text; other arithmetic needs numbers, and a
// text counts only when it reads fully as a number with "." ('' is not 0). Comparing two texts is by
// bytes, case-sensitive; a number against a text compares numerically when the text is a number.
// LIKE: SQL pattern, % any run, _ one character, without regard to case, no escape character.
// Conditions (IF, WHILE, &, IFF...) need a number: non-zero is true.
//
// Functions (names without regard to case; those without arguments may omit the parentheses):
//   INC(v[,n]) DEC(v[,n])      v+n / v-n; on a VAR it also stores the result
//   SIN COS TAN ATAN ASIN ACOS ASINH ACOSH ATANH COSH SINH TANH EXP SQRT ABS SIGN
//   LOG = LN (natural), LG (base 10)
//   INT TRUNC (toward zero), FRAC (v - INT(v)), ROUND(v[,d]) half away from zero on the decimal
//   form, d = 0..15: ROUND(2.5) = 3, ROUND(1.005, 2) = 1.01
//   RND (0 <= r < 1), RND(n) (whole 0..n-1), RANDOMIZE([seed])
//   MAX MIN SUM AVG COUNT SUMOFSQUARES VARIANCE STDDEV (sample, 2+ numbers) VARIANCEP STDDEVP
//   IFF(c, a, b)               only the chosen branch is evaluated
//   CONCAT(...) CHR(code) CODE(t) LENGTH(t) TRIM TRIMLEFT TRIMRIGHT UPPERCASE LOWERCASE (ASCII and
//   Russian letters) MIDSTR(t, from, count) LEFTSTR(t, n) RIGHTSTR(t, n) POS(part, t) (1-based, 0:
//   absent) STRINGOFCHAR(c, n) ISNUMBER(v) HEX(n[, digits]) EXISTS('name') (a list or declared variable)
//   FORMAT(fmt, ...) printf-like: %d %i %x %X %f %e %g %s %%, width <= 64, precision <= 30
//   FORMATF(v[, decimals]) fixed notation, 2 decimals by default
//   INPUT(prompt[, default])   never asks: gives default, or ''; MSG(v) shows nothing, gives v
//   Dates are days since 1899-12-30 with the time of day as fraction: DATE, NOW, ENCODEDATE(y,m,d),
//   YEAR MONTH DAY HOUR MINUTE SECOND MILLISECOND, DAYOFWEEK (1 Monday .. 7 Sunday), ISLEAPYEAR(y),
//   FORMATDATE(fmt, d) with yyyy yy mm m dd d hh h nn n (minutes) ss s zzz
//
// Names: a VAR, parameter, GLOBAL or CONST hides a list variable of the same name; the functions
// DATE NOW RND RANDOMIZE hide list variables of their names when written without parentheses.
//
// Texts are UTF-8; text functions count characters. Error positions are 0-based character offsets.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "formula/value.h"

namespace formula {

struct Limits {
    static constexpr std::size_t maxFormulaLength = 64 * 1024;      // bytes of formula text
    static constexpr int maxNesting = 200;                          // depth of the parsed formula
    static constexpr std::uint64_t maxIterations = 1'000'000;       // loop passes + function calls
    static constexpr std::uint64_t maxWork = 10'000'000;            // evaluated nodes, roughly
    static constexpr int maxCallDepth = 256;
    static constexpr std::size_t maxTextLength = 1024 * 1024;       // bytes of one text value
    static constexpr std::uint64_t maxTextMade = 64 * 1024 * 1024;  // bytes of text made per evaluation
};

struct Error {
    std::string message;
    std::size_t position = 0; // 0-based character offset in the formula text
};

class Result {
public:
    Result(Value v) : v_(std::move(v)) {}
    Result(Error e) : v_(std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    const Value& value() const { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }
    // The computed number, or nothing: a text counts when it reads fully as a number with ".".
    std::optional<double> number() const;

private:
    std::variant<Value, Error> v_;
};

// The "number or nothing" rule on its own (same as Result::number()).
std::optional<double> numberOf(const Result& r);

class Program;

struct Compiled {
    std::shared_ptr<const Program> program; // null on error
    Error error;
};

// Parses and checks a formula; names not declared in it are left for the variable list.
Compiled compile(std::string_view text);

// Evaluates formulas over a variable list. Compiled programs are cached by their text and bound
// to the list once, so an evaluation with a new x does no name lookup. Not thread-safe.
// Internal: a formula that is a variable, a constant, or constants applied to a variable is
// computed inline from these, with no call into the evaluator: ((v + a) * m) + b, or run.
struct DirectForm {
    const double* var = nullptr;
    double a = 0, m = 1, b = 0;
    double (*run)(const void* chain, double v) = nullptr;
    const void* chain = nullptr;
    std::uint64_t generation = 0;
};
inline const DirectForm kNoDirectForm{};

class Evaluator {
public:
    struct Entry;
    using Direct = DirectForm;

    // A formula looked up once, for callers that keep it (skips hashing the text).
    class Prepared {
    public:
        Prepared() = default;

    private:
        friend class Evaluator;
        Prepared(std::shared_ptr<Entry> e, const Direct* d) : entry_(std::move(e)), direct_(d) {}
        std::shared_ptr<Entry> entry_;
        const Direct* direct_ = &kNoDirectForm;
    };

    Evaluator();
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // Entry 0 is x. With equal names the first entry wins.
    void setVariables(std::vector<std::pair<std::string, double>> vars);
    void setX(double x)
    {
        if (!values_.empty())
            values_[0] = x;
    }
    std::size_t variableCount() const { return values_.size(); }

    Result evaluate(std::string_view text);
    // The number, or nothing (an error, a text that is no number): the evaluation step's rule.
    std::optional<double> evaluateNumber(std::string_view text)
    {
        double v;
        return evaluateNumber(text, v) ? std::optional<double>(v) : std::nullopt;
    }
    bool evaluateNumber(std::string_view text, double& out);

    Prepared prepare(std::string_view text);
    Result evaluate(const Prepared& p);
    std::optional<double> evaluateNumber(const Prepared& p)
    {
        double v;
        return evaluateNumber(p, v) ? std::optional<double>(v) : std::nullopt;
    }
    bool evaluateNumber(const Prepared& p, double& out)
    {
        const Direct& d = *p.direct_;
        if (d.var && d.generation == generation_) {
            out = d.run ? d.run(d.chain, *d.var) : (*d.var + d.a) * d.m + d.b;
            return std::isfinite(out);
        }
        return evaluateNumberBound(p, out);
    }

    std::size_t cacheSize() const;

private:
    struct Impl;
    bool evaluateNumberBound(const Prepared& p, double& out);
    std::shared_ptr<Entry>& lookup(std::string_view text);
    bool bind(Entry& e);
    Result evaluateEntry(Entry& e);
    bool numberOfEntry(Entry& e, double& out);

    std::unique_ptr<Impl> impl_;
    std::vector<double> values_;
    std::uint64_t generation_; // unique across evaluators, so a handle never reads another's list
};

} // namespace formula
