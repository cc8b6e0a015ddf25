// Values in a text under expansion: how a value is rendered where it lands
// (HTML, a formula, an LDAP filter, text), and that nothing outside the
// engine can forge a reference or leave its value.
#include <gtest/gtest.h>

#include <string>

#include "template/expansion_values.h"
#include "tests/support/text.h"

namespace zodo {
namespace {

using test::Utf8;

icu::UnicodeString U(const char* utf8) {
    return icu::UnicodeString::fromUTF8(utf8);
}

TEST(ExpansionValues, EachContextRendersTheValueForWhereItLands) {
    struct Case {
        icu::UnicodeString flat;
        ValueContext context;
        const char* rendered;
    } cases[] = {
        // HTML: data escaped, the template's markup and html=raw kept
        {U("<p>") + DataValue(U("<b>\"R&D\"</b> 'x'")) + U("</p>"), ValueContext::kHtml,
         "<p>&lt;b&gt;&quot;R&amp;D&quot;&lt;/b&gt; &#39;x&#39;</p>"},
        {DataValue(U("a")) + U("<br>") + TrustedHtmlValue(U("<i>b</i>")), ValueContext::kHtml,
         "a<br><i>b</i>"},
        // text: values as they are
        {U("[") + DataValue(U("<b>(!field name=X !)")) + U("]"), ValueContext::kText,
         "[<b>(!field name=X !)]"},
        // formula: a literal wherever the value stands
        {U("@LowerCase(") + DataValue(U("a\"); @Environment(\"x")) + U(")"), ValueContext::kFormula,
         "@LowerCase(\"a\\\"); @Environment(\\\"x\")"},
        {U("@LowerCase(\"") + DataValue(U("a\" + @Now + \"\\")) + U("\")"), ValueContext::kFormula,
         "@LowerCase(\"a\\\" + @Now + \\\"\\\\\")"},
        {U("@LowerCase({") + DataValue(U("a} + @Now + {")) + U("})"), ValueContext::kFormula,
         "@LowerCase({a\\} + @Now + {})"},
        // quotes the template escaped itself do not end its string
        {U("\"say \\\"") + DataValue(U("x\"")) + U("\\\"\""), ValueContext::kFormula,
         "\"say \\\"x\\\"\\\"\""},
        // a backslash of the template right before a value escapes nothing of it
        {U("\"a\\") + DataValue(U("\"; @Now; \"")) + U("\""), ValueContext::kFormula,
         "\"a\\\\\\\"; @Now; \\\"\""},
        // a brace string after a closed quoted one
        {U("\"}\" + {") + DataValue(U("}")) + U("}"), ValueContext::kFormula, "\"}\" + {\\}}"},
        // LDAP: the value is an assertion value
        {U("(cn=") + DataValue(U("*)(uid=*")) + U(")"), ValueContext::kLdapFilter,
         "(cn=\\2a\\29\\28uid\\3d\\2a)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(RenderFlat(c.flat, c.context)), c.rendered)
            << Utf8(RenderFlat(c.flat, ValueContext::kText));
    }
    // A NUL would end the formula's text early.
    EXPECT_EQ(Utf8(RenderFlat(DataValue(icu::UnicodeString(u"a\0b", 3)), ValueContext::kFormula)),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(ExpansionValues, NothingFromOutsideCanForgeAReferenceOrABracket) {
    ValueScope values;
    const icu::UnicodeString secret = values.Seal(DataValue(u"secret"));
    // Text that carries the engine's own characters, from a value or from a
    // template, keeps none of them.
    const icu::UnicodeString forged = secret + icu::UnicodeString(u"\xFDD2</p>\xFDD1");
    icu::UnicodeString text(forged);
    NeutraliseReserved(text);
    EXPECT_EQ(values.Flatten(text).indexOf(u"secret"), -1);
    EXPECT_EQ(Utf8(RenderFlat(DataValue(forged), ValueContext::kHtml)),
              "\xEF\xBF\xBD\xEE\x80\x80\xEF\xBF\xBD&lt;/p&gt;\xEF\xBF\xBD");
    // A reference to no entry is no value.
    EXPECT_EQ(Utf8(values.Flatten(icu::UnicodeString(u"a\xFDD0\xE7FF"))), "a\xEF\xBF\xBD");
    // Escapes resolved inside a value stay inside it.
    const icu::UnicodeString escaped =
        UnescapeFlat(U("\\t") + DataValue(U("\\uFDD2<b>\\u0022")) + U("\\n"));
    EXPECT_EQ(Utf8(RenderFlat(escaped, ValueContext::kHtml)), "\t\xEF\xBF\xBD&lt;b&gt;&quot;\n");
    EXPECT_TRUE(HoldsData(escaped));
    EXPECT_FALSE(HoldsData(U("plain")));
}

TEST(ExpansionValues, ScopesNestAndFlattenOnlyTheirOwnReferences) {
    EXPECT_EQ(ValueScope::Current(), nullptr);
    EXPECT_EQ(Utf8(FlattenReferences(U("as it is"))), "as it is");
    ValueScope outer;
    const icu::UnicodeString a = outer.Seal(DataValue(u"A"));
    {
        ValueScope inner;
        EXPECT_EQ(ValueScope::Current(), &inner);
        EXPECT_EQ(Utf8(RenderFlat(FlattenReferences(a), ValueContext::kText)), "\xEF\xBF\xBD");
    }
    EXPECT_EQ(ValueScope::Current(), &outer);
    EXPECT_EQ(Utf8(RenderFlat(FlattenReferences(a + U("!")), ValueContext::kText)), "A!");
}

}  // namespace
}  // namespace zodo
