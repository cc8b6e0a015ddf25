// Compiling and evaluating a typical rule formula; look-ups in a view of
// 10,000 documents; what an endless loop costs before its budget ends it.
//
//   ./build/bench/bench_formula
#include <benchmark/benchmark.h>

#include "bench/store_bench_data.h"
#include "notes/formula/formula.h"
#include "notes/formula/note_field_source.h"
#include "notes/formula/value_codec.h"
#include "platform/formula.h"
#include "platform/osmem.h"

namespace nf = notes::formula;

namespace {

const char kRule[] = "@IsMember(\"Sales\"; Groups) & @Contains(Subject; \"Invoice\")";
const char kLonger[] =
    "REM {signature rule};"
    "dom := @LowerCase(@Right(@Name([Address821]; From); \"@\"));"
    "external := @IsNotMember(dom; \"acme.com\":\"acme.co.nz\");"
    "@If(external & @Elements(SendTo) > 0; @Subset(@Name([CN]; SendTo); 1); \"\")";

nf::MemoryFieldSource Document() {
    nf::MemoryFieldSource doc;
    doc.SetText("Subject", "Invoice 42 for Acme");
    doc.SetTextList("Groups", {"Staff", "NZ", "Sales"});
    doc.SetText("From", "Ann Lee <ann@acme.com>");
    doc.SetTextList("SendTo", {"Bob Ray <bob@example.org>", "CN=Cy Dee/O=Acme"});
    return doc;
}

void BM_CompileRule(benchmark::State& state) {
    for (auto _ : state) {
        auto f = nf::Formula::Compile(kRule, nullptr);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_CompileRule);

void BM_EvaluateRule(benchmark::State& state) {
    auto f = nf::Formula::Compile(kRule, nullptr);
    nf::MemoryFieldSource doc = Document();
    const nf::Environment env;
    for (auto _ : state) {
        nf::Outcome out = f->Evaluate(doc, env);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EvaluateRule)->Threads(1)->Threads(2);

void BM_EvaluateLongerRule(benchmark::State& state) {
    auto f = nf::Formula::Compile(kLonger, nullptr);
    nf::MemoryFieldSource doc = Document();
    const nf::Environment env;
    for (auto _ : state) {
        nf::Outcome out = f->Evaluate(doc, env);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EvaluateLongerRule);

// The whole platform path the add-in takes for each message: compile,
// start, evaluate, read the result, free.
void BM_PlatformRunFormula(benchmark::State& state) {
    for (auto _ : state) {
        notes::FORMULAHANDLE f;
        notes::NSFFormulaCompile(kRule, 0, &f, nullptr, nullptr, nullptr);
        notes::HCOMPUTE compute;
        notes::NSFComputeStart(0, f, &compute);
        notes::MEMHANDLE result;
        notes::DWORD length;
        notes::NSFComputeEvaluate(compute, notes::NOTEHANDLE::Null, &result, &length, nullptr,
                                  nullptr, nullptr);
        benchmark::DoNotOptimize(notes::OSLockObject(result));
        notes::OSMemFree(result);
        notes::NSFComputeStop(compute);
        notes::NSFFormulaFree(f);
    }
}
BENCHMARK(BM_PlatformRunFormula);

}  // namespace

namespace {

// A look-up by column reads the view's index; by field it opens the note.
void BM_DbLookup(benchmark::State& state) {
    static const bool ready = [] {
        zodo::bench::BenchDataDirectory("formula");
        return zodo::bench::MakeBenchDatabase("lookup.nsf", 10000);
    }();
    if (!ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const char* text = state.range(0) == 0
                           ? "@DbLookup(\"\"; \"\":\"lookup.nsf\"; \"Metadata\"; \"k004242\"; 2)"
                           : "@DbLookup(\"\"; \"\":\"lookup.nsf\"; \"Metadata\"; \"k004242\"; "
                             "\"MetaList\")";
    auto f = nf::Formula::Compile(text, nullptr);
    nf::MemoryFieldSource doc;
    const nf::Environment env;
    for (auto _ : state) {
        nf::Outcome out = f->Evaluate(doc, env);
        if (out.fault || out.value.IsError() || out.value.size() != 2) {
            state.SkipWithError("look-up failed");
            break;
        }
    }
}
BENCHMARK(BM_DbLookup)->Arg(0)->Arg(1);

// The whole budget spent by a loop that never ends.
void BM_EndlessLoopStops(benchmark::State& state) {
    auto f = nf::Formula::Compile("n := 0; @While(1; n := n + 1)", nullptr);
    nf::MemoryFieldSource doc;
    const nf::Environment env;
    for (auto _ : state) {
        nf::Outcome out = f->Evaluate(doc, env);
        if (!out.limit) {
            state.SkipWithError("the loop did not stop at its budget");
            break;
        }
    }
}
BENCHMARK(BM_EndlessLoopStops)->Unit(benchmark::kMillisecond);

}  // namespace
