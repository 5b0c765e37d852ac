/*
 * Builds the nodes of a formula's expression tree and picks cheaper forms on the way. binary()
 * chooses a node by token and operand types and hands arithmetic to numeric(), which folds
 * constants, joins steps with a constant operand into a ChainNum, or picks a node made for
 * variables and constants. Nodes get a depth and a weight w from their children, and finish() and
 * chain() refuse nesting beyond Limits::maxNesting.
 */
#include "formula/builder.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace formula::detail {

namespace {

// Turns an operator known at run time into a node type that has it as template argument. T is a
// family such as BinNum or BinVarConst, whose constructor gets the arguments. The null return is
// reached only by a value outside the cases.
template <template <Bin> class T, class... A>
ExprPtr makeOp(Bin op, A&&... a)
{
    switch (op) {
    case Bin::Add: return std::make_unique<T<Bin::Add>>(std::forward<A>(a)...);
    case Bin::Sub: return std::make_unique<T<Bin::Sub>>(std::forward<A>(a)...);
    case Bin::Mul: return std::make_unique<T<Bin::Mul>>(std::forward<A>(a)...);
    case Bin::Div: return std::make_unique<T<Bin::Div>>(std::forward<A>(a)...);
    case Bin::Mod: return std::make_unique<T<Bin::Mod>>(std::forward<A>(a)...);
    case Bin::IDiv: return std::make_unique<T<Bin::IDiv>>(std::forward<A>(a)...);
    case Bin::Pow: return std::make_unique<T<Bin::Pow>>(std::forward<A>(a)...);
    case Bin::Eq: return std::make_unique<T<Bin::Eq>>(std::forward<A>(a)...);
    case Bin::Ne: return std::make_unique<T<Bin::Ne>>(std::forward<A>(a)...);
    case Bin::Lt: return std::make_unique<T<Bin::Lt>>(std::forward<A>(a)...);
    case Bin::Le: return std::make_unique<T<Bin::Le>>(std::forward<A>(a)...);
    case Bin::Gt: return std::make_unique<T<Bin::Gt>>(std::forward<A>(a)...);
    case Bin::Ge: return std::make_unique<T<Bin::Ge>>(std::forward<A>(a)...);
    case Bin::BAnd: return std::make_unique<T<Bin::BAnd>>(std::forward<A>(a)...);
    case Bin::BOr: return std::make_unique<T<Bin::BOr>>(std::forward<A>(a)...);
    case Bin::BXor: return std::make_unique<T<Bin::BXor>>(std::forward<A>(a)...);
    case Bin::Shl: return std::make_unique<T<Bin::Shl>>(std::forward<A>(a)...);
    case Bin::Shr: return std::make_unique<T<Bin::Shr>>(std::forward<A>(a)...);
    }
    return nullptr;
}

// The cast is unchecked: call this only after isNumConst() returned true.
double constOf(const Expr* e) { return static_cast<const NumConst*>(e)->v; }

bool isNumConst(const Expr* e) { return dynamic_cast<const NumConst*>(e) != nullptr; }

bool isPowerOfTwo(double k)
{
    int e = 0;
    // frexp() gives a fraction from 0.5 up to 1, exactly 0.5 for a power of two: 8 is 0.5 * 2^4.
    // The sign is ignored, so -0.25 passes. The exponent bounds keep 1 / k finite and exact.
    return k != 0 && std::isfinite(k) && std::frexp(std::fabs(k), &e) == 0.5 && e > -1000 && e < 1000;
}

// A chain step has its constant on the right, so a constant on the left needs the mirrored step: 5
// < x becomes x > 5, and 10 - x becomes RSub with 10. For nullopt numeric() builds an ordinary
// node.
std::optional<ChainNum::Op> chainOp(Bin op, bool constantLeft)
{
    using Op = ChainNum::Op;
    switch (op) {
    case Bin::Add: return Op::Add;
    case Bin::Sub: return constantLeft ? Op::RSub : Op::Sub;
    case Bin::Mul: return Op::Mul;
    case Bin::Div: return constantLeft ? Op::RDiv : Op::Div;
    case Bin::Eq: return Op::Eq;
    case Bin::Ne: return Op::Ne;
    case Bin::Lt: return constantLeft ? Op::Gt : Op::Lt;
    case Bin::Le: return constantLeft ? Op::Ge : Op::Le;
    case Bin::Gt: return constantLeft ? Op::Lt : Op::Gt;
    case Bin::Ge: return constantLeft ? Op::Le : Op::Ge;
    default: return std::nullopt;
    }
}

} // namespace

ExprPtr Builder::finish(ExprPtr n, int depth, std::uint32_t w)
{
    n->depth = depth + 1;
    n->w = w;
    if (n->depth > Limits::maxNesting)
        fail(n->pos, "Слишком глубокая вложенность");
    return n;
}

ExprPtr Builder::shapeList(ExprPtr n, const std::vector<ExprPtr>& kids)
{
    // Children of depth 1 and 3 with weights 1 and 5 give depth 4 and weight 7; without children
    // both are 1.
    int depth = 0;
    std::uint32_t w = 1;
    for (const ExprPtr& k : kids) {
        depth = std::max(depth, k->depth);
        w += k->w;
    }
    return finish(std::move(n), depth, w);
}

ExprPtr Builder::fold(ExprPtr e)
{
    // The scratch context is given nothing but the program, so the tree must hold constants alone.
    Ctx scratch;
    scratch.program = &prog_;
    try {
        if (e->type == Type::Number)
            return std::make_unique<NumConst>(e->pos, e->num(scratch));
        return std::make_unique<TextConst>(e->pos, e->val(scratch));
    } catch (const EvalError&) {
        // The node is kept, so the error comes when the formula is evaluated, not while it is
        // built.
        return e;
    }
}

// Appends "op k" to a chain on a (a new chain unless a already is one with room left).
ExprPtr Builder::chain(ChainNum::Op op, double k, std::uint32_t pos, ExprPtr a)
{
    using Op = ChainNum::Op;
    if (op == Op::Div && isPowerOfTwo(k)) { // the same as multiplying by the exact reciprocal, and cheaper
        op = Op::Mul;
        // x / 16 becomes x * 0.0625. Other divisors have a rounded reciprocal and could change the
        // result.
        k = 1.0 / k;
    }
    auto* ch = dynamic_cast<ChainNum*>(a.get());
    if (!ch || ch->count == ChainNum::kMaxSteps) {
        auto* v = dynamic_cast<ListVar*>(a.get());
        // Stays valid below: a moved operand is owned by the new node, and a ListVar is not moved,
        // only its ext copied, so a holds it until replaced.
        const Expr* ka = a.get();
        const std::uint32_t ext = v ? v->ext : 0;
        auto n = std::make_unique<ChainNum>(pos, v ? nullptr : std::move(a), ext);
        ExprPtr shaped = shape(std::move(n), {ka});
        ch = static_cast<ChainNum*>(shaped.get());
        a = std::move(shaped);
        // shape() counted the chain as a node, which is taken back because each step adds its own
        // one below. With x of depth 1, x + 1 + 2 ends at depth 3, as nested nodes would.
        ch->depth -= 1;
        ch->w -= 1;
    }
    // A power-of-two factor merges exactly with its neighbour: (v * 0.0625) * 100 = v * 6.25.
    if (op == Op::Mul && ch->count > 0) {
        ChainNum::Step& last = ch->steps[ch->count - 1];
        // isnormal() turns away products that overflow, vanish or lose bits as subnormals, where
        // merging would not be exact. A merged factor adds no step, depth or weight.
        if (last.op == Op::Mul && (isPowerOfTwo(k) || isPowerOfTwo(last.k)) && std::isnormal(last.k * k)) {
            last.k *= k;
            ch->seal();
            return a;
        }
    }
    // There is room: a full chain was replaced by a new one above.
    ch->steps[ch->count++] = ChainNum::Step{op, k, pos};
    ch->seal();
    ch->pos = pos;
    ch->depth += 1;
    ch->w += 1;
    if (ch->depth > Limits::maxNesting)
        fail(pos, "Слишком глубокая вложенность");
    return a;
}

ExprPtr Builder::numeric(Bin op, std::uint32_t pos, ExprPtr a, ExprPtr b)
{
    if (a->isConst() && b->isConst()) {
        // Taken first, because a and b may already be empty when the other arguments are
        // evaluated.
        const Expr *ka = a.get(), *kb = b.get();
        return fold(shape(makeOp<BinNum>(op, pos, std::move(a), std::move(b)), {ka, kb}));
    }
    if (isNumConst(b.get())) {
        const double k = constOf(b.get());
        // Division by a constant zero stays out of the chain and gets an ordinary node below.
        if (auto cop = chainOp(op, false); cop && !(op == Bin::Div && k == 0))
            return chain(*cop, k, pos, std::move(a));
    } else if (isNumConst(a.get())) {
        if (auto cop = chainOp(op, true))
            return chain(*cop, constOf(a.get()), pos, std::move(b));
    }
    auto* va = dynamic_cast<ListVar*>(a.get());
    auto* vb = dynamic_cast<ListVar*>(b.get());
    ExprPtr n;
    // Reached by operators without a chain step, such as Mod or Pow, and by division by zero.
    if (va && isNumConst(b.get()))
        n = makeOp<BinVarConst>(op, pos, va->ext, constOf(b.get()));
    else if (va && vb)
        n = makeOp<BinVarVar>(op, pos, va->ext, vb->ext);
    else if (vb) {
        // Only b's ext goes into the node; b itself lives until the return, so shape() can still
        // count it.
        const Expr* ka = a.get();
        n = makeOp<BinExprVar>(op, pos, std::move(a), vb->ext);
        return shape(std::move(n), {ka, b.get()});
    } else if (va) {
        const Expr* kb = b.get();
        n = makeOp<BinVarExpr>(op, pos, va->ext, std::move(b));
        return shape(std::move(n), {a.get(), kb});
    } else if (isNumConst(b.get())) {
        const Expr* ka = a.get();
        n = makeOp<BinExprConst>(op, pos, std::move(a), constOf(b.get()));
        return shape(std::move(n), {ka, b.get()});
    } else {
        const Expr *ka = a.get(), *kb = b.get();
        n = makeOp<BinNum>(op, pos, std::move(a), std::move(b));
        return shape(std::move(n), {ka, kb});
    }
    // Both operands are leaves, so the shape is set directly: weight 1 + 1 + 1, depth 1 + 1.
    n->w = 3;
    n->depth = 2;
    return n;
}

ExprPtr Builder::binary(Tok t, std::uint32_t pos, ExprPtr a, ExprPtr b)
{
    // These are read before the operands are moved into a node.
    const bool constant = a->isConst() && b->isConst();
    const Expr *ka = a.get(), *kb = b.get();
    const bool nums = a->type == Type::Number && b->type == Type::Number;
    ExprPtr n;
    switch (t) {
    // Bar and Amp are logical here, while BarBar and AmpAmp below are bitwise, the reverse of C.
    case Tok::Or: case Tok::Bar: n = std::make_unique<LogicExpr>(pos, Logic::Or, std::move(a), std::move(b)); break;
    case Tok::Xor: n = std::make_unique<LogicExpr>(pos, Logic::Xor, std::move(a), std::move(b)); break;
    case Tok::And: case Tok::Amp: n = std::make_unique<LogicExpr>(pos, Logic::And, std::move(a), std::move(b)); break;
    case Tok::Like:
        prog_.simple = false;
        n = std::make_unique<LikeExpr>(pos, std::move(a), std::move(b));
        break;
    case Tok::Eq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: {
        const Bin op = t == Tok::Eq ? Bin::Eq : t == Tok::Ne ? Bin::Ne : t == Tok::Lt ? Bin::Lt
                     : t == Tok::Le ? Bin::Le : t == Tok::Gt ? Bin::Gt : Bin::Ge;
        // numeric() shapes and folds its own result, so it bypasses the common end of this method.
        if (nums)
            return numeric(op, pos, std::move(a), std::move(b));
        n = std::make_unique<CompareAny>(pos, op, std::move(a), std::move(b));
        break;
    }
    case Tok::Plus:
        if (nums)
            return numeric(Bin::Add, pos, std::move(a), std::move(b));
        {
            // One text operand makes the sum text; otherwise the type stays open until evaluation.
            const Type ty = (a->type == Type::Text || b->type == Type::Text) ? Type::Text : Type::Any;
            prog_.simple = false;
            n = std::make_unique<AddAny>(pos, ty, std::move(a), std::move(b));
        }
        break;
    // Unlike Plus and the comparisons, the operators from here on go to numeric() whatever the
    // operand types.
    case Tok::Minus: return numeric(Bin::Sub, pos, std::move(a), std::move(b));
    case Tok::Star: return numeric(Bin::Mul, pos, std::move(a), std::move(b));
    case Tok::Slash: return numeric(Bin::Div, pos, std::move(a), std::move(b));
    case Tok::Percent: case Tok::Mod: return numeric(Bin::Mod, pos, std::move(a), std::move(b));
    case Tok::Backslash: case Tok::Div: return numeric(Bin::IDiv, pos, std::move(a), std::move(b));
    case Tok::Caret: return numeric(Bin::Pow, pos, std::move(a), std::move(b));
    case Tok::BarBar: case Tok::Bor: return numeric(Bin::BOr, pos, std::move(a), std::move(b));
    case Tok::Bxor: return numeric(Bin::BXor, pos, std::move(a), std::move(b));
    case Tok::AmpAmp: case Tok::Band: return numeric(Bin::BAnd, pos, std::move(a), std::move(b));
    case Tok::ShlOp: case Tok::Shl: return numeric(Bin::Shl, pos, std::move(a), std::move(b));
    case Tok::ShrOp: case Tok::Shr: return numeric(Bin::Shr, pos, std::move(a), std::move(b));
    default: fail(pos, "Ожидается выражение");
    }
    n = shape(std::move(n), {ka, kb});
    return constant ? fold(std::move(n)) : std::move(n);
}

} // namespace formula::detail
