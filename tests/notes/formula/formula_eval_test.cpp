// The formula language against an in-memory document: results and their
// types, list semantics, @-functions.
#include <gtest/gtest.h>

#include <string>

#include "notes/formula/formula.h"
#include "notes/formula/time_value.h"

namespace nf = notes::formula;

namespace {

// The expected text is compared with nf::Describe of the outcome's value.
struct EvalCase {
    const char* formula;
    const char* expected;  // nf::Describe of the result
};

// Document supplies the same fields to every case: texts, a text list, numbers, a time and an item
// count.
class FormulaEval : public ::testing::TestWithParam<EvalCase> {
  protected:
    static nf::MemoryFieldSource Document() {
        nf::MemoryFieldSource doc;
        doc.SetText("Subject", "Invoice 42 for Acme");
        doc.SetTextList("Groups", {"Sales", "Staff", "NZ"});
        doc.SetText("From", "Ann Lee <ann@acme.com>");
        doc.SetText("Principal", "CN=Ann Lee/OU=Sales/O=Acme/C=NZ");
        doc.SetNumber("Size", 1500);
        doc.SetNumberList("Scores", {3, 1, 2});
        nf::CivilTime c;
        c.year = 2026;
        c.month = 12;
        c.day = 12;
        c.hour = 9;
        // PostedDate is 2026-12-12 09:00, six and a half hours before the fixed now used in
        // GivesExpectedValue.
        doc.SetTime("PostedDate", nf::ToTimedate(nf::FromCivil(c)));
        // Three $FILE items make @Attachments give 3.
        doc.SetItemCount("$FILE", 3);
        return doc;
    }
};

TEST_P(FormulaEval, GivesExpectedValue) {
    const EvalCase& c = GetParam();
    nf::CompileError error;
    auto f = nf::Formula::Compile(c.formula, &error);
    ASSERT_TRUE(f) << c.formula << ": " << error.message;
    nf::MemoryFieldSource doc = Document();
    // The fixed now, 2026-12-12 15:30, gives @Now, @Today, @Created and @Modified set values; the
    // domain and user name feed @Domain and @UserName.
    nf::Environment env;
    env.domain = "AcmeDomain";
    env.user_name = "CN=Mail1/O=Acme";
    nf::CivilTime now;
    now.year = 2026;
    now.month = 12;
    now.day = 12;
    now.hour = 15;
    now.minute = 30;
    env.fixed_now = nf::FromCivil(now);
    const nf::Outcome out = f->Evaluate(doc, env);
    // A fault fails the case with its message; only then is the described value compared.
    ASSERT_FALSE(out.fault) << c.formula << ": " << out.message;
    EXPECT_EQ(nf::Describe(out.value), c.expected) << c.formula;
}

// The last statement gives the result, so "1; 2; \"last\"" yields "last"; variable and field names
// ignore case, a missing field reads as one empty text, and "[12/24/2026]" is month/day/year. In
// "-1:2" the list is built first and then negated, giving -1 : -2, and in "!1 = 2" the comparison
// runs first, so ! turns 0 into 1.
const EvalCase kBasics[] = {
    {"1", "number: 1"},
    {"-2.5", "number: -2.5"},
    {"1e3", "number: 1000"},
    {"\"a\"", "text list: \"a\""},
    {"{brace \"quoted\"}", "text list: \"brace \\\"quoted\\\"\""},
    {"\"esc \\\" \\\\\"", "text list: \"esc \\\" \\\\\""},
    {"1; 2; \"last\"", "text list: \"last\""},
    {"REM \"comment\"; 7", "number: 7"},
    {"REM {x}; 7", "number: 7"},
    {"x := 3; y := x * 2; y + 1", "number: 7"},
    {"X := 3; x", "number: 3"},
    {"x := 1; x := x + 1; x", "number: 2"},
    {"subject", "text list: \"Invoice 42 for Acme\""},
    {"SUBJECT", "text list: \"Invoice 42 for Acme\""},
    {"NoSuchField", "text list: \"\""},
    {"Size + 1", "number: 1501"},
    {"Scores", "number list: 3 : 1 : 2"},
    {"PostedDate", "time: 2026-12-12 09:00:00"},
    {"[2026-12-12 10:00]", "time: 2026-12-12 10:00:00"},
    {"[12/24/2026]", "time: 2026-12-24 00:00:00"},
    // Precedence: ':' first, then unary minus, * /, + -, comparisons, !, & |.
    {"1 + 2 * 3", "number: 7"},
    {"(1 + 2) * 3", "number: 9"},
    {"-1:2", "number list: -1 : -2"},
    {"1:2 + 10", "number list: 11 : 12"},
    {"!1 = 2", "number: 1"},
    {"1 = 1 & 2 = 3 | 1", "number: 1"},
    {"7 / 2", "number: 3.5"},
};
INSTANTIATE_TEST_SUITE_P(Basics, FormulaEval, ::testing::ValuesIn(kBasics));

// Padding traced: 1:2:3 + 10:20 pads 10:20 to 10:20:20, giving 11 : 22 : 23. 1:2:3 = 3:2:1 holds
// at the middle pair, while 1:2 = 2:1 holds at no position; the *= forms compare every entry with
// every entry, so the 2 in both lists of 1:2 *= 2:5 is enough. Text comparisons ignore case, and
// time arithmetic is in seconds: one day is 86400.
const EvalCase kLists[] = {
    // Pairwise, the shorter list padded with its last entry.
    {"1:2:3 + 10:20", "number list: 11 : 22 : 23"},
    {"\"a\":\"b\" + \"x\"", "text list: \"ax\" : \"bx\""},
    {"\"a\":\"b\" + \"1\":\"2\":\"3\"", "text list: \"a1\" : \"b2\" : \"b3\""},
    // Comparisons: true when any pair holds.
    {"1:2:3 = 3:2:1", "number: 1"},
    {"1:2 = 2:1", "number: 0"},
    {"\"a\":\"b\" != \"a\":\"b\"", "number: 0"},
    {"1:2 *= 2:5", "number: 1"},
    {"1:2 *= 3:4", "number: 0"},
    {"1:5 *> 4", "number: 1"},
    {"1:2 *< 1", "number: 0"},
    {"\"x\":\"y\" *!= \"x\"", "number: 1"},
    {"\"ABC\" = \"abc\"", "number: 1"},
    {"\"a\" < \"B\"", "number: 1"},
    {"Groups = \"staff\"", "number: 1"},
    {"1 <> 2", "number: 1"},
    {"2 >= 2 & 2 <= 2 & 3 > 2 & 2 < 3", "number: 1"},
    {"\"\":\"a\"", "text list: \"\" : \"a\""},
    {"PostedDate + 3600", "time: 2026-12-12 10:00:00"},
    {"[2026-12-13] - [2026-12-12]", "number: 86400"},
    {"!(0:1:0)", "number list: 1 : 0 : 1"},
};
INSTANTIATE_TEST_SUITE_P(Lists, FormulaEval, ::testing::ValuesIn(kLists));

// @Contains and @IsMember compare with case, unlike =, and @IsMember with a list needs every entry
// present. @Subset counts from the end for negative numbers and clamps past the end; @Member is
// 1-based. @Explode with 1 as its third argument keeps the empty entry between "--".
// @Middle("abcdef"; 4; -2) takes the two characters before offset 4, "cd". @ReplaceSubstring does
// not rescan what it inserted, so "aaa" becomes "aaaaaa", while @Replace maps "NZ" to an empty
// text when its replacement list is shorter.
const EvalCase kFunctions[] = {
    {"@True", "number: 1"},
    {"@False", "number: 0"},
    {"@Yes + @No", "number: 1"},
    {"@true", "number: 1"},
    {"@If(1; \"a\"; \"b\")", "text list: \"a\""},
    {"@If(0; \"a\"; 0; \"b\"; \"c\")", "text list: \"c\""},
    {"@If(0; \"a\"; 1; \"b\"; \"c\")", "text list: \"b\""},
    {"@Do(x := 2; x * 5)", "number: 10"},
    {"@Return(\"early\"); \"late\"", "text list: \"early\""},
    {"@If(1; @Return(1); 0); 2", "number: 1"},
    {"@Contains(Subject; \"Invoice\")", "number: 1"},
    {"@Contains(Subject; \"invoice\")", "number: 0"},
    {"@Contains(Subject; \"zzz\":\"Acme\")", "number: 1"},
    {"@Begins(Subject; \"Inv\")", "number: 1"},
    {"@Ends(Subject; \"Acme\")", "number: 1"},
    {"@Like(\"Invoice 42\"; \"Inv%4_\")", "number: 1"},
    {"@Like(\"a%b\"; \"a\\\\%b\"; \"\\\\\")", "number: 1"},
    {"@Matches(\"Invoice 42\"; \"Inv*{0-9}{0-9}\")", "number: 1"},
    {"@Matches(\"abc\"; \"a?c\")", "number: 1"},
    {"@Matches(\"abc\"; \"{!a}*\")", "number: 0"},
    {"@IsMember(\"Sales\"; Groups)", "number: 1"},
    {"@IsMember(\"Sales\":\"Nope\"; Groups)", "number: 0"},
    {"@IsMember(\"sales\"; Groups)", "number: 0"},
    {"@IsNotMember(\"Nope\"; Groups)", "number: 1"},
    {"@IsMember(\"Sales\"; Groups) & @Contains(Subject; \"Invoice\")", "number: 1"},
    {"@Elements(Groups)", "number: 3"},
    {"@Elements(\"\")", "number: 0"},
    {"@Elements(NoSuchField)", "number: 0"},
    {"@Subset(Groups; 2)", "text list: \"Sales\" : \"Staff\""},
    {"@Subset(Groups; -1)", "text list: \"NZ\""},
    {"@Subset(Groups; 99)", "text list: \"Sales\" : \"Staff\" : \"NZ\""},
    {"@Member(\"Staff\"; Groups)", "number: 2"},
    {"@Member(\"x\"; Groups)", "number: 0"},
    {"@Implode(Groups; \", \")", "text list: \"Sales, Staff, NZ\""},
    {"@Implode(Groups)", "text list: \"Sales Staff NZ\""},
    {"@Explode(\"a, b;c  d\")", "text list: \"a\" : \"b\" : \"c\" : \"d\""},
    {"@Explode(\"a--b\"; \"-\"; 1)", "text list: \"a\" : \"\" : \"b\""},
    {"@Word(\"a.b.c\"; \".\"; 2)", "text list: \"b\""},
    {"@Word(\"a.b.c\"; \".\"; -1)", "text list: \"c\""},
    {"@Word(\"a.b.c\"; \".\"; 9)", "text list: \"\""},
    {"@Left(\"abcdef\"; 2)", "text list: \"ab\""},
    {"@Right(\"abcdef\"; 2)", "text list: \"ef\""},
    {"@LeftBack(\"abcdef\"; 2)", "text list: \"abcd\""},
    {"@RightBack(\"abcdef\"; 2)", "text list: \"cdef\""},
    {"@Left(\"a.b.c\"; \".\")", "text list: \"a\""},
    {"@Right(\"a.b.c\"; \".\")", "text list: \"c\""},
    {"@LeftBack(\"a.b.c\"; \".\")", "text list: \"a.b\""},
    {"@RightBack(\"a.b.c\"; \".\")", "text list: \"b.c\""},
    {"@Left(\"abc\"; \"x\")", "text list: \"\""},
    {"@Left(\"abc\"; 99)", "text list: \"abc\""},
    {"@Left(\"äöü\"; 2)", "text list: \"äö\""},
    {"@Middle(\"abcdef\"; 1; 3)", "text list: \"bcd\""},
    {"@Middle(\"abcdef\"; 4; -2)", "text list: \"cd\""},
    {"@Middle(\"key=value;rest\"; \"=\"; \";\")", "text list: \"value\""},
    {"@Length(\"äbc\")", "number: 3"},
    {"@Length(Groups)", "number list: 5 : 5 : 2"},
    {"@Trim(\"  a   b  \")", "text list: \"a b\""},
    {"@Trim(\"a\":\"  \":\"b\")", "text list: \"a\" : \"b\""},
    {"@UpperCase(\"abc äö\")", "text list: \"ABC ÄÖ\""},
    {"@LowerCase(\"ABC\")", "text list: \"abc\""},
    {"@ProperCase(\"ann LEE-smith\")", "text list: \"Ann Lee-Smith\""},
    {"@ReplaceSubstring(\"a-b-c\"; \"-\"; \"+\")", "text list: \"a+b+c\""},
    {"@ReplaceSubstring(\"aaa\"; \"a\"; \"aa\")", "text list: \"aaaaaa\""},
    {"@ReplaceSubstring(\"abc\"; \"a\":\"b\"; \"1\")", "text list: \"11c\""},
    {"@Replace(Groups; \"Staff\":\"NZ\"; \"S\")", "text list: \"Sales\" : \"S\" : \"\""},
    {"@Unique(\"a\":\"b\":\"a\":\"c\")", "text list: \"a\" : \"b\" : \"c\""},
    {"@Sort(\"b\":\"c\":\"a\")", "text list: \"a\" : \"b\" : \"c\""},
    {"@Sort(Scores; [DESCENDING])", "number list: 3 : 2 : 1"},
    {"@Text(1/4)", "text list: \"0.25\""},
    {"@Text(2; \"F2\")", "text list: \"2.00\""},
    {"@Text(Scores)", "text list: \"3\" : \"1\" : \"2\""},
    {"@Text(PostedDate)", "text list: \"2026-12-12 09:00:00\""},
    {"@TextToNumber(\" 12.5 \")", "number: 12.5"},
    {"@ToNumber(\"3\") + @ToNumber(4)", "number: 7"},
    {"@IsText(\"\") : @IsNumber(1) : @IsTime(PostedDate) : @IsText(1)",
     "number list: 1 : 1 : 1 : 0"},
    {"@IsAvailable(Subject) : @IsAvailable(Nope) : @IsUnavailable(Nope)", "number list: 1 : 0 : 1"},
    {"\"a\" + @NewLine + \"b\"", "text list: \"a\\nb\""},
    {"@Char(65) + @Char(228)", "text list: \"Aä\""},
    {"@Name([CN]; Principal)", "text list: \"Ann Lee\""},
    {"@Name([Abbreviate]; Principal)", "text list: \"Ann Lee/Sales/Acme/NZ\""},
    {"@Name([Canonicalize]; \"Ann Lee/Sales/Acme/NZ\")",
     "text list: \"CN=Ann Lee/OU=Sales/O=Acme/C=NZ\""},
    {"@Name([O]; Principal) : @Name([OU1]; Principal) : @Name([C]; Principal)",
     "text list: \"Acme\" : \"Sales\" : \"NZ\""},
    {"@Name([Address821]; From)", "text list: \"ann@acme.com\""},
    {"@Name([CN]; From)", "text list: \"Ann Lee\""},
    {"@Name([CN]; \"Sales Team\")", "text list: \"Sales Team\""},
    {"@Name([HierarchyOnly]; Principal)", "text list: \"OU=Sales/O=Acme/C=NZ\""},
    {"@Now", "time: 2026-12-12 15:30:00"},
    {"@Today", "time: 2026-12-12 00:00:00"},
    {"@Date(PostedDate)", "time: 2026-12-12 00:00:00"},
    {"@Date(2024; 2; 29)", "time: 2024-02-29 00:00:00"},
    {"@Year(PostedDate) : @Month(PostedDate) : @Day(PostedDate)", "number list: 2026 : 12 : 12"},
    {"@Weekday([2026-12-12])", "number: 7"},
    {"@Weekday([2026-12-13])", "number: 1"},
    {"@Adjust([2026-12-31 23:00]; 0; 0; 0; 2; 0; 0)", "time: 2027-01-01 01:00:00"},
    {"@Adjust([2026-01-31]; 0; 1; 0; 0; 0; 0)", "time: 2026-03-03 00:00:00"},
    {"@Adjust([2026-03-15]; -1; 0; -15; 0; 0; 0)", "time: 2025-02-28 00:00:00"},
    {"@Select(2; \"a\"; \"b\"; \"c\")", "text list: \"b\""},
    {"@Select(9; \"a\"; \"b\")", "text list: \"b\""},
    {"@Min(Scores)", "number: 1"},
    {"@Max(Scores)", "number: 3"},
    {"@Min(1:5; 3)", "number list: 1 : 3"},
    {"@Abs(-2:3)", "number list: 2 : 3"},
    {"@Round(2.5) : @Round(-2.5) : @Round(1234; 100)", "number list: 3 : -3 : 1200"},
    {"@Sum(Scores; 4)", "number: 10"},
    {"@GetField(\"subject\")", "text list: \"Invoice 42 for Acme\""},
    {"Subject := \"shadow\"; @GetField(\"Subject\")", "text list: \"Invoice 42 for Acme\""},
    {"@IsError(@Error)", "number: 1"},
    {"@IsError(1 + \"a\")", "number: 1"},
    {"@IsError(1)", "number: 0"},
    {"@Domain", "text list: \"AcmeDomain\""},
    {"@Error", "error: @Error"},
    {"@If(@IsError(@TextToNumber(\"x\")); \"bad\"; \"good\")", "text list: \"bad\""},
    {"0 & @TextToNumber(\"x\")", "number: 0"},
};
// More traced results: @Round rounds halves away from zero, -2.5 to -3, and to a multiple with its
// second argument, 1234 to 1200; @Sum adds all its lists, 3 + 1 + 2 + 4 = 10. @Weekday numbers
// Sunday as 1, so Saturday 2026-12-12 is 7. @Adjust carries over: January 31 plus one month is
// February 31, which rolls to March 3 in 2026, and 2026-03-15 less a year and 15 days is
// 2025-02-28. @GetField reads the document, not a same-named variable, and "0 &
// @TextToNumber(\"x\")" gives 0 without the right side's fault.
INSTANTIATE_TEST_SUITE_P(Functions, FormulaEval, ::testing::ValuesIn(kFunctions));

// 1 + 2 + ... + 10 = 55, and the nested loops run 3 × 3 = 9 times. A text condition in @While is a
// fault that @IsError catches, @Return inside a loop ends the whole formula, and @UserName comes
// from the environment while @UserName(1) gives an empty text.
const EvalCase kLoopsAndNote[] = {
    {"t := 0; @For(i := 1; i <= 10; i := i + 1; t := t + i); t", "number: 55"},
    {"@For(i := 1; i <= 3; i := i + 1; x := 1)", "number: 1"},
    // The condition is tested first: a false one runs nothing.
    {"t := 0; @For(i := 5; i < 5; i := i + 1; t := 1); t", "number: 0"},
    {"s := \"\"; @For(i := 1; i <= @Elements(Groups); i := i + 1; "
     "s := s + @Subset(@Subset(Groups; i); -1)); s",
     "text list: \"SalesStaffNZ\""},
    {"n := 0; @While(n < 5; n := n + 1; m := n * 2); n : m", "number list: 5 : 10"},
    {"n := 9; @While(n < 5; n := n + 1); n", "number: 9"},
    // @DoWhile runs its statements before it tests.
    {"n := 9; @DoWhile(n := n + 1; n < 5); n", "number: 10"},
    {"n := 0; @DoWhile(n := n + 1; n < 5); n", "number: 5"},
    {"@While(1; @Return(\"out\")); \"never\"", "text list: \"out\""},
    {"t := 0; @For(i := 1; i <= 3; i := i + 1; @For(j := 1; j <= 3; j := j + 1; t := t + 1)); t",
     "number: 9"},
    {"@IsError(@While(\"yes\"; 1))", "number: 1"},
    {"@UserName", "text list: \"CN=Mail1/O=Acme\""},
    {"@UserName(1)", "text list: \"\""},
    {"@Attachments", "number: 3"},
    {"@IsResponseDoc", "number: 0"},
    // A document held in memory was created and modified at the evaluation's now.
    {"@Created", "time: 2026-12-12 15:30:00"},
    {"@Modified = @Now", "number: 1"},
};
INSTANTIATE_TEST_SUITE_P(LoopsAndNote, FormulaEval, ::testing::ValuesIn(kLoopsAndNote));

// DEFAULT uses its value only when the field is missing: Size keeps 1 and Missing takes 9, so the
// result is 9 + 1 = 10. FIELD writes Subject, which GetField finds under "SUBJECT" since names
// ignore case, and the outcome reports the document modified.
TEST(FormulaStatements, FieldAssignmentWritesTheDocument) {
    auto f = nf::Formula::Compile(
        "FIELD Subject := \"new\"; DEFAULT Size := 5; "
        "DEFAULT Missing := 9; Missing + Size",
        nullptr);
    ASSERT_TRUE(f);
    nf::MemoryFieldSource doc;
    doc.SetNumber("Size", 1);
    const nf::Outcome out = f->Evaluate(doc, {});
    ASSERT_FALSE(out.fault) << out.message;
    EXPECT_EQ(nf::Describe(out.value), "number: 10");
    EXPECT_TRUE(out.modified);
    std::string raw;
    ASSERT_TRUE(doc.GetField("SUBJECT", raw));
    EXPECT_FALSE(doc.GetField("Missing", raw)) << "DEFAULT never writes the note";
}

// The SELECT condition sets Outcome::selected: true when Form equals "Memo", false for "Person".
TEST(FormulaStatements, SelectDecidesTheMatch) {
    nf::MemoryFieldSource doc;
    doc.SetText("Form", "Memo");
    auto yes = nf::Formula::Compile("SELECT Form = \"Memo\"", nullptr);
    auto no = nf::Formula::Compile("SELECT Form = \"Person\"", nullptr);
    ASSERT_TRUE(yes && no);
    EXPECT_TRUE(yes->Evaluate(doc, {}).selected);
    EXPECT_FALSE(no->Evaluate(doc, {}).selected);
}

// @DeleteDocument is reported through should_delete in the outcome.
TEST(FormulaStatements, DeleteDocumentIsReported) {
    auto f = nf::Formula::Compile("@DeleteDocument", nullptr);
    ASSERT_TRUE(f);
    nf::MemoryFieldSource doc;
    EXPECT_TRUE(f->Evaluate(doc, {}).should_delete);
}

}  // namespace
