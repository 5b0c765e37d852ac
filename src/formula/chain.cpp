/*
 * Runs a chain of arithmetic and comparison steps, each with one constant operand, over a single
 * number. seal() picks a runner from the steps: chains of one or two get a function compiled for
 * exactly those operations, and others go through a loop with a switch. It must run after the last
 * step is in place, because the choice is not revisited. Callers then pass the chain and the start
 * value to runner.
 */
#include <array>
#include <utility>

#include "formula/nodes.h"

namespace formula::detail {

namespace {

using Op = ChainNum::Op;

// The operation is fixed at compile time, so no branch on it is left at run time. The closing else
// stands for Ge: a new Op needs its own branch here and a case in stepAny().
template <Op op>
inline double step(double v, const ChainNum::Step& s)
{
    if constexpr (op == Op::Add) return v + s.k;
    else if constexpr (op == Op::Sub) return v - s.k;
    else if constexpr (op == Op::RSub) return s.k - v;
    else if constexpr (op == Op::Mul) return v * s.k;
    else if constexpr (op == Op::Div) return v / s.k; // k is a non-zero constant
    else if constexpr (op == Op::RDiv) {
        // The divisor is the running value here, so it can only be checked during the run.
        if (v == 0)
            fail(s.pos, "Деление на ноль");
        return s.k / v;
    } else if constexpr (op == Op::Eq) return v == s.k ? 1.0 : 0.0;
    else if constexpr (op == Op::Ne) return v != s.k ? 1.0 : 0.0;
    else if constexpr (op == Op::Lt) return v < s.k ? 1.0 : 0.0;
    else if constexpr (op == Op::Le) return v <= s.k ? 1.0 : 0.0;
    else if constexpr (op == Op::Gt) return v > s.k ? 1.0 : 0.0;
    else return v >= s.k ? 1.0 : 0.0;
}

double stepAny(double v, const ChainNum::Step& s)
{
    switch (s.op) {
    case Op::Add: return step<Op::Add>(v, s);
    case Op::Sub: return step<Op::Sub>(v, s);
    case Op::RSub: return step<Op::RSub>(v, s);
    case Op::Mul: return step<Op::Mul>(v, s);
    case Op::Div: return step<Op::Div>(v, s);
    case Op::RDiv: return step<Op::RDiv>(v, s);
    case Op::Eq: return step<Op::Eq>(v, s);
    case Op::Ne: return step<Op::Ne>(v, s);
    case Op::Lt: return step<Op::Lt>(v, s);
    case Op::Le: return step<Op::Le>(v, s);
    case Op::Gt: return step<Op::Gt>(v, s);
    case Op::Ge: return step<Op::Ge>(v, s);
    }
    return v;
}

double runAny(const void* chain, double v)
{
    const auto* c = static_cast<const ChainNum*>(chain);
    // An empty chain returns v unchanged.
    for (int i = 0; i < c->count; ++i)
        v = stepAny(v, c->steps[i]);
    return v;
}

template <Op a>
double run1(const void* chain, double v)
{
    return step<a>(v, static_cast<const ChainNum*>(chain)->steps[0]);
}

// The first step's result feeds the second: v * 2 + 1 with v = 3 gives 6, then 7.
template <Op a, Op b>
double run2(const void* chain, double v)
{
    const auto* c = static_cast<const ChainNum*>(chain);
    return step<b>(step<a>(v, c->steps[0]), c->steps[1]);
}

using Table1 = std::array<ChainNum::Runner, ChainNum::kOps>;
using Table2 = std::array<Table1, ChainNum::kOps>;

template <std::size_t... I>
constexpr Table1 table1(std::index_sequence<I...>)
{
    return {run1<static_cast<Op>(I)>...};
}

template <std::size_t A, std::size_t... B>
constexpr Table1 row2(std::index_sequence<B...>)
{
    return {run2<static_cast<Op>(A), static_cast<Op>(B)>...};
}

template <std::size_t... A>
constexpr Table2 table2(std::index_sequence<A...>)
{
    return {row2<A>(std::make_index_sequence<ChainNum::kOps>{})...};
}

// Indexed by the number of the operation, so the Op values must run from 0 to kOps - 1 without
// gaps.
constexpr Table1 kRun1 = table1(std::make_index_sequence<ChainNum::kOps>{});
constexpr Table2 kRun2 = table2(std::make_index_sequence<ChainNum::kOps>{});

} // namespace

void ChainNum::seal()
{
    if (count == 1)
        runner = kRun1[static_cast<std::size_t>(steps[0].op)];
    else if (count == 2)
        runner = kRun2[static_cast<std::size_t>(steps[0].op)][static_cast<std::size_t>(steps[1].op)];
    else
        runner = runAny;
}

// Only RDiv calls fail(), so a chain without it can run where nothing catches errors.
bool ChainNum::canFail() const
{
    for (int i = 0; i < count; ++i)
        if (steps[i].op == Op::RDiv)
            return true;
    return false;
}

} // namespace formula::detail
