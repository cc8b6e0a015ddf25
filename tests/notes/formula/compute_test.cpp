// The platform's formula operations: compile, start, evaluate against a
// note of the store, stop, free; the raw result in a memory handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/lmbcs.h"
#include "platform/formula.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace notes;

// Holds the status of the last step that ran, a copy of the result bytes and the three flags
// NSFComputeEvaluate reports; the bytes stay empty when any step fails.
struct Evaluated {
    STATUS status = NOERROR;
    std::vector<BYTE> raw;
    bool matches = false, modified = false, deleted = false;
};

// Compiles, evaluates against `note` and frees everything on every path.
Evaluated RunFormula(const char* formula, NOTEHANDLE note) {
    Evaluated out;
    FORMULAHANDLE f = FORMULAHANDLE::Null;
    STATUS compile_error = NOERROR;
    // A failed compile returns before anything else: the handle is left Null, as
    // CompileErrorGivesCodeAndPlace checks, so there is nothing to free.
    out.status = NSFFormulaCompile(formula, 0, &f, nullptr, &compile_error, nullptr);
    if (out.status != NOERROR) {
        return out;
    }
    HCOMPUTE compute = HCOMPUTE::Null;
    // Start and evaluate failures are kept in out.status, while the stop and free calls are
    // checked on the spot and never overwrite it.
    out.status = NSFComputeStart(0, f, &compute);
    if (out.status == NOERROR) {
        MEMHANDLE result = MEMHANDLE::Null;
        DWORD length = 0;
        out.status = NSFComputeEvaluate(compute, note, &result, &length, &out.matches,
                                        &out.modified, &out.deleted);
        if (out.status == NOERROR) {
            // The bytes are copied while the handle is locked, because the result memory is freed
            // straight after.
            const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(result));
            out.raw.assign(bytes, bytes + length);
            OSUnlockObject(result);
            EXPECT_EQ(OSMemFree(result), NOERROR);
        }
        EXPECT_EQ(NSFComputeStop(compute), NOERROR);
    }
    // The formula is freed on every path that compiled it, including a failed start or evaluation.
    EXPECT_EQ(NSFFormulaFree(f), NOERROR);
    return out;
}

// Each formula runs against the Null note; a field that is not there, NoField, still gives a text
// list, and "1:2" gives the range type, not a plain number.
TEST(Compute, ResultTypesAgainstAnEmptyDocument) {
    struct {
        const char* formula;
        WORD type;
    } cases[] = {
        {"\"a\"", TYPE_TEXT_LIST},      {"1", TYPE_NUMBER},
        {"1:2", TYPE_NUMBER_RANGE},     {"@Now", TYPE_TIME},
        {"@Now:@Now", TYPE_TIME_RANGE}, {"@Error", TYPE_ERROR},
        {"NoField", TYPE_TEXT_LIST},
    };
    for (const auto& c : cases) {
        const Evaluated e = RunFormula(c.formula, NOTEHANDLE::Null);
        ASSERT_EQ(e.status, NOERROR) << c.formula;
        // ValueType reads the type word at the start of the raw result.
        EXPECT_EQ(ValueType(e.raw.data(), e.raw.size()), c.type) << c.formula;
    }
    std::vector<std::string> entries;
    const Evaluated text = RunFormula("\"x\" : \"yz\"", NOTEHANDLE::Null);
    ASSERT_TRUE(ReadTextListValue(text.raw.data(), text.raw.size(), &entries));
    // A two-entry text list reads back entry by entry, in order.
    EXPECT_EQ(entries, (std::vector<std::string>{"x", "yz"}));
    std::vector<double> numbers;
    const Evaluated list = RunFormula("1:2.5", NOTEHANDLE::Null);
    ASSERT_TRUE(ReadNumberListValue(list.raw.data(), list.raw.size(), &numbers));
    EXPECT_EQ(numbers, (std::vector<double>{1, 2.5}));
}

TEST(Compute, CompileErrorGivesCodeAndPlace) {
    FORMULAHANDLE f = FORMULAHANDLE::Null;
    STATUS code = NOERROR;
    FORMULA_ERROR_POS where;
    EXPECT_EQ(NSFFormulaCompile("x := 1;\n@Bogus(2)", 0, &f, nullptr, &code, &where),
              ERR_FORMULA_COMPILE);
    EXPECT_EQ(f, FORMULAHANDLE::Null);
    EXPECT_EQ(code, ERR_FORMULA_UNKNOWN_FUNCTION);
    EXPECT_EQ(where.line, 2);
    EXPECT_EQ(where.column, 1);
    EXPECT_EQ(where.offset, 8);
    char text[128];
    // The last error text stays readable after the failed compile; only a positive return and the
    // exact message are required.
    EXPECT_GT(NSFFormulaGetLastErrorText(text, sizeof text), 0);
    EXPECT_STREQ(text, "unknown @-function @Bogus");
}

// Formula texts and results are LMBCS; the evaluator works in Unicode.
TEST(Compute, LmbcsTextsCrossBothWays) {
    // The formula holds ü, ß and €, so its LMBCS form must differ from the UTF-8 text; the
    // ASSERT_NE proves a conversion took place before evaluation.
    const std::string formula = codec::Utf8ToLmbcs("@UpperCase(\"Grüße\") + \"€\"");
    ASSERT_NE(formula, "@UpperCase(\"Grüße\") + \"€\"") << "not plain ASCII in LMBCS";
    const Evaluated e = RunFormula(formula.c_str(), NOTEHANDLE::Null);
    ASSERT_EQ(e.status, NOERROR);
    std::vector<std::string> entries;
    ASSERT_TRUE(ReadTextListValue(e.raw.data(), e.raw.size(), &entries));
    ASSERT_EQ(entries.size(), 1u);
    // Uppercasing works on Unicode, so ß becomes "SS", and the result comes back as LMBCS that
    // converts to the expected UTF-8.
    EXPECT_EQ(codec::LmbcsToUtf8(entries[0]), "GRÜSSE€");

    FORMULAHANDLE f;
    STATUS code;
    // A 70000-character formula is refused at compile time with the too-complex code, the same
    // limit the compiler tests check.
    const std::string huge(70000, '1');
    EXPECT_EQ(NSFFormulaCompile(huge.c_str(), 0, &f, nullptr, &code, nullptr), ERR_FORMULA_COMPILE);
    EXPECT_EQ(code, ERR_FORMULA_TOO_COMPLEX);
}

TEST(Compute, EvaluationFaultsAndStaleHandles) {
    // "1 + \"a\"" compiles but fails in evaluation; RunFormula still stops the computation and
    // frees the formula.
    EXPECT_EQ(RunFormula("1 + \"a\"", NOTEHANDLE::Null).status, ERR_FORMULA_EVAL);
    // A handle value the calls never issued is refused by free, start and stop alike.
    EXPECT_EQ(NSFFormulaFree(static_cast<FORMULAHANDLE>(987654)), ERR_INVALID_HANDLE);
    HCOMPUTE compute;
    EXPECT_EQ(NSFComputeStart(0, static_cast<FORMULAHANDLE>(987654), &compute), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFComputeStop(static_cast<HCOMPUTE>(987654)), ERR_INVALID_HANDLE);
    // A null formula text is rejected as a bad parameter, with all output pointers null as well.
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, nullptr, nullptr, nullptr, nullptr), ERR_BAD_PARAM);
}

TEST(Compute, AComputationOutlivesItsFreedFormula) {
    FORMULAHANDLE f;
    ASSERT_EQ(NSFFormulaCompile("2 * 21", 0, &f, nullptr, nullptr, nullptr), NOERROR);
    HCOMPUTE compute;
    ASSERT_EQ(NSFComputeStart(0, f, &compute), NOERROR);
    // The formula is freed while its computation is still open; evaluating afterwards must still
    // give 2 * 21 = 42.
    ASSERT_EQ(NSFFormulaFree(f), NOERROR);
    MEMHANDLE result;
    DWORD length;
    // The three flag pointers may be null when the caller does not want them.
    ASSERT_EQ(
        NSFComputeEvaluate(compute, NOTEHANDLE::Null, &result, &length, nullptr, nullptr, nullptr),
        NOERROR);
    double n = 0;
    EXPECT_TRUE(ReadNumberValue(static_cast<const BYTE*>(OSLockObject(result)), length, &n));
    EXPECT_EQ(n, 42);
    OSMemFree(result);
    EXPECT_EQ(NSFComputeStop(compute), NOERROR);
}

TEST(Compute, EvaluatesAgainstANoteOfTheStore) {
    zodo::test::ScratchDir dir("compute_note");
    ASSERT_EQ(NSFDbCreate("rules.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    DBHANDLE db;
    ASSERT_EQ(NSFDbOpen("rules.nsf", &db), NOERROR);
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "Invoice 42", MAXWORD), NOERROR);
    // Two appends build the two-entry list "Staff" : "Sales", each entry passed with its length of
    // 5.
    ASSERT_EQ(NSFItemAppendTextList(note, "Groups", "Staff", 5, true), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note, "Groups", "Sales", 5, true), NOERROR);

    const Evaluated rule =
        RunFormula("@IsMember(\"Sales\"; groups) & @Contains(Subject; \"Invoice\")", note);
    ASSERT_EQ(rule.status, NOERROR);
    double n = 0;
    ASSERT_TRUE(ReadNumberValue(rule.raw.data(), rule.raw.size(), &n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(rule.matches);
    EXPECT_FALSE(rule.modified);

    // FIELD writes a two-entry Tag into the open note, so modified turns true, while SELECT 0
    // makes matches false.
    const Evaluated write = RunFormula("FIELD Tag := \"seen\" : \"twice\"; SELECT 0", note);
    ASSERT_EQ(write.status, NOERROR);
    EXPECT_TRUE(write.modified);
    EXPECT_FALSE(write.matches);
    EXPECT_EQ(NSFItemGetTextListEntries(note, "Tag"), 2);
    char entry[32];
    // Entries are numbered from 0 here: entry 1 is the second value, "twice".
    NSFItemGetTextListEntry(note, "Tag", 1, entry, sizeof entry);
    EXPECT_STREQ(entry, "twice");

    // The note is closed before the database that holds it.
    EXPECT_EQ(NSFNoteClose(note), NOERROR);
    EXPECT_EQ(NSFDbClose(db), NOERROR);
}

}  // namespace

namespace {

// What a formula reads besides its text: a name not assigned before is a
// field; the note's, the clock's, notes.ini's and databases' functions.
TEST(Compute, Dependencies) {
    // A name counts as a field read when it can be read before any assignment to it: reading it
    // first, reading it on its own assignment's right side, or assigning it only inside @If all
    // set FORMULA_READS_NOTE, and so does a FIELD assignment. Flags of different kinds combine
    // with |, as in the last case.
    struct {
        const char* formula;
        WORD reads;
    } cases[] = {
        {R"(@Name([CN]; "CN=Ann Lee/O=Acme"))", 0},
        {R"(@UpperCase("a") + @Left("abc"; 2))", 0},
        {"Subject", FORMULA_READS_NOTE},
        {R"(@Name([CN]; From))", FORMULA_READS_NOTE},
        {R"(x := "a"; x + "b")", 0},
        {R"(x + "b"; x := "a")", FORMULA_READS_NOTE},
        {R"(x := x + "a"; x)", FORMULA_READS_NOTE},
        {R"(@If(1; x := "a"; ""); x)", FORMULA_READS_NOTE},
        {R"(@GetField("Subject"))", FORMULA_READS_NOTE},
        {R"(@IsAvailable(Subject))", FORMULA_READS_NOTE},
        {R"(FIELD Done := "1"; "")", FORMULA_READS_NOTE},
        {"@Text(@Year(@Today))", FORMULA_READS_CLOCK},
        {"@Now", FORMULA_READS_CLOCK},
        {R"(@Environment("Team"))", FORMULA_READS_ENVIRONMENT},
        {R"(@DbLookup(""; ""; "names.nsf"; "$Users"; "alee"; "JobTitle"))",
         FORMULA_READS_DATABASES},
        {R"(@Text(@Today) + Subject)", FORMULA_READS_CLOCK | FORMULA_READS_NOTE},
    };
    for (const auto& c : cases) {
        FORMULAHANDLE f = FORMULAHANDLE::Null;
        STATUS compile_error = NOERROR;
        ASSERT_EQ(NSFFormulaCompile(c.formula, 0, &f, nullptr, &compile_error, nullptr), NOERROR)
            << c.formula;
        // reads starts with every bit set, so the cases expecting 0 show that the call clears it
        // rather than leaving it untouched.
        WORD reads = 0xFFFF;
        EXPECT_EQ(NSFFormulaGetDependencies(f, &reads), NOERROR);
        EXPECT_EQ(reads, c.reads) << c.formula;
        EXPECT_EQ(NSFFormulaFree(f), NOERROR);
    }
    WORD reads = 0;
    // The Null handle fails with ERR_INVALID_HANDLE.
    EXPECT_EQ(NSFFormulaGetDependencies(FORMULAHANDLE::Null, &reads), ERR_INVALID_HANDLE);
}

}  // namespace
