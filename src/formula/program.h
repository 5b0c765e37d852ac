#pragma once

// Internal: the compiled form. A program is a tree of nodes, each evaluating itself; nodes whose
// type is known to be a number evaluate through num() without building a Value.

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/formula.h"

namespace formula {

namespace detail {

// Thrown inside an evaluation or compilation; pos is a byte offset in the formula text.
struct EvalError {
    std::string message;
    std::uint32_t pos;
};

[[noreturn]] void fail(std::uint32_t pos, std::string message);
std::string quoted(std::string_view name); // «name»

enum class Type : std::uint8_t { Number, Text, Any };

struct Function;

// Everything one evaluation needs; reused between evaluations to keep its buffers.
struct Ctx {
    const double* list = nullptr;         // variable list values
    const std::uint32_t* bind = nullptr;  // extern name index -> list index
    const std::vector<std::string>* listNames = nullptr; // upper-case names, for EXISTS
    const Program* program = nullptr;
    std::vector<Value> stack;             // frames of the program and the called functions
    std::size_t base = 0;                 // current frame
    int callDepth = 0;
    std::uintptr_t stackFloor = 0;        // native stack address below which calls refuse
    std::uint64_t iterations = 0;
    std::uint64_t work = 0;
    std::uint64_t textMade = 0;
    Value last;                           // value of the last expression statement in this frame
    bool hasLast = false;
    Value returned;
    std::mt19937_64* rng = nullptr;

    void reset(std::size_t frameSize)
    {
        if (!stack.empty())
            stack.clear();
        if (frameSize)
            stack.resize(frameSize);
        base = 0;
        callDepth = 0;
        iterations = 0;
        work = 0;
        textMade = 0;
        if (hasLast || last.isText())
            last = Value();
        hasLast = false;
    }
    void charge(std::uint64_t units, std::uint32_t pos)
    {
        work += units;
        if (work > Limits::maxWork)
            fail(pos, "Слишком долгое вычисление");
    }
    void pass(std::uint64_t weight, std::uint32_t pos)
    {
        if (++iterations > Limits::maxIterations)
            fail(pos, "Слишком много повторений циклов и вызовов");
        charge(weight, pos);
    }
    // Checks a text about to be kept and counts it against the evaluation's text budget.
    Value makeText(std::string s, std::uint32_t pos);
};

class Expr {
public:
    Expr(std::uint32_t pos, Type type) : pos(pos), type(type) {}
    virtual ~Expr() = default;
    virtual double num(Ctx& c) const = 0;
    virtual Value val(Ctx& c) const = 0;
    virtual bool isConst() const { return false; }

    std::uint32_t pos;
    Type type;
    int depth = 1;
    std::uint32_t w = 1; // node count: the work charged when a loop or a call runs it again
};

using ExprPtr = std::unique_ptr<Expr>;

// A node whose value is always a number.
class NumExpr : public Expr {
public:
    explicit NumExpr(std::uint32_t pos) : Expr(pos, Type::Number) {}
    Value val(Ctx& c) const final { return Value(num(c)); }
};

// A node that may give a text.
class ValExpr : public Expr {
public:
    ValExpr(std::uint32_t pos, Type type) : Expr(pos, type) {}
    double num(Ctx& c) const override;
};

// A value where a number is needed: a text must read fully as a number.
double toNumber(const Value& v, std::uint32_t pos);
// A condition: non-zero is true; must be a finite number.
inline bool truth(double v, std::uint32_t pos)
{
    if (!std::isfinite(v))
        fail(pos, "Результат вне диапазона чисел");
    return v != 0;
}

enum class Flow : std::uint8_t { Normal, Return };

class Stmt {
public:
    explicit Stmt(std::uint32_t pos) : pos(pos) {}
    virtual ~Stmt() = default;
    virtual Flow exec(Ctx& c) const = 0;
    std::uint32_t pos;
    std::uint32_t w = 1;
};

using StmtPtr = std::unique_ptr<Stmt>;

struct Function {
    std::string name;        // as first written
    bool isProcedure = false;
    bool defined = false;
    std::uint32_t pos = 0;
    std::uint32_t params = 0;
    std::uint32_t frameSize = 0;
    std::uint32_t bodyWeight = 1;
    std::vector<StmtPtr> body;
};

} // namespace detail

class Program {
public:
    std::vector<detail::StmtPtr> main;
    std::vector<std::unique_ptr<detail::Function>> functions;
    std::vector<std::string> externs;        // upper-case names left for the variable list
    std::vector<std::string> externSpelling; // as first written, for the error
    std::vector<std::uint32_t> externPos;    // byte offset of first use
    std::vector<std::string> declared;       // upper-case names of declared variables, for EXISTS
    std::uint32_t frameSize = 0;
    const detail::Expr* single = nullptr;    // the whole program when it is one numeric expression
    bool simple = true;                      // single reads nothing of the context but the variable list
    std::string text;                        // the formula, to turn byte offsets into characters

    std::size_t charPosition(std::uint32_t bytePos) const;
};

} // namespace formula
