// Compiling and evaluating a typical rule formula.
//
//   ./build/bench/bench_formula
#include <benchmark/benchmark.h>

#include "notes/formula/formula.h"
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
