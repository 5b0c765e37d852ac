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
// Texts are UTF-8; text functions count characters. Error positions are 0-based character offsets.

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
    static constexpr std::uint64_t maxWork = 20'000'000;            // evaluated nodes, roughly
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
class Evaluator {
public:
    struct Entry;
    // A formula looked up once, for callers that keep it (skips hashing the text).
    class Prepared {
    public:
        Prepared() = default;

    private:
        friend class Evaluator;
        explicit Prepared(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
        std::shared_ptr<Entry> entry_;
    };

    Evaluator();
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // Entry 0 is x. With equal names the first entry wins.
    void setVariables(std::vector<std::pair<std::string, double>> vars);
    void setX(double x);
    std::size_t variableCount() const { return values_.size(); }

    Result evaluate(std::string_view text);
    std::optional<double> evaluateNumber(std::string_view text);

    Prepared prepare(std::string_view text);
    Result evaluate(const Prepared& p);
    std::optional<double> evaluateNumber(const Prepared& p);

    std::size_t cacheSize() const;

private:
    struct Impl;
    std::shared_ptr<Entry> lookup(std::string_view text);
    bool bind(Entry& e);

    std::unique_ptr<Impl> impl_;
    std::vector<double> values_;
    std::uint64_t generation_ = 1;
};

} // namespace formula
