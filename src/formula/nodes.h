/*
 * Evaluates a compiled formula by walking a tree: expression nodes give a double through num or a
 * Value through val, and statement nodes act through exec and return a Flow. Evaluation is const,
 * so what a run changes lives in Ctx: variables on stack, addressed from base, and the last kept
 * value in last and hasLast. The caller's numbers are read from list through bind. Nodes own their
 * children and carry pos, so that an error can point at the source. Several templates repeat the
 * arithmetic of applyBin for special operand shapes and differ from BinNum just in how they fetch
 * the operands.
 */
#pragma once

// Internal: the node kinds of the compiled form.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "formula/program.h"

namespace formula::detail {

class NumConst final : public NumExpr {
public:
    NumConst(std::uint32_t pos, double v) : NumExpr(pos), v(v) {}
    double num(Ctx&) const override { return v; }
    // The parser evaluates nodes that answer true while parsing, with a scratch context, so a node
    // may do so just when its value is the same in every Ctx.
    bool isConst() const override { return true; }
    double v;
};

// Despite the name it can hold a number too: the node's type follows the Value it is given.
class TextConst final : public ValExpr {
public:
    // The base class is initialised before the member, so v.isText() still sees the parameter's
    // value, and the move comes after it.
    TextConst(std::uint32_t pos, Value v) : ValExpr(pos, v.isText() ? Type::Text : Type::Number), v(std::move(v)) {}
    Value val(Ctx&) const override { return v; }
    double num(Ctx& c) const override { return v.isNumber() ? v.number() : ValExpr::num(c); }
    bool isConst() const override { return true; }
    Value v;
};

// A variable of the caller's list, bound to its entry when the program meets the list.
class ListVar final : public NumExpr {
public:
    ListVar(std::uint32_t pos, std::uint32_t ext) : NumExpr(pos), ext(ext) {}
    // Two steps, because ext numbers the variables in the program's order and bind turns that into
    // the caller's order. With externs X, Y and a list holding Y, X, bind is {1, 0} and ext 0
    // reads list[1]. bind must be filled before evaluation.
    double num(Ctx& c) const override { return c.list[c.bind[ext]]; }
    std::uint32_t ext;
};

// A VAR, parameter or GLOBAL: local slots are relative to the current frame, global ones to the program's.
class SlotVar final : public ValExpr {
public:
    SlotVar(std::uint32_t pos, std::uint32_t slot, bool global, bool readonly)
        : ValExpr(pos, Type::Any), slot(slot), global(global), readonly(readonly) {}
    // With base 10, slot 2 is stack[12] for a local and stack[2] for a global, so the program's
    // own frame has to start at index 0.
    const Value& ref(Ctx& c) const { return c.stack[global ? slot : c.base + slot]; }
    Value val(Ctx& c) const override { return ref(c); }
    double num(Ctx& c) const override
    {
        const Value& v = ref(c);
        return v.isNumber() ? v.number() : toNumber(v, pos);
    }
    std::uint32_t slot;
    bool global;
    // Not looked at during evaluation; the parser reads it to keep INC and DEC from changing a
    // CONST that lives in a slot.
    bool readonly;
};

enum class Un : std::uint8_t { Neg, Not, BNot };
enum class Bin : std::uint8_t {
    Add, Sub, Mul, Div, Mod, IDiv, Pow, Eq, Ne, Lt, Le, Gt, Ge, BAnd, BOr, BXor, Shl, Shr,
};

std::int64_t toInt64(double v, std::uint32_t pos);
double applyUnary(Un op, double a, std::uint32_t pos);
double power(double a, double b, std::uint32_t pos);

class UnaryNum final : public NumExpr {
public:
    UnaryNum(std::uint32_t pos, Un op, ExprPtr a) : NumExpr(pos), op(op), a(std::move(a)) {}
    double num(Ctx& c) const override
    {
        // Negation is done in place; Not and BNot go through applyUnary, which gets pos.
        const double v = a->num(c);
        return op == Un::Neg ? -v : applyUnary(op, v, pos);
    }
    Un op;
    ExprPtr a;
};

// One definition of the arithmetic for the node templates below. The operator is a template
// argument, so each instantiation keeps a single branch and has no switch at run time. Comparisons
// give 1.0 or 0.0, since the language's truth values are numbers.
template <Bin op>
inline double applyBin(double x, double y, std::uint32_t pos)
{
    if constexpr (op == Bin::Add) return x + y;
    else if constexpr (op == Bin::Sub) return x - y;
    else if constexpr (op == Bin::Mul) return x * y;
    else if constexpr (op == Bin::Div) {
        // The test also catches -0.0, which compares equal to 0. Without it the division would
        // quietly give an infinity or NaN instead of an error at pos.
        if (y == 0)
            fail(pos, "Деление на ноль");
        return x / y;
    } else if constexpr (op == Bin::Mod) {
        if (y == 0)
            fail(pos, "Деление на ноль");
        // The remainder takes the sign of the left operand: -7 and 3 give -1, not 2.
        return std::fmod(x, y);
    } else if constexpr (op == Bin::IDiv) {
        if (y == 0)
            fail(pos, "Деление на ноль");
        // Rounds toward zero, to match the remainder above: -7 and 2 give -3.5, then -3.
        return std::trunc(x / y);
    } else if constexpr (op == Bin::Pow) return power(x, y, pos);
    else if constexpr (op == Bin::Eq) return x == y ? 1.0 : 0.0;
    else if constexpr (op == Bin::Ne) return x != y ? 1.0 : 0.0;
    else if constexpr (op == Bin::Lt) return x < y ? 1.0 : 0.0;
    else if constexpr (op == Bin::Le) return x <= y ? 1.0 : 0.0;
    else if constexpr (op == Bin::Gt) return x > y ? 1.0 : 0.0;
    else if constexpr (op == Bin::Ge) return x >= y ? 1.0 : 0.0;
    else if constexpr (op == Bin::BAnd) return static_cast<double>(toInt64(x, pos) & toInt64(y, pos));
    else if constexpr (op == Bin::BOr) return static_cast<double>(toInt64(x, pos) | toInt64(y, pos));
    else if constexpr (op == Bin::BXor) return static_cast<double>(toInt64(x, pos) ^ toInt64(y, pos));
    else {
        const std::int64_t a = toInt64(x, pos), n = toInt64(y, pos);
        // Shifting a 64-bit integer by a negative count or by 64 and more is undefined in C++, so
        // the count is checked first.
        if (n < 0 || n > 63)
            fail(pos, "Недопустимый сдвиг");
        // The left shift goes through the unsigned type so that bits moved into or past the sign
        // are simply kept or dropped: 1 shifted by 63 gives the lowest int64. The right shift
        // works on the signed value and keeps the sign: -8 by 1 gives -4.
        if constexpr (op == Bin::Shl)
            return static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << n));
        else
            return static_cast<double>(a >> n);
    }
}

template <Bin op>
class BinNum final : public NumExpr {
public:
    BinNum(std::uint32_t pos, ExprPtr a, ExprPtr b) : NumExpr(pos), a(std::move(a)), b(std::move(b)) {}
    double num(Ctx& c) const override
    {
        // The left operand is stored first because C++ does not fix the order of function
        // arguments, and operands can have effects. With v = 1, INC(v) - v must give 2 - 2 = 0;
        // the other order would give 2 - 1 = 1.
        const double x = a->num(c);
        return applyBin<op>(x, b->num(c), pos);
    }
    ExprPtr a, b;
};

// The frequent channel shapes "x op constant" and "list variable op list variable" without the inner calls.
template <Bin op>
class BinVarConst final : public NumExpr {
public:
    BinVarConst(std::uint32_t pos, std::uint32_t ext, double k) : NumExpr(pos), ext(ext), k(k) {}
    double num(Ctx& c) const override { return applyBin<op>(c.list[c.bind[ext]], k, pos); }
    std::uint32_t ext;
    double k;
};

// The constant is always the right operand here, which matters for operators such as - and /.
template <Bin op>
class BinExprConst final : public NumExpr {
public:
    BinExprConst(std::uint32_t pos, ExprPtr a, double k) : NumExpr(pos), a(std::move(a)), k(k) {}
    double num(Ctx& c) const override { return applyBin<op>(a->num(c), k, pos); }
    ExprPtr a;
    double k;
};

template <Bin op>
class BinVarVar final : public NumExpr {
public:
    BinVarVar(std::uint32_t pos, std::uint32_t e1, std::uint32_t e2) : NumExpr(pos), e1(e1), e2(e2) {}
    double num(Ctx& c) const override { return applyBin<op>(c.list[c.bind[e1]], c.list[c.bind[e2]], pos); }
    std::uint32_t e1, e2;
};

// A run of operations with constants on one operand, "(x - 4) / 16 * 100", done in one call.
class ChainNum final : public NumExpr {
public:
    enum class Op : std::uint8_t { Add, Sub, RSub, Mul, Div, RDiv, Eq, Ne, Lt, Le, Gt, Ge };
    // Must equal the number of enumerators in Op; change the two together.
    static constexpr int kOps = 12;
    // One operation on the running value. For "(x - 4) / 16 * 100" the steps are Sub 4, Div 16,
    // Mul 100, and x = 12 runs through 8 and 0.5 to 50. Each step has its own pos, so an error can
    // point at its own operator and not at the whole chain.
    struct Step {
        Op op;
        double k;
        std::uint32_t pos;
    };
    static constexpr int kMaxSteps = 6;
    using Runner = double (*)(const void* chain, double v);

    // Builds an empty chain: the steps and count are filled in afterwards, and then seal must be
    // called.
    ChainNum(std::uint32_t pos, ExprPtr base, std::uint32_t ext) : NumExpr(pos), base(std::move(base)), ext(ext) {}
    double num(Ctx& c) const override { return runner(this, base ? base->num(c) : c.list[c.bind[ext]]); }
    // Runs the steps on a value the caller already has, without reading base or ext.
    double apply(double v) const { return runner(this, v); }
    // Picks the runner for the steps: short chains get one made for exactly their operations.
    void seal();
    bool canFail() const;

    ExprPtr base; // null: the list variable ext
    std::uint32_t ext;
    // Stored inside the node, so a chain needs no further allocation, and count may not exceed
    // kMaxSteps.
    Step steps[kMaxSteps]{};
    int count = 0;
    // Null until seal has set it, while num and apply call it unchecked. It is chosen for the
    // steps present at that moment, so a step added or changed later needs another seal.
    Runner runner = nullptr;
};

// A list variable on one side: read in place, one call fewer.
template <Bin op>
class BinExprVar final : public NumExpr {
public:
    BinExprVar(std::uint32_t pos, ExprPtr a, std::uint32_t ext) : NumExpr(pos), a(std::move(a)), ext(ext) {}
    double num(Ctx& c) const override
    {
        const double x = a->num(c);
        return applyBin<op>(x, c.list[c.bind[ext]], pos);
    }
    ExprPtr a;
    std::uint32_t ext;
};

template <Bin op>
class BinVarExpr final : public NumExpr {
public:
    BinVarExpr(std::uint32_t pos, std::uint32_t ext, ExprPtr b) : NumExpr(pos), ext(ext), b(std::move(b)) {}
    double num(Ctx& c) const override
    {
        // The right side is computed first, but applyBin still gets the operands in source order,
        // so x - (a * b) is not turned around.
        const double y = b->num(c);
        return applyBin<op>(c.list[c.bind[ext]], y, pos);
    }
    std::uint32_t ext;
    ExprPtr b;
};

// + when a side may be a text: joins texts, adds numbers.
class AddAny final : public ValExpr {
public:
    AddAny(std::uint32_t pos, Type t, ExprPtr a, ExprPtr b) : ValExpr(pos, t), a(std::move(a)), b(std::move(b)) {}
    Value val(Ctx& c) const override;
    ExprPtr a, b;
};

// A comparison when a side may be a text.
class CompareAny final : public NumExpr {
public:
    CompareAny(std::uint32_t pos, Bin op, ExprPtr a, ExprPtr b) : NumExpr(pos), op(op), a(std::move(a)), b(std::move(b)) {}
    double num(Ctx& c) const override;
    Bin op;
    ExprPtr a, b;
};

class LikeExpr final : public NumExpr {
public:
    LikeExpr(std::uint32_t pos, ExprPtr a, ExprPtr b) : NumExpr(pos), a(std::move(a)), b(std::move(b)) {}
    double num(Ctx& c) const override;
    ExprPtr a, b;
};

enum class Logic : std::uint8_t { And, Or, Xor };

class LogicExpr final : public NumExpr {
public:
    LogicExpr(std::uint32_t pos, Logic op, ExprPtr a, ExprPtr b) : NumExpr(pos), op(op), a(std::move(a)), b(std::move(b)) {}
    double num(Ctx& c) const override
    {
        // AND stops at a false left side and OR at a true one, so the right side's effects and
        // errors do not happen then. XOR needs both. Each operand passes its own pos, so a bad
        // value is reported where it stands.
        const bool x = truth(a->num(c), a->pos);
        if (op == Logic::And && !x)
            return 0;
        if (op == Logic::Or && x)
            return 1;
        const bool y = truth(b->num(c), b->pos);
        // Past the two early returns, x is true for AND and false for OR, so in both cases the
        // answer is simply y.
        return (op == Logic::Xor ? x != y : y) ? 1.0 : 0.0;
    }
    Logic op;
    ExprPtr a, b;
};

// IFF(cond, a, b): only the chosen branch is evaluated.
class IffNum final : public NumExpr {
public:
    // ka and kb must be taken from this->a and this->b: the parameters of the same names have been
    // moved from by then. This works because the members a and b are declared before ka and kb and
    // so are initialised first.
    IffNum(std::uint32_t pos, ExprPtr c, ExprPtr a, ExprPtr b)
        : NumExpr(pos), cond(std::move(c)), a(std::move(a)), b(std::move(b)),
          ka(dynamic_cast<const NumConst*>(this->a.get())), kb(dynamic_cast<const NumConst*>(this->b.get())) {}
    double num(Ctx& c) const override
    {
        // Constant branches, as in IFF(x > 5, 1, 0), are read without a call.
        if (truth(cond->num(c), cond->pos))
            return ka ? ka->v : a->num(c);
        return kb ? kb->v : b->num(c);
    }
    ExprPtr cond, a, b;
    // Not owned: points into a, or is null when that branch is not a NumConst. Replacing a or b
    // after construction would leave these two pointers stale.
    const NumConst* ka;
    const NumConst* kb;
};

class IffAny final : public ValExpr {
public:
    IffAny(std::uint32_t pos, Type t, ExprPtr c, ExprPtr a, ExprPtr b) : ValExpr(pos, t), cond(std::move(c)), a(std::move(a)), b(std::move(b)) {}
    Value val(Ctx& c) const override { return truth(cond->num(c), cond->pos) ? a->val(c) : b->val(c); }
    ExprPtr cond, a, b;
};

struct Builtin;

// A call of a built-in function; impl reads its arguments through the node.
struct Call {
    const Builtin* fn;
    std::uint32_t pos;
    // Passed on unevaluated: an implementation runs an argument when it asks for it through num,
    // val or text, and asking twice evaluates it twice, effects included.
    std::vector<ExprPtr> args;
    std::size_t size() const { return args.size(); }
    double num(Ctx& c, std::size_t i) const { return args[i]->num(c); }
    Value val(Ctx& c, std::size_t i) const { return args[i]->val(c); }
    std::string text(Ctx& c, std::size_t i) const { return args[i]->val(c).toText(); }
    [[noreturn]] void domain() const;
};

// A table entry for one function. The parser looks at unary first, then numImpl, then valImpl, so
// at least one of them must be set. An entry with unary has to require one argument, since just
// the first is used.
struct Builtin {
    const char* name;
    int minArgs;
    int maxArgs;  // -1: any number
    Type type;
    bool pure;    // same arguments give the same result, so constant calls fold
    double (*numImpl)(Ctx&, const Call&);
    Value (*valImpl)(Ctx&, const Call&);
    double (*unary)(double) = nullptr; // a one-argument function of a number: called directly
};

// Expects the name already in upper case; null means there is no such function, which the parser
// relies on to report unknown names.
const Builtin* findBuiltin(const std::string& upperName);

class NumCall final : public NumExpr {
public:
    NumCall(Call call) : NumExpr(call.pos), call(std::move(call)) {}
    double num(Ctx& c) const override { return call.fn->numImpl(c, call); }
    Call call;
};

// SQRT(x) and its kind: a non-finite result means the argument was outside the domain.
class UnaryFn final : public NumExpr {
public:
    UnaryFn(std::uint32_t pos, const Builtin* fn, ExprPtr a, std::uint32_t ext) : NumExpr(pos), fn(fn), a(std::move(a)), ext(ext) {}
    double num(Ctx& c) const override
    {
        const double r = fn->unary(a ? a->num(c) : c.list[c.bind[ext]]);
        // Catches NaN, as from the root of -1, and also a result that overflowed to infinity. Both
        // get the same message with the function's name.
        if (!std::isfinite(r))
            fail(pos, std::string("Недопустимый аргумент функции ") + fn->name);
        return r;
    }
    const Builtin* fn;
    ExprPtr a; // null: the list variable ext
    std::uint32_t ext;
};

class ValCall final : public ValExpr {
public:
    ValCall(Call call) : ValExpr(call.pos, call.fn->type), call(std::move(call)) {}
    Value val(Ctx& c) const override { return call.fn->valImpl(c, call); }
    Call call;
};

// INC(v [, n]) / DEC(v [, n]) on a variable: changes it and gives the new value.
class IncVar final : public NumExpr {
public:
    IncVar(std::uint32_t pos, std::uint32_t slot, bool global, double sign, ExprPtr step)
        : NumExpr(pos), slot(slot), global(global), sign(sign), step(std::move(step)) {}
    double num(Ctx& c) const override;
    std::uint32_t slot;
    bool global;
    // 1 for INC and -1 for DEC, so one node serves both.
    double sign;
    // Null when the call has no second argument.
    ExprPtr step;
};

class UserCall final : public ValExpr {
public:
    UserCall(std::uint32_t pos, Function* fn, std::vector<ExprPtr> args) : ValExpr(pos, Type::Any), fn(fn), args(std::move(args)) {}
    Value val(Ctx& c) const override;
    // Not owned; the Program keeps its functions. The body may still be empty when this node is
    // made, as in a recursive call or one after FORWARD, so it can be read at run time but not in
    // the constructor.
    Function* fn;
    std::vector<ExprPtr> args;
};

// ---- statements

Flow execList(const std::vector<StmtPtr>& list, Ctx& c);

class ExprStmt final : public Stmt {
public:
    // The base class reads e->pos before the member initialiser moves e away.
    ExprStmt(ExprPtr e, bool keep) : Stmt(e->pos), e(std::move(e)), keep(keep) {}
    Flow exec(Ctx& c) const override
    {
        // Each kept value replaces the one before, so the last expression statement that ran
        // decides the result.
        if (keep) {
            c.last = e->val(c);
            c.hasLast = true;
        } else {
            e->val(c);
        }
        return Flow::Normal;
    }
    ExprPtr e;
    bool keep; // a procedure call gives no value
};

class AssignStmt final : public Stmt {
public:
    AssignStmt(std::uint32_t pos, std::uint32_t slot, bool global, ExprPtr e) : Stmt(pos), slot(slot), global(global), e(std::move(e)) {}
    Flow exec(Ctx& c) const override
    {
        // The value is finished before the slot is written: e may call a user function, and that
        // works on the same stack.
        Value v = e->val(c);
        c.stack[global ? slot : c.base + slot] = std::move(v);
        return Flow::Normal;
    }
    std::uint32_t slot;
    bool global;
    ExprPtr e;
};

class BlockStmt final : public Stmt {
public:
    BlockStmt(std::uint32_t pos, std::vector<StmtPtr> body) : Stmt(pos), body(std::move(body)) {}
    // The Flow goes up unchanged, which lets a RETURN deep inside leave the enclosing bodies too.
    Flow exec(Ctx& c) const override { return execList(body, c); }
    std::vector<StmtPtr> body;
};

class IfStmt final : public Stmt {
public:
    IfStmt(std::uint32_t pos, ExprPtr cond, std::vector<StmtPtr> yes, std::vector<StmtPtr> no)
        : Stmt(pos), cond(std::move(cond)), yes(std::move(yes)), no(std::move(no)) {}
    Flow exec(Ctx& c) const override { return execList(truth(cond->num(c), cond->pos) ? yes : no, c); }
    ExprPtr cond;
    std::vector<StmtPtr> yes, no;
};

class WhileStmt final : public Stmt {
public:
    WhileStmt(std::uint32_t pos, ExprPtr cond, std::vector<StmtPtr> body, std::uint32_t weight)
        : Stmt(pos), cond(std::move(cond)), body(std::move(body)), bodyWeight(weight) {}
    Flow exec(Ctx& c) const override;
    ExprPtr cond;
    std::vector<StmtPtr> body;
    // Weight of one round as the parser sums it: 1, the condition and the body, since the
    // condition is evaluated again each time.
    std::uint32_t bodyWeight;
};

class RepeatStmt final : public Stmt {
public:
    RepeatStmt(std::uint32_t pos, std::vector<StmtPtr> body, ExprPtr cond, std::uint32_t weight)
        : Stmt(pos), body(std::move(body)), cond(std::move(cond)), bodyWeight(weight) {}
    Flow exec(Ctx& c) const override;
    std::vector<StmtPtr> body;
    ExprPtr cond;
    std::uint32_t bodyWeight;
};

class ForStmt final : public Stmt {
public:
    ForStmt(std::uint32_t pos, std::uint32_t slot, bool global, ExprPtr from, ExprPtr to, ExprPtr step,
            std::vector<StmtPtr> body, std::uint32_t weight)
        : Stmt(pos), slot(slot), global(global), from(std::move(from)), to(std::move(to)), step(std::move(step)),
          body(std::move(body)), bodyWeight(weight) {}
    Flow exec(Ctx& c) const override;
    std::uint32_t slot;
    bool global;
    // step is null when the loop has no STEP.
    ExprPtr from, to, step;
    std::vector<StmtPtr> body;
    // Weight of one round: 2 and the body. The bounds and step are not in it, as the parser adds
    // them once to the statement's own weight.
    std::uint32_t bodyWeight;
};

class ReturnStmt final : public Stmt {
public:
    ReturnStmt(std::uint32_t pos, ExprPtr e) : Stmt(pos), e(std::move(e)) {}
    Flow exec(Ctx& c) const override
    {
        // A bare RETURN leaves last alone, so at the top level an earlier expression's value
        // remains the result.
        if (e) {
            c.last = e->val(c);
            c.hasLast = true;
        }
        return Flow::Return;
    }
    ExprPtr e;
};

} // namespace formula::detail
