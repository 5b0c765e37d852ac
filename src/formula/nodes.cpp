/*
 * Evaluates the parsed formula tree: expression nodes give a value through val or a plain double
 * through num, and statement nodes run through exec. They share one Ctx, which holds the variable
 * stack, the base of the current call frame, the last expression value and the running totals
 * checked against the limits. Errors leave by an EvalError thrown from fail with a byte offset,
 * which charPosition converts to characters. A RETURN travels upwards as Flow::Return until the
 * enclosing function call or the top level takes it.
 */
#include "formula/nodes.h"

#include "formula/text_util.h"

namespace formula {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). In "Ж+1" the plus is at byte
// 2, and the result is 1. An offset past the end is clamped to the length.
std::size_t Program::charPosition(std::uint32_t bytePos) const
{
    const std::size_t end = std::min<std::size_t>(bytePos, text.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < end; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++n;
    return n;
}

namespace detail {

void fail(std::uint32_t pos, std::string message)
{
    throw EvalError{std::move(message), pos};
}

std::string quoted(std::string_view name)
{
    // Long texts are cut so a message stays one short line.
    std::string s(name.substr(0, text::byteOffset(name, 40)));
    if (s.size() < name.size())
        s += "…";
    return "«" + s + "»";
}

// Nodes that build texts should return them through here, since this is where the limits are
// applied. Each 64 bytes cost one unit of work, so 6400 bytes cost 100 and fewer than 64 cost
// nothing. textMade only grows, even when the texts are soon dropped.
Value Ctx::makeText(std::string s, std::uint32_t pos)
{
    if (s.size() > Limits::maxTextLength)
        fail(pos, "Слишком длинный текст");
    textMade += s.size();
    if (textMade > Limits::maxTextMade)
        fail(pos, "Слишком большой объём текста");
    charge(s.size() / 64, pos);
    return Value(std::move(s));
}

double toNumber(const Value& v, std::uint32_t pos)
{
    if (v.isNumber())
        return v.number();
    if (auto n = parseNumber(v.text()))
        return *n;
    fail(pos, "Ожидается число, а не текст " + quoted(v.text()));
}

double ValExpr::num(Ctx& c) const
{
    return toNumber(val(c), pos);
}

// The negated test also catches NaN, for which both comparisons are false. The fraction is cut
// toward zero, so -2.7 gives -2; -2^63 itself is refused as well.
std::int64_t toInt64(double v, std::uint32_t pos)
{
    // Doubles at or past 2^63 do not fit; the cast would be undefined.
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
        fail(pos, "Число вне диапазона целых");
    return static_cast<std::int64_t>(v);
}

double applyUnary(Un op, double a, std::uint32_t pos)
{
    switch (op) {
    case Un::Neg: return -a;
    case Un::Not: return truth(a, pos) ? 0.0 : 1.0;
    case Un::BNot: return static_cast<double>(~toInt64(a, pos));
    }
    return a;
}

double power(double a, double b, std::uint32_t pos)
{
    const double r = std::pow(a, b);
    // Only a failure born here is reported: 0^-1 as division by zero, (-8)^0.5 as an invalid
    // power, 10^400 as out of range. Operands that were already not finite pass through.
    if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b)) {
        if (a == 0)
            fail(pos, "Деление на ноль");
        fail(pos, std::isnan(r) ? "Недопустимое возведение в степень" : "Результат вне диапазона чисел");
    }
    return r;
}

Value AddAny::val(Ctx& c) const
{
    Value x = a->val(c);
    Value y = b->val(c);
    if (x.isNumber() && y.isNumber())
        return Value(x.number() + y.number());
    std::string s = x.toText();
    // Checked before joining, so an oversized text is never built from two long ones. A number on
    // the right counts as 0 here, and makeText checks the final length.
    if (s.size() + (y.isText() ? y.text().size() : 0) > Limits::maxTextLength)
        fail(pos, "Слишком длинный текст");
    s += y.toText();
    return c.makeText(std::move(s), pos);
}

// Returns -1, 0 or 1. 10 against "9" is numeric and gives 1, "10" against "9" goes by bytes and
// gives -1, and 5 against "abc" compares "5" with "abc" and gives -1.
static int compareValues(const Value& x, const Value& y)
{
    auto cmp = [](double p, double q) { return p < q ? -1 : (p > q ? 1 : 0); };
    if (x.isNumber() && y.isNumber())
        return cmp(x.number(), y.number());
    if (x.isText() && y.isText()) {
        const int r = x.text().compare(y.text());
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    // A number against a text: numerically when the text reads as a number.
    const Value& t = x.isText() ? x : y;
    if (auto n = parseNumber(t.text()))
        return x.isText() ? cmp(*n, y.number()) : cmp(x.number(), *n);
    const int r = x.toText().compare(y.toText());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

double CompareAny::num(Ctx& c) const
{
    const Value x = a->val(c);
    const Value y = b->val(c);
    // Must come before compareValues, which would call two numbers equal when one is NaN, as
    // neither < nor > holds.
    if (x.isNumber() && y.isNumber() && (std::isnan(x.number()) || std::isnan(y.number())))
        fail(pos, "Результат вне диапазона чисел");
    const int r = compareValues(x, y);
    bool res = false;
    switch (op) {
    case Bin::Eq: res = r == 0; break;
    case Bin::Ne: res = r != 0; break;
    case Bin::Lt: res = r < 0; break;
    case Bin::Le: res = r <= 0; break;
    case Bin::Gt: res = r > 0; break;
    case Bin::Ge: res = r >= 0; break;
    default: break;
    }
    return res ? 1.0 : 0.0;
}

double LikeExpr::num(Ctx& c) const
{
    const std::string s = a->val(c).toText();
    const std::string p = b->val(c).toText();
    std::uint64_t steps = 0;
    const bool r = text::like(s, p, steps);
    // The matcher counts its own steps, and 16 of them cost one unit of work, so patterns that
    // backtrack a lot use up the budget sooner.
    c.charge(steps / 16, pos);
    return r ? 1.0 : 0.0;
}

void Call::domain() const
{
    fail(pos, std::string("Недопустимый аргумент функции ") + fn->name);
}

double IncVar::num(Ctx& c) const
{
    // The step is evaluated before the reference is taken: it may call a function that grows the
    // stack, and reallocation would leave the reference dangling.
    const double d = step ? step->num(c) : 1.0;
    Value& v = c.stack[global ? slot : c.base + slot];
    const double r = toNumber(v, pos) + sign * d;
    c.stack[global ? slot : c.base + slot] = Value(r);
    return r;
}

// Measured from the outermost call, so the thread needs more than these 4 MiB free at that point.
constexpr std::uintptr_t kStackBudget = 4u << 20; // native stack the calls of one evaluation may use

Value UserCall::val(Ctx& c) const
{
    if (!fn->defined)
        fail(pos, "Функция " + quoted(fn->name) + " объявлена, но не определена");
    // Each call costs native stack; refuse before it runs out, whatever the depth limit says.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // The outermost call sets the floor for all calls nested in it. The native stack is taken to
    // grow downwards.
    if (c.callDepth == 0)
        c.stackFloor = here > kStackBudget ? here - kStackBudget : 0;
    // Counted before the arguments are evaluated, so f(f(1)) reaches depth 2 although the inner
    // call is only an argument.
    if (++c.callDepth > Limits::maxCallDepth || here < c.stackFloor)
        fail(pos, "Слишком глубокая рекурсия");
    c.pass(fn->bodyWeight, pos);
    const std::size_t newBase = c.stack.size();
    for (const ExprPtr& a : args) {
        // c.base still points to the caller's frame, so arguments see the caller's variables. A
        // nested call cuts the stack back to where it found it, which keeps the arguments pushed
        // so far adjacent.
        Value v = a->val(c);
        c.stack.push_back(std::move(v));
    }
    // Adds default values for the locals after the parameters.
    c.stack.resize(newBase + fn->frameSize);
    const std::size_t oldBase = c.base;
    // The body overwrites last and hasLast, so the caller's are set aside; otherwise a call inside
    // an expression would change the caller's own result.
    Value oldLast = std::move(c.last);
    const bool oldHas = c.hasLast;
    c.base = newBase;
    c.hasLast = false;
    execList(fn->body, c);
    Value result;
    if (!fn->isProcedure) {
        if (!c.hasLast)
            fail(pos, "Функция " + quoted(fn->name) + " не вернула значения");
        result = std::move(c.last);
    }
    c.stack.resize(newBase);
    c.base = oldBase;
    c.last = std::move(oldLast);
    c.hasLast = oldHas;
    --c.callDepth;
    return result;
}

// Stops at the first RETURN and passes it on, which is how it breaks out of nested loops.
Flow execList(const std::vector<StmtPtr>& list, Ctx& c)
{
    for (const StmtPtr& s : list)
        if (s->exec(c) == Flow::Return)
            return Flow::Return;
    return Flow::Normal;
}

Flow WhileStmt::exec(Ctx& c) const
{
    while (truth(cond->num(c), cond->pos)) {
        // Counted ahead of the body, so even an empty loop reaches the pass limit.
        c.pass(bodyWeight, pos);
        if (execList(body, c) == Flow::Return)
            return Flow::Return;
    }
    return Flow::Normal;
}

Flow RepeatStmt::exec(Ctx& c) const
{
    do {
        c.pass(bodyWeight, pos);
        if (execList(body, c) == Flow::Return)
            return Flow::Return;
    } while (!truth(cond->num(c), cond->pos));
    return Flow::Normal;
}

Flow ForStmt::exec(Ctx& c) const
{
    // Start, end and step are all computed before the variable is written, so they still see its
    // old value.
    const double a = from->num(c);
    const double b = to->num(c);
    const double s = step ? step->num(c) : 1.0;
    if (s == 0 || !std::isfinite(s))
        fail(step ? step->pos : pos, "Шаг цикла равен нулю");
    if (!std::isfinite(a) || !std::isfinite(b))
        fail(pos, "Результат вне диапазона чисел");
    // An index rather than a reference, because calls in the body may reallocate the stack.
    const std::size_t at = global ? slot : c.base + slot;
    c.stack[at] = Value(a);
    for (;;) {
        // The body may change the loop variable, as in BASIC; it is read back each pass.
        const double i = toNumber(c.stack[at], pos);
        // The end value is included: from 1 to 3 the body runs for 1, 2 and 3, and the variable is
        // left at 4. With a negative step the test is reversed.
        if (s > 0 ? !(i <= b) : !(i >= b))
            break;
        c.pass(bodyWeight, pos);
        if (execList(body, c) == Flow::Return)
            return Flow::Return;
        c.stack[at] = Value(toNumber(c.stack[at], pos) + s);
    }
    return Flow::Normal;
}

} // namespace detail
} // namespace formula
