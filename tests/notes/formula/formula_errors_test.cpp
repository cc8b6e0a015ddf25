// Compile errors with their places, evaluation faults, and the limits that
// keep any formula bounded.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "notes/formula/formula.h"
#include "notes/formula/value_codec.h"
#include "platform/status.h"

namespace nf = notes::formula;

namespace {

// One expected compile failure: its code, the line and column of the reported place, and a text
// the message must contain; the default empty text is found at position 0, so it checks nothing.
struct CompileCase {
    std::string formula;
    notes::STATUS code;
    std::uint32_t line, column;
    const char* in_message = "";  // a part the message must hold
};

class CompileErrors : public ::testing::TestWithParam<CompileCase> {};

// Compile must fail and fill error, and the message must never be empty, even when no part of it
// is checked.
TEST_P(CompileErrors, NameCodeAndPlace) {
    const CompileCase& c = GetParam();
    nf::CompileError error;
    EXPECT_FALSE(nf::Formula::Compile(c.formula, &error)) << c.formula;
    EXPECT_EQ(error.code, c.code) << c.formula << ": " << error.message;
    EXPECT_EQ(error.where.line, c.line) << c.formula;
    EXPECT_EQ(error.where.column, c.column) << c.formula;
    EXPECT_FALSE(error.message.empty());
    EXPECT_NE(error.message.find(c.in_message), std::string::npos) << error.message;
}

// Columns count characters from 1: "1 +" fails at column 4, just past its end, and the unknown
// function in "\"äöü\" + @Nope" is at column 9, not 12, because each of ä, ö, ü takes one column
// though two UTF-8 bytes. For @DbLookup the bad keyword's "[" is column 32 and a keyword in the
// key place is column 24; keyword names appear in upper case in messages.
const CompileCase kCompileCases[] = {
    {"@Foo(1)", notes::ERR_FORMULA_UNKNOWN_FUNCTION, 1, 1, "@Foo"},
    {"x := 1;\n  @NoSuch", notes::ERR_FORMULA_UNKNOWN_FUNCTION, 2, 3, "@NoSuch"},
    {"@DbLookups(\"\"; \"\"; \"v\"; \"k\"; 1)", notes::ERR_FORMULA_UNKNOWN_FUNCTION, 1, 1,
     "@DbLookups"},
    {"@Left(\"a\")", notes::ERR_FORMULA_ARG_COUNT, 1, 1},
    {"@True(1)", notes::ERR_FORMULA_ARG_COUNT, 1, 1},
    {"@If(1; 2)", notes::ERR_FORMULA_ARG_COUNT, 1, 1},
    {"@If(1; 2; 3; 4)", notes::ERR_FORMULA_ARG_COUNT, 1, 1},
    {"1 +", notes::ERR_FORMULA_SYNTAX, 1, 4},
    {"(1 + 2", notes::ERR_FORMULA_SYNTAX, 1, 7},
    {"\"open", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"{open", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"1 2", notes::ERR_FORMULA_SYNTAX, 1, 3},
    {"a # b", notes::ERR_FORMULA_SYNTAX, 1, 3},
    {"", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {";;", notes::ERR_FORMULA_SYNTAX, 1, 3},
    {"1 := 2", notes::ERR_FORMULA_SYNTAX, 1, 3},
    {"REM 5", notes::ERR_FORMULA_SYNTAX, 1, 5},
    {"@Name([Bogus]; \"x\")", notes::ERR_FORMULA_BAD_KEYWORD, 1, 7},
    {"@Left([CN]; 1)", notes::ERR_FORMULA_SYNTAX, 1, 7},
    // Found by the fuzzer: @Name evaluated a computed first argument.
    {"@Name(1 = 2; \"x\")", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"[CN]", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"[CN] + 1", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"[2026-13-01]", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"@IsAvailable(\"x\")", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"ENVIRONMENT 1 := 2", notes::ERR_FORMULA_SYNTAX, 1, 13},
    {"ENVIRONMENT x", notes::ERR_FORMULA_SYNTAX, 1, 14},
    {"\"äöü\" + @Nope", notes::ERR_FORMULA_UNKNOWN_FUNCTION, 1, 9, "@Nope"},
    // Loops and look-ups: argument counts and keywords.
    {"@For(i := 1; i < 2; i := i + 1)", notes::ERR_FORMULA_ARG_COUNT, 1, 1, "@For"},
    {"@While(1)", notes::ERR_FORMULA_ARG_COUNT, 1, 1},
    {"@DoWhile(1)", notes::ERR_FORMULA_ARG_COUNT, 1, 1},
    {"@DbColumn(\"\"; \"\"; \"v\")", notes::ERR_FORMULA_ARG_COUNT, 1, 1},
    {"@DbLookup(\"\"; \"\"; \"v\"; \"k\"; 1; [PartialMatch])", notes::ERR_FORMULA_BAD_KEYWORD, 1,
     32, "[PARTIALMATCH]"},
    {"@DbLookup(\"\"; \"\"; \"v\"; \"k\"; 1; [FailSilent]:[CN])", notes::ERR_FORMULA_BAD_KEYWORD, 1,
     32, "[CN]"},
    {"@DbLookup(\"\"; \"\"; \"v\"; [FailSilent]; 1)", notes::ERR_FORMULA_SYNTAX, 1, 24},
    {"@Sort(x; [Ascending]:[Descending])", notes::ERR_FORMULA_SYNTAX, 1, 10},
    {"[FailSilent]:[CN]", notes::ERR_FORMULA_SYNTAX, 1, 1},
    {"x := [FailSilent]:[CN]", notes::ERR_FORMULA_SYNTAX, 1, 6},
    {"[FailSilent]:1", notes::ERR_FORMULA_SYNTAX, 1, 1},
    // Each parenthesis costs two levels of the parser's 100, each sign one.
    {std::string(200, '(') + "1" + std::string(200, ')'), notes::ERR_FORMULA_TOO_COMPLEX, 1, 51},
    {std::string(200, '-') + "x", notes::ERR_FORMULA_TOO_COMPLEX, 1, 100},
};

// More traced places: in "ENVIRONMENT 1 := 2" the 1 after the 12 characters of "ENVIRONMENT " is
// column 13, "ENVIRONMENT x" fails at column 14, one past its 13 characters, and in
// "@Name([Bogus]; \"x\")" the keyword starts after the six characters of "@Name(", at column 7.
INSTANTIATE_TEST_SUITE_P(Table, CompileErrors, ::testing::ValuesIn(kCompileCases));

// A flat 70000-character number is refused as too complex, though it has no nesting at all.
TEST(CompileLimits, TooLongFormulaIsRefused) {
    nf::CompileError error;
    EXPECT_FALSE(nf::Formula::Compile(std::string(70000, '1'), &error));
    EXPECT_EQ(error.code, notes::ERR_FORMULA_TOO_COMPLEX);
}

// Length alone is not refused: a 5001-entry list and a sum of 91 terms both compile, unlike the
// deeply nested cases of the table.
TEST(CompileLimits, LongFlatListsAndChainsCompile) {
    std::string list = "1";
    std::string sum = "1";
    for (int i = 0; i < 5000; ++i) {
        list += ":1";
    }
    for (int i = 0; i < 90; ++i) {
        sum += "+1";
    }
    EXPECT_TRUE(nf::Formula::Compile(list, nullptr));
    EXPECT_TRUE(nf::Formula::Compile(sum, nullptr));
}

struct FaultCase {
    const char* formula;
    std::uint32_t column;  // where the fault arose
};

class EvaluationFaults : public ::testing::TestWithParam<FaultCase> {};

// Faults come from evaluation, not compiling: the formula compiles, runs against an empty document
// with the default environment, and must report a fault that is not a limit, at the given column.
TEST_P(EvaluationFaults, AreStatusesWithAPlace) {
    auto f = nf::Formula::Compile(GetParam().formula, nullptr);
    ASSERT_TRUE(f) << GetParam().formula;
    nf::MemoryFieldSource doc;
    const nf::Outcome out = f->Evaluate(doc, {});
    EXPECT_TRUE(out.fault) << GetParam().formula;
    EXPECT_FALSE(out.limit);
    EXPECT_EQ(out.where.column, GetParam().column) << GetParam().formula << ": " << out.message;
}

// A fault at an operator reports the operator's column: in "x := 1; x * \"b\"" the * is the 11th
// character, and in "[2026-01-01] * 2" the 12-character date and a space put the * at column 14.
// Function calls report the column of their @, and "1 : \"a\"" and "-\"a\"" report column 1.
const FaultCase kFaults[] = {
    {"1 + \"a\"", 3},
    {"x := 1; x * \"b\"", 11},
    {"@Left(5; 1)", 1},
    {"@If(\"yes\"; 1; 2)", 1},
    {"1 / 0", 3},
    {"1 : \"a\"", 1},
    {"@TextToNumber(\"twelve\")", 1},
    {"@Subset(\"a\"; 0)", 1},
    {"-\"a\"", 1},
    {"[2026-01-01] * 2", 14},
};

INSTANTIATE_TEST_SUITE_P(Table, EvaluationFaults, ::testing::ValuesIn(kFaults));

// Runaway formulas stop at the budget instead of exhausting memory or time.
TEST(EvaluationLimits, RunawayFormulasStop) {
    // The list starts with 2 entries and is doubled 17 times, reaching 262144 entries; the text
    // starts at 8 bytes and is doubled 13 times, reaching 65536 bytes.
    const char* runaway[] = {
        // Doubles a list until it passes the entry limit.
        "x := \"a\":\"b\"; x := x:x; x := x:x; x := x:x; x := x:x; x := x:x; x := x:x; "
        "x := x:x; x := x:x; x := x:x; x := x:x; x := x:x; x := x:x; x := x:x; x := x:x; "
        "x := x:x; x := x:x; x := x:x",
        // Doubles a text until it passes the text limit.
        "x := \"abcdefgh\"; x := x+x; x := x+x; x := x+x; x := x+x; x := x+x; x := x+x; "
        "x := x+x; x := x+x; x := x+x; x := x+x; x := x+x; x := x+x; x := x+x",
    };
    for (const char* text : runaway) {
        auto f = nf::Formula::Compile(text, nullptr);
        ASSERT_TRUE(f);
        nf::MemoryFieldSource doc;
        // Only a fault is required here; whether it is flagged as a limit is not checked.
        EXPECT_TRUE(f->Evaluate(doc, {}).fault) << text;
    }
}

// Loops that never end run out of steps or memory: a limit, never a hang.
TEST(EvaluationLimits, EndlessLoopsStop) {
    // Each of these either never ends or keeps growing a value, so evaluation must end in a fault.
    const char* endless[] = {
        "@While(1; \"\")",
        "@While(@True; x := 1)",
        "@For(i := 0; 1; i := i + 1; \"\")",
        "@DoWhile(x := 1; 1)",
        "@While(1; @While(1; 1))",
        // Grows a list each turn: the memory budget or the list limit ends it.
        "x := \"a\"; @While(1; x := x : x)",
        "x := \"abcdefgh\"; @While(@Length(x) > 0; x := x + x)",
    };
    for (const char* text : endless) {
        auto f = nf::Formula::Compile(text, nullptr);
        ASSERT_TRUE(f) << text;
        nf::MemoryFieldSource doc;
        const nf::Outcome out = f->Evaluate(doc, {});
        EXPECT_TRUE(out.fault) << text;
        // The search for ':' also finds every ":=", so the limit flag is checked only for
        // "@While(1; \"\")" and "@While(1; @While(1; 1))", the two texts with neither an
        // assignment nor a list.
        if (std::string(text).find(':') == std::string::npos) {
            EXPECT_TRUE(out.limit) << text << ": " << out.message;
        }
    }
}

TEST(EvaluationLimits, StepBudgetStopsLongEvaluations) {
    // Each statement builds a 40960-entry list, within the limits of one
    // value; together they pass the evaluation's memory budget.
    std::string text = "big := @Text(1:2:3:4:5:6:7:8:9:10);";
    for (int i = 0; i < 12; ++i) {
        text += "big := big : big;";
    }
    // y is reassigned 400 times from big; the evaluation must end in a fault flagged as a limit
    // rather than in a finished value.
    for (int i = 0; i < 400; ++i) {
        text += "y := big + \"x\";";
    }
    auto f = nf::Formula::Compile(text, nullptr);
    ASSERT_TRUE(f);
    nf::MemoryFieldSource doc;
    const nf::Outcome out = f->Evaluate(doc, {});
    EXPECT_TRUE(out.fault);
    EXPECT_TRUE(out.limit) << out.message;
}

// Functions whose work grows with the product of their inputs check the
// cost first: these would otherwise compare about 10^12 bytes.
TEST(EvaluationLimits, QuadraticFunctionsAreBudgeted) {
    // Starting from 2 bytes, 14 doublings give 2 * 2^14 = 32768 bytes; l then holds 30 copies of
    // that text.
    std::string build = "x := \"ab\";";
    for (int i = 0; i < 14; ++i) {
        build += "x := x + x;";  // 32768 bytes
    }
    build += "l := x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x:x;";
    // Each of these pairs every entry of l with every entry of l, 30 × 30 pairs of 32768-byte
    // texts, and must stop on the cost check as a limit fault.
    const char* heavy[] = {"@Contains(l; l)", "@IsMember(l; l)", "l *= l",
                           "@ReplaceSubstring(l; l; \"\")"};
    for (const char* h : heavy) {
        auto f = nf::Formula::Compile(build + h, nullptr);
        ASSERT_TRUE(f) << h;
        nf::MemoryFieldSource doc;
        const nf::Outcome out = f->Evaluate(doc, {});
        EXPECT_TRUE(out.fault && out.limit) << h << ": " << out.message;
    }
}

// One compiled formula is shared by 8 threads making 500 evaluations each, every evaluation with
// its own document; odd threads put "Sales" in Groups and expect the number doubled, so thread 3,
// turn 7 reads Id "3007" and expects 6014.
TEST(FormulaThreads, OneCompiledFormulaEvaluatesConcurrently) {
    auto f = nf::Formula::Compile(
        "n := @TextToNumber(Id); @If(@IsMember(\"Sales\"; Groups); n * 2; n)", nullptr);
    ASSERT_TRUE(f);
    std::vector<std::thread> threads;
    // Each thread counts only into its own slot, so the counts need no lock; every join finishes
    // before they are read.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                nf::MemoryFieldSource doc;
                doc.SetText("Id", std::to_string(t * 1000 + i));
                doc.SetTextList("Groups", {t % 2 ? "Sales" : "Staff"});
                const nf::Outcome out = f->Evaluate(doc, {});
                const double want = (t * 1000 + i) * (t % 2 ? 2 : 1);
                if (out.fault || out.value.numbers.size() != 1 || out.value.numbers[0] != want) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The raw forms the callers test by type word.
TEST(ResultEncoding, TypesAreThoseOfThePlatform) {
    // The length is the 2-byte type word plus the value: text lists add a 2-byte count, a 2-byte
    // length per entry and the text bytes, so "a":"bc" is 2 + 2 + 2×2 + 3 = 11; numbers and times
    // take 8 bytes each; ranges add two more 2-byte fields before their two 8-byte values; an
    // error adds 2 bytes.
    struct {
        const char* formula;
        notes::WORD type;
        std::size_t length;
    } cases[] = {
        {"\"ab\"", notes::TYPE_TEXT_LIST, 2 + 2 + 2 + 2},
        {"\"a\":\"bc\"", notes::TYPE_TEXT_LIST, 2 + 2 + 4 + 3},
        {"1", notes::TYPE_NUMBER, 2 + 8},
        {"1:2", notes::TYPE_NUMBER_RANGE, 2 + 2 + 2 + 16},
        {"[2026-12-12]", notes::TYPE_TIME, 2 + 8},
        {"[2026-12-12]:[2026-12-13]", notes::TYPE_TIME_RANGE, 2 + 2 + 2 + 16},
        {"@Error", notes::TYPE_ERROR, 2 + 2},
    };
    for (const auto& c : cases) {
        auto f = nf::Formula::Compile(c.formula, nullptr);
        ASSERT_TRUE(f);
        nf::MemoryFieldSource doc;
        std::string raw;
        ASSERT_TRUE(nf::EncodeResult(f->Evaluate(doc, {}).value, raw));
        ASSERT_GE(raw.size(), 2u);
        // The type word is read little-endian from the first two bytes.
        const notes::WORD type = static_cast<notes::WORD>(static_cast<unsigned char>(raw[0]) |
                                                          static_cast<unsigned char>(raw[1]) << 8);
        EXPECT_EQ(type, c.type) << c.formula;
        EXPECT_EQ(raw.size(), c.length) << c.formula;
        // What goes out reads back the same.
        if (type != notes::TYPE_ERROR) {
            EXPECT_EQ(nf::Describe(nf::DecodeItem(raw)), nf::Describe(f->Evaluate(doc, {}).value))
                << c.formula;
        }
    }
}

TEST(ResultEncoding, DamagedItemsReadAsEmptyText) {
    // Each damaged or unsupported form decodes to a one-entry list holding an empty text instead
    // of failing.
    const std::string damaged[] = {
        std::string(),
        std::string("\x01", 1),
        std::string("\x01\x05\x05\x00", 4),          // list of 5, no lengths
        std::string("\x01\x05\x01\x00\xff\x00", 6),  // entry longer than the value
        std::string("\x00\x03\x01", 3),              // short number
        std::string("\x01\x03\x02\x00\x00\x00", 6),  // number list without numbers
        std::string("\x01\x00\x00\x00", 4),          // rich text
    };
    for (const auto& raw : damaged) {
        EXPECT_EQ(nf::Describe(nf::DecodeItem(raw)), "text list: \"\"");
    }
}

}  // namespace
