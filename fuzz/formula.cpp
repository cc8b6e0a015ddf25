// Fuzzes the formula compiler and evaluator, and the parsers they lean on
// (raw item values, names, mail addresses). Any input must compile or fail
// with an error, evaluate within its budget, and never crash.
//
//   ./build-fuzz/fuzz/fuzz_formula -max_total_time=300 -max_len=2048
//
// The CMake target links libnotes.so, which is not built with coverage
// instrumentation, so libFuzzer sees only this file. For a guided run,
// build the parsers into the fuzzer itself (one command line):
//
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I.
//     $(ls notes/formula/*.cpp | grep -v -e compute -e note_field_source)
//     notes/names/distinguished_name.cpp notes/names/mail_address.cpp
//     fuzz/formula.cpp -licuuc -licui18n -licudata
//     -Lbuild/notes -lnotes -Wl,-rpath,build/notes -o fuzz_formula_cov
// (libnotes only for the platform operations the look-up, names-list and
// notes.ini functions call.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "notes/formula/formula.h"
#include "notes/formula/value_codec.h"
#include "notes/names/distinguished_name.h"
#include "notes/names/mail_address.h"

namespace nf = notes::formula;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The raw bytes as an item value, a name and an address.
    const nf::Value decoded = nf::DecodeItem(input);
    std::string raw;
    nf::EncodeResult(decoded, raw);
    notes::names::Canonicalize(input);
    notes::names::Abbreviate(input);
    notes::names::ParseAddress(input).AddrSpec();

    // The bytes as a formula, in LMBCS as the platform passes it.
    nf::CompileError error;
    auto formula = nf::Formula::CompileLmbcs(input, &error);
    if (!formula) {
        return 0;
    }
    nf::MemoryFieldSource doc;
    doc.SetText("Subject", "Invoice 42 for Acme");
    doc.SetTextList("Groups", {"Sales", "Staff"});
    doc.SetText("From", "Ann Lee <ann@acme.com>");
    doc.SetNumber("Size", 1500);
    doc.SetField("Raw", input);  // whatever the input holds, as a field
    nf::Environment env;
    env.domain = "AcmeDomain";
    env.fixed_now = 212'000'000'000'000LL;
    // As a view's formula: @DbLookup, @DbColumn and @Environment are faults,
    // so no input reaches the data directory or writes notes.ini.
    env.view_formula = true;
    const nf::Outcome out = formula->Evaluate(doc, env);
    if (!out.fault) {
        nf::EncodeResult(out.value, raw);
        nf::Describe(out.value);
    }
    return 0;
}
