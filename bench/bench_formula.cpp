// Evaluations per second of typical channel formulas: our compiled form against muParser on the same
// expressions, in one binary. Prints a table with the ratios at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef HAVE_MUPARSER
#include <muParser.h>
#endif

#include "formula/formula.h"

namespace {

struct Case {
    const char* name;
    const char* ours;
    const char* muparser; // nullptr: muParser has no such form
};

const Case kCases[] = {
    {"x", "x", "x"},
    {"x*10", "x*10", "x*10"},
    {"(x-4)/16*100", "(x-4)/16*100", "(x-4)/16*100"},
    {"x*K+B", "x*K+B", "x*K+B"},
    {"SQRT(x)*2.5", "SQRT(x)*2.5", "sqrt(x)*2.5"},
    {"IFF(x>5,1,0)", "IFF(x>5,1,0)", "x>5?1:0"},
    {"MAX/MIN", "MAX(x,3)+MIN(x,7)", "max(x,3)+min(x,7)"},
    {"IF block", "IF x > 5 THEN x*2 ELSE x/2 ENDIF", nullptr},
};

// The raw values a channel takes: both evaluators see the same sequence.
inline double rawValue(std::size_t i) { return static_cast<double>(i % 100) * 0.1; }

void oursPrepared(benchmark::State& state, const Case& c)
{
    formula::Evaluator ev;
    ev.setVariables({{"x", 0}, {"K", 2.5}, {"B", -1}});
    const auto p = ev.prepare(c.ours);
    if (!ev.evaluateNumber(p)) {
        state.SkipWithError("formula gives no number");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        ev.setX(rawValue(i++));
        benchmark::DoNotOptimize(ev.evaluateNumber(p));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The same through the text cache, as a caller that keeps only the formula text does.
void oursByText(benchmark::State& state, const Case& c)
{
    formula::Evaluator ev;
    ev.setVariables({{"x", 0}, {"K", 2.5}, {"B", -1}});
    const std::string text = c.ours;
    std::size_t i = 0;
    for (auto _ : state) {
        ev.setX(rawValue(i++));
        benchmark::DoNotOptimize(ev.evaluateNumber(text));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

#ifdef HAVE_MUPARSER
void muparser(benchmark::State& state, const Case& c)
{
    double x = 0, k = 2.5, b = -1;
    mu::Parser p;
    p.DefineVar("x", &x);
    p.DefineVar("K", &k);
    p.DefineVar("B", &b);
    p.SetExpr(c.muparser);
    p.Eval();
    std::size_t i = 0;
    for (auto _ : state) {
        x = rawValue(i++);
        benchmark::DoNotOptimize(p.Eval());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
#endif

// Keeps each benchmark's median rate so that the table of ratios can be printed after the usual output.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end() || r.error_occurred)
                continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median" : !rate.count(name))
                rate[name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), oursPrepared, c);
        benchmark::RegisterBenchmark((std::string("ours_text/") + c.name).c_str(), oursByText, c);
#ifdef HAVE_MUPARSER
        if (c.muparser)
            benchmark::RegisterBenchmark((std::string("muparser/") + c.name).c_str(), muparser, c);
#endif
    }
    // Medians of interleaved repetitions, so that a busy machine slows both sides alike.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=7", inter = "--benchmark_enable_random_interleaving=true",
                aggr = "--benchmark_report_aggregates_only=true";
    bool own = false;
    for (int i = 1; i < argc; ++i)
        own |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!own) {
        args.push_back(reps.data());
        args.push_back(inter.data());
        args.push_back(aggr.data());
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nformula evaluations per second, medians (cores: %u)\n", std::thread::hardware_concurrency());
    std::printf("%-16s %14s %14s %14s %8s %8s\n", "expression", "ours", "ours by text", "muParser", "ratio", "text/mu");
    for (const Case& c : kCases) {
        const double ours = reporter.rate[std::string("ours/") + c.name];
        const double text = reporter.rate[std::string("ours_text/") + c.name];
        const auto mu = reporter.rate.find(std::string("muparser/") + c.name);
        if (mu == reporter.rate.end() || mu->second <= 0)
            std::printf("%-16s %14.0f %14.0f %14s %8s %8s\n", c.name, ours, text, "-", "-", "-");
        else
            std::printf("%-16s %14.0f %14.0f %14.0f %8.2f %8.2f\n", c.name, ours, text, mu->second, ours / mu->second,
                        text / mu->second);
    }
    return 0;
}
