#pragma once

// Internal: makes nodes for the parser: shapes them (depth, weight), folds constants and picks the
// fastest node kind for an operation.

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "formula/lexer.h"
#include "formula/nodes.h"

namespace formula::detail {

class Builder {
public:
    explicit Builder(Program& prog) : prog_(prog) {}

    // Sets depth and weight from the children; fails past the nesting bound.
    template <class T>
    ExprPtr shape(std::unique_ptr<T> n, std::initializer_list<const Expr*> kids)
    {
        int depth = 0;
        std::uint32_t w = 1;
        for (const Expr* k : kids) {
            depth = std::max(depth, k->depth);
            w += k->w;
        }
        return finish(std::move(n), depth, w);
    }
    ExprPtr shapeList(ExprPtr n, const std::vector<ExprPtr>& kids);
    // A pure node over constants is computed now; one that fails stays, to fail when evaluated.
    ExprPtr fold(ExprPtr e);
    ExprPtr binary(Tok t, std::uint32_t pos, ExprPtr a, ExprPtr b);

private:
    ExprPtr finish(ExprPtr n, int depth, std::uint32_t w);
    ExprPtr chain(ChainNum::Op op, double k, std::uint32_t pos, ExprPtr a);
    ExprPtr numeric(Bin op, std::uint32_t pos, ExprPtr a, ExprPtr b);

    Program& prog_;
};

} // namespace formula::detail
