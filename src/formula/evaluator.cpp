/*
 * Compiles formula texts, caches them and evaluates them against a list of named numbers. A text
 * is looked up or compiled into an Entry, bound to the current variables on first use, and then
 * run. setVariables() gives the evaluator a new generation number, and an entry whose number
 * differs is bound again before it runs. Plain numeric formulas also get a direct form that
 * evaluateNumber() computes without walking the tree. The cache, the random generator and the
 * context are shared by all runs without a lock, so an Evaluator serves one thread at a time.
 */
#include <atomic>
#include <cmath>
#include <new>
#include <unordered_map>

#include "formula/formula.h"
#include "formula/nodes.h"
#include "formula/parser.h"
#include "formula/text_util.h"

namespace formula {

namespace {

constexpr std::size_t kCacheLimit = 4096;          // distinct formula texts kept compiled
constexpr std::size_t kCacheTextLimit = 1u << 20;  // their total length: compiled forms grow with it

// is_transparent, together with std::equal_to<>, lets the cache be searched by string_view, so a
// hit builds no std::string.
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

// Steps that fit ((v + a) * m) + b with the same roundings as done one by one.
bool affine(const detail::ChainNum& ch, DirectForm& d)
{
    using Op = detail::ChainNum::Op;
    // Needs d to start as a = 0, m = 1, b = 0. (v + 2) * 3 - 1 fills a = 2, m = 3, b = -1, and 10
    // - v becomes m = -1, b = 10. On false d may be half filled; bind() then sets run, which takes
    // precedence over these numbers.
    int stage = 0; // 0: a may come, 1: m may come, 2: only b may come, 3: full
    for (int i = 0; i < ch.count; ++i) {
        const auto& s = ch.steps[i];
        switch (s.op) {
        case Op::Add:
        case Op::Sub: {
            const double k = s.op == Op::Add ? s.k : -s.k;
            if (stage == 0) {
                d.a = k;
                stage = 1;
            } else if (stage < 3) {
                d.b = k;
                stage = 3;
            } else {
                return false;
            }
            break;
        }
        case Op::Mul:
            // A second factor can't be merged into m, since one multiplication by the product may
            // round differently from two in a row.
            if (stage > 1)
                return false;
            d.m = s.k;
            stage = 2;
            break;
        case Op::RSub: // k - v = v * -1 + k; negation is exact
            if (stage == 3)
                return false;
            d.m = -d.m;
            d.b = s.k;
            stage = 3;
            break;
        default:
            return false;
        }
    }
    return true;
}

std::uint64_t nextGeneration()
{
    // Shared by all evaluators and counting from 1, so the 0 of a new Entry matches none and
    // forces its first bind.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

} // namespace

std::optional<double> Result::number() const
{
    if (!ok())
        return std::nullopt;
    const Value& v = value();
    // Infinity and NaN count as no number. A text result is parsed, so a text that reads as a
    // number passes.
    if (v.isNumber())
        return std::isfinite(v.number()) ? std::optional<double>(v.number()) : std::nullopt;
    return parseNumber(v.text());
}

std::optional<double> numberOf(const Result& r)
{
    return r.number();
}

// Faults in the formula come back in error with program left null. The length is checked first, so
// an over-long text is neither scanned nor copied.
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

// compiled is fixed once the entry is made. The other fields belong to one generation of variables
// and are refreshed together by bind().
struct Evaluator::Entry {
    Compiled compiled;
    std::vector<std::uint32_t> bind;
    std::uint64_t generation = 0;
    std::optional<Error> bindError;
    Evaluator::Direct direct;
};

struct Evaluator::Impl {
    std::unordered_map<std::string, std::shared_ptr<Entry>, TextHash, std::equal_to<>> cache;
    std::size_t cachedText = 0;
    std::shared_ptr<Entry> tooLong; // one entry answers for every over-long text
    std::vector<std::string> names; // upper case
    std::unordered_map<std::string, std::uint32_t> index;
    detail::Ctx ctx;
    std::mt19937_64 rng{std::random_device{}()};

    Impl()
    {
        // ctx points at members of this object, so an Impl must stay where it was built; Evaluator
        // holds it by pointer.
        ctx.listNames = &names;
        ctx.rng = &rng;
    }

    // Runs a bound program; evaluation faults come back as errors.
    Result run(const Program& prog, const std::vector<std::uint32_t>& bind, const std::vector<double>& values)
    {
        detail::Ctx& c = ctx;
        prepare(c, prog, bind, values);
        try {
            // A single numeric expression is evaluated directly; otherwise the statements run in
            // order and the last value they leave is the result.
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

    static void prepare(detail::Ctx& c, const Program& prog, const std::vector<std::uint32_t>& bind,
                 const std::vector<double>& values)
    {
        // These are bare pointers into the evaluator's vectors, which setVariables() refills, so
        // they are set again for each run.
        c.list = values.data();
        c.bind = bind.data();
        c.program = &prog;
        c.reset(prog.frameSize);
    }
};

Evaluator::Evaluator() : impl_(std::make_unique<Impl>()), generation_(nextGeneration()) {}
Evaluator::~Evaluator() = default;

void Evaluator::setVariables(std::vector<std::pair<std::string, double>> vars)
{
    values_.clear();
    impl_->names.clear();
    impl_->index.clear();
    for (std::size_t i = 0; i < vars.size(); ++i) {
        values_.push_back(vars[i].second);
        impl_->names.push_back(text::upperAscii(vars[i].first));
        // The index is the position in values_, which is why equal names still take a place in
        // both lists.
        impl_->index.emplace(impl_->names.back(), static_cast<std::uint32_t>(i)); // the first of equal names wins
    }
    // Bumped on every call, even for the same names: refilling values_ may move its storage, and
    // the direct forms point into it.
    generation_ = nextGeneration();
}

std::size_t Evaluator::cacheSize() const
{
    return impl_->cache.size();
}

// Returns a reference into the cache. A later lookup may clear the cache, so use the entry at once
// or copy the pointer. Texts that fail to compile are kept too, and their error is repeated
// without parsing.
std::shared_ptr<Evaluator::Entry>& Evaluator::lookup(std::string_view text)
{
    auto& cache = impl_->cache;
    if (auto it = cache.find(text); it != cache.end())
        return it->second;
    if (text.size() > Limits::maxFormulaLength) {
        // The error doesn't depend on the text, so huge texts never take up room in the cache.
        if (!impl_->tooLong) {
            impl_->tooLong = std::make_shared<Entry>();
            impl_->tooLong->compiled = compile(text);
        }
        return impl_->tooLong;
    }
    // The whole cache is dropped instead of single entries, which needs no record of use; formulas
    // still in use are compiled again on their next lookup.
    if (cache.size() >= kCacheLimit || impl_->cachedText + text.size() > kCacheTextLimit) {
        cache.clear(); // prepared handles keep their entries alive
        impl_->cachedText = 0;
    }
    auto e = std::make_shared<Entry>();
    e->compiled = compile(text);
    impl_->cachedText += text.size();
    return cache.emplace(std::string(text), std::move(e)).first->second;
}

bool Evaluator::bind(Entry& e)
{
    const Program& prog = *e.compiled.program;
    // Set before the names are resolved, so a failed bind is remembered as well and not repeated
    // until the variables change.
    e.generation = generation_;
    e.bindError.reset();
    e.bind.assign(prog.externs.size(), 0);
    // Drops pointers from the previous generation. If a name is unknown, var stays null and the
    // direct path stays off.
    e.direct = Direct{};
    for (std::size_t k = 0; k < prog.externs.size(); ++k) {
        auto it = impl_->index.find(prog.externs[k]);
        if (it == impl_->index.end()) {
            e.bindError = Error{"Неизвестное имя " + detail::quoted(prog.externSpelling[k]),
                                prog.charPosition(prog.externPos[k])};
            return false;
        }
        e.bind[k] = it->second;
    }
    e.direct.generation = generation_;
    // Three shapes get a direct form: a variable, a constant, and a chain that starts at a
    // variable and can't fail. The last condition matters because evaluateNumber() runs the chain
    // outside any try block. If single is null the casts give null and no form is set.
    if (auto* v = dynamic_cast<const detail::ListVar*>(prog.single))
        e.direct.var = &values_[e.bind[v->ext]];
    else if (auto* k = dynamic_cast<const detail::NumConst*>(prog.single))
        e.direct.var = &k->v;
    else if (auto* ch = dynamic_cast<const detail::ChainNum*>(prog.single); ch && !ch->base && !ch->canFail()) {
        e.direct.var = &values_[e.bind[ch->ext]];
        if (!affine(*ch, e.direct)) {
            e.direct.run = ch->runner;
            e.direct.chain = ch;
        }
    }
    return true;
}

Evaluator::Prepared Evaluator::prepare(std::string_view text)
{
    std::shared_ptr<Entry>& e = lookup(text);
    // The handle shares ownership of the entry, so the address of direct stays valid after the
    // cache is cleared. Names are not resolved yet; an unknown one shows up at evaluation.
    return Prepared(e, &e->direct);
}

Result Evaluator::evaluateEntry(Entry& e)
{
    // The order matters: bind() needs a program, and bindError is only current after the
    // generation check.
    if (!e.compiled.program)
        return e.compiled.error;
    if (e.generation != generation_)
        bind(e);
    if (e.bindError)
        return *e.bindError;
    return impl_->run(*e.compiled.program, e.bind, values_);
}

bool Evaluator::numberOfEntry(Entry& e, double& out)
{
    const Program* prog = e.compiled.program.get();
    if (!prog)
        return false;
    if (e.generation != generation_)
        bind(e);
    if (e.bindError)
        return false;
    if (!prog->single) {
        const auto n = impl_->run(*prog, e.bind, values_).number();
        // out is written even when the answer is false, here with 0 and below with a number that
        // isn't finite, so callers must look at the return value first.
        out = n.value_or(0);
        return n.has_value();
    }
    // The channel formula's usual case: one numeric expression, no Value built.
    detail::Ctx& c = impl_->ctx;
    // A simple program skips the reset and gets only the values and the binding, so it must not
    // rely on any other part of the context.
    if (prog->simple) {
        c.list = values_.data();
        c.bind = e.bind.data();
    } else {
        Impl::prepare(c, *prog, e.bind, values_);
    }
    try {
        out = prog->single->num(c);
        return std::isfinite(out);
    } catch (const detail::EvalError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

Result Evaluator::evaluate(const Prepared& p)
{
    if (!p.entry_)
        return Error{"Пустая формула", 0};
    return evaluateEntry(*p.entry_);
}

bool Evaluator::evaluateNumberBound(const Prepared& p, double& out)
{
    return p.entry_ && numberOfEntry(*p.entry_, out);
}

Result Evaluator::evaluate(std::string_view text)
{
    return evaluateEntry(*lookup(text));
}

bool Evaluator::evaluateNumber(std::string_view text, double& out)
{
    Entry& e = *lookup(text);
    const Direct& d = e.direct;
    // The generation test keeps a stale pointer from being read after setVariables(). The first
    // call for a text finds no form yet and goes to numberOfEntry(), whose bind() fills it for the
    // next call.
    if (d.var && d.generation == generation_) {
        // For v * 2 + 1 with v = 3 this is (3 + 0) * 2 + 1 = 7. Overflow is not an error inside
        // the formula, hence the finite check on the result.
        out = d.run ? d.run(d.chain, *d.var) : (*d.var + d.a) * d.m + d.b;
        return std::isfinite(out);
    }
    return numberOfEntry(e, out);
}

} // namespace formula
