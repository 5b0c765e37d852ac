// Compiles and evaluates arbitrary text as a formula over a few variables. Any crash, hang, sanitizer
// report or disagreement between the two evaluation paths is a fault.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formula/formula.h"
#include "formula/text_util.h"

namespace {

bool nondeterministic(std::string_view text)
{
    const std::string up = formula::text::upperAscii(text);
    return up.find("RND") != std::string::npos || up.find("NOW") != std::string::npos ||
           up.find("RANDOMIZE") != std::string::npos || up.find("DATE") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static formula::Evaluator* ev = [] {
        auto* e = new formula::Evaluator;
        e->setVariables({{"x", 0}, {"K", 2.5}, {"B", -1}, {"t", 1e300}, {"Name", 0}});
        return e;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t chars = formula::text::charCount(text);
    const formula::Evaluator::Prepared prepared = ev->prepare(text);

    for (double x : {2.5, -7.0}) {
        ev->setX(x);
        const formula::Result r = ev->evaluate(text);
        if (!r.ok() && r.error().position > chars)
            __builtin_trap(); // an error must point into the formula
        if (r.ok() && r.value().isText() && r.value().text().size() > formula::Limits::maxTextLength)
            __builtin_trap();
        if (nondeterministic(text))
            continue;
        // The numeric fast paths must give what the general path gives.
        const auto a = r.number();
        const auto b = ev->evaluateNumber(prepared);
        if (a.has_value() != b.has_value())
            __builtin_trap();
        if (a && *a != *b && !(*a == 0 && *b == 0))
            __builtin_trap();
    }
    const formula::Compiled c = formula::compile(text);
    if (!c.program && c.error.message.empty())
        __builtin_trap();
    return 0;
}
