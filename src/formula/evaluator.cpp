#include <cmath>
#include <new>
#include <unordered_map>

#include "formula/formula.h"
#include "formula/nodes.h"
#include "formula/parser.h"
#include "formula/text_util.h"

namespace formula {

namespace {

constexpr std::size_t kCacheLimit = 4096;     // distinct formula texts kept compiled
constexpr std::uintptr_t kStackBudget = 4u << 20; // native stack one evaluation may use for calls

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool blank(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

} // namespace

std::optional<double> Result::number() const
{
    if (!ok())
        return std::nullopt;
    const Value& v = value();
    if (v.isNumber())
        return std::isfinite(v.number()) ? std::optional<double>(v.number()) : std::nullopt;
    return parseNumber(v.text());
}

std::optional<double> numberOf(const Result& r)
{
    return r.number();
}

Compiled compile(std::string_view text)
{
    Compiled out;
    if (text.size() > Limits::maxFormulaLength) {
        out.error = {"Слишком длинная формула", 0};
        return out;
    }
    if (blank(text)) {
        out.error = {"Пустая формула", 0};
        return out;
    }
    auto prog = std::make_shared<Program>();
    prog->text = std::string(text);
    try {
        detail::parse(text, *prog);
    } catch (const detail::EvalError& e) {
        out.error = {e.message, prog->charPosition(e.pos)};
        return out;
    }
    out.program = std::move(prog);
    return out;
}

struct Evaluator::Entry {
    Compiled compiled;
    std::vector<std::uint32_t> bind;
    std::uint64_t generation = 0;
    std::optional<Error> bindError;
};

struct Evaluator::Impl {
    std::unordered_map<std::string, std::shared_ptr<Entry>, TextHash, std::equal_to<>> cache;
    std::vector<std::string> names; // upper case
    std::unordered_map<std::string, std::uint32_t> index;
    detail::Ctx ctx;
    std::mt19937_64 rng{std::random_device{}()};

    // Runs a bound program; evaluation faults come back as errors.
    Result run(const Program& prog, const std::vector<std::uint32_t>& bind, const std::vector<double>& values)
    {
        detail::Ctx& c = ctx;
        prepare(c, prog, bind, values);
        try {
            if (prog.single) {
                const double r = prog.single->num(c);
                if (!std::isfinite(r))
                    detail::fail(prog.single->pos, "Результат вне диапазона чисел");
                return Value(r);
            }
            detail::execList(prog.main, c);
            if (!c.hasLast)
                return Error{"Формула не дала значения", 0};
            if (c.last.isNumber() && !std::isfinite(c.last.number()))
                return Error{"Результат вне диапазона чисел", 0};
            return std::move(c.last);
        } catch (const detail::EvalError& e) {
            return Error{e.message, prog.charPosition(e.pos)};
        } catch (const std::bad_alloc&) {
            return Error{"Недостаточно памяти", 0};
        }
    }

    void prepare(detail::Ctx& c, const Program& prog, const std::vector<std::uint32_t>& bind,
                 const std::vector<double>& values)
    {
        c.list = values.data();
        c.bind = bind.data();
        c.listNames = &names;
        c.program = &prog;
        c.rng = &rng;
        c.stackFloor = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - kStackBudget;
        c.reset(prog.frameSize);
    }
};

Evaluator::Evaluator() : impl_(std::make_unique<Impl>()) {}
Evaluator::~Evaluator() = default;

void Evaluator::setVariables(std::vector<std::pair<std::string, double>> vars)
{
    values_.clear();
    impl_->names.clear();
    impl_->index.clear();
    for (std::size_t i = 0; i < vars.size(); ++i) {
        values_.push_back(vars[i].second);
        impl_->names.push_back(text::upperAscii(vars[i].first));
        impl_->index.emplace(impl_->names.back(), static_cast<std::uint32_t>(i)); // the first of equal names wins
    }
    ++generation_;
}

void Evaluator::setX(double x)
{
    if (!values_.empty())
        values_[0] = x;
}

std::size_t Evaluator::cacheSize() const
{
    return impl_->cache.size();
}

std::shared_ptr<Evaluator::Entry> Evaluator::lookup(std::string_view text)
{
    auto& cache = impl_->cache;
    if (auto it = cache.find(text); it != cache.end())
        return it->second;
    if (cache.size() >= kCacheLimit)
        cache.clear(); // prepared handles keep their entries alive
    auto e = std::make_shared<Entry>();
    e->compiled = compile(text);
    cache.emplace(std::string(text), e);
    return e;
}

bool Evaluator::bind(Entry& e)
{
    const Program& prog = *e.compiled.program;
    e.generation = generation_;
    e.bindError.reset();
    e.bind.assign(prog.externs.size(), 0);
    for (std::size_t k = 0; k < prog.externs.size(); ++k) {
        auto it = impl_->index.find(prog.externs[k]);
        if (it == impl_->index.end()) {
            e.bindError = Error{"Неизвестное имя " + detail::quoted(prog.externSpelling[k]),
                                prog.charPosition(prog.externPos[k])};
            return false;
        }
        e.bind[k] = it->second;
    }
    return true;
}

Evaluator::Prepared Evaluator::prepare(std::string_view text)
{
    return Prepared(lookup(text));
}

Result Evaluator::evaluate(const Prepared& p)
{
    if (!p.entry_)
        return Error{"Пустая формула", 0};
    Entry& e = *p.entry_;
    if (!e.compiled.program)
        return e.compiled.error;
    if (e.generation != generation_)
        bind(e);
    if (e.bindError)
        return *e.bindError;
    return impl_->run(*e.compiled.program, e.bind, values_);
}

std::optional<double> Evaluator::evaluateNumber(const Prepared& p)
{
    if (!p.entry_)
        return std::nullopt;
    Entry& e = *p.entry_;
    if (!e.compiled.program)
        return std::nullopt;
    if (e.generation != generation_)
        bind(e);
    if (e.bindError)
        return std::nullopt;
    const Program& prog = *e.compiled.program;
    if (!prog.single)
        return impl_->run(prog, e.bind, values_).number();
    // The channel formula's usual case: one numeric expression, no Value built.
    detail::Ctx& c = impl_->ctx;
    impl_->prepare(c, prog, e.bind, values_);
    try {
        const double r = prog.single->num(c);
        return std::isfinite(r) ? std::optional<double>(r) : std::nullopt;
    } catch (const detail::EvalError&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Result Evaluator::evaluate(std::string_view text)
{
    return evaluate(Prepared(lookup(text)));
}

std::optional<double> Evaluator::evaluateNumber(std::string_view text)
{
    return evaluateNumber(Prepared(lookup(text)));
}

} // namespace formula
