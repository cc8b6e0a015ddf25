// The milter's answer to the MTA: the edits that turn the message the MTA
// gave into the one that came out of mail.box. Each case is checked by
// applying the edits the way an MTA does (occurrence-indexed changes and
// deletes, position-indexed inserts) and comparing with the new header.
#include "host/milter_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace zodo::host {
namespace {

// Checks how ComputeEdits turns an old header, body and recipient list into the edits a milter
// returns, and checks the helpers BuildMessage, SplitMessage, BareRecipient and
// IsEngineRequestField. Each header case starts from kOriginal and builds a target header. It asks
// ComputeEdits for the edits, replays them with Apply as an MTA would, and compares the result
// with the target through ExpectSame. Lower and NoCr make name matching ignore letter case and
// make value comparison ignore CR, because edit values carry folds as bare LF. The body and
// recipient tests check only the flag and lists ComputeEdits returns. The message tests check that
// BuildMessage and SplitMessage round-trip kOriginal and refuse text that is not header fields.
std::string Lower(std::string s) {
    for (char& c : s) {
        // The cast to unsigned char keeps bytes above 127, such as UTF-8 in a name, from reaching
        // std::tolower as negative values, which it does not accept.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string NoCr(std::string s) {
    // std::remove moves every non-CR byte forward and erase drops the leftover tail, so " a\r\n b"
    // becomes " a\n b".
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// The MTA's side: the header list after the edits, in order.
std::vector<MilterField> Apply(std::vector<MilterField> header, const MilterEdits& edits) {
    // Returns the index of the occurrence-th field (counted from 1) whose name matches regardless
    // of case, or -1 if there is none. In kOriginal, find("received", 2) counts index 0 as the
    // first match and returns 4.
    const auto find = [&header](const std::string& name, int occurrence) {
        int seen = 0;
        for (std::size_t i = 0; i < header.size(); ++i) {
            // Because && short-circuits, seen is incremented only for fields whose name matches,
            // so it counts occurrences of this name alone.
            if (Lower(header[i].name) == Lower(name) && ++seen == occurrence) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        return std::ptrdiff_t{-1};
    };
    for (const HeaderEdit& e : edits.headers) {
        switch (e.kind) {
            case HeaderEdit::Kind::Change: {
                const auto i = find(e.name, e.index);
                // A change that names an occurrence the header lacks is recorded as a test failure
                // and skipped, so header is never indexed with -1.
                EXPECT_GE(i, 0) << e.name << " " << e.index;
                if (i >= 0) {
                    header[i].value = e.value;
                }
                break;
            }
            case HeaderEdit::Kind::Delete: {
                const auto i = find(e.name, e.index);
                EXPECT_GE(i, 0) << e.name << " " << e.index;
                if (i >= 0) {
                    // Erasing shifts later fields down. Because find runs again for every edit,
                    // each occurrence number is counted on the header as it stands after the edits
                    // before it, so the order of the edits matters.
                    header.erase(header.begin() + i);
                }
                break;
            }
            case HeaderEdit::Kind::Insert: {
                // An insert index is a position in the current list, clamped to its end. On a
                // 7-field header an index of 9 inserts at 7, which appends.
                const auto at = std::min<std::size_t>(e.index, header.size());
                header.insert(header.begin() + at, MilterField{e.name, e.value});
                break;
            }
        }
    }
    // CR is stripped from every value after all the edits, so a field that was never touched
    // compares the same way as one the edits rewrote.
    for (auto& f : header) {
        f.value = NoCr(f.value);
    }
    return header;
}

std::vector<MilterField> Fields(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<MilterField> out;
    for (const auto& [n, v] : list) {
        out.push_back({n, v});
    }
    return out;
}

void ExpectSame(const std::vector<MilterField>& got, const std::vector<MilterField>& want) {
    // ASSERT returns from this helper on a size mismatch, so the loop never reads past the shorter
    // list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        // Names must match exactly, letter case included. Values are compared without CR, so a
        // "\r\n\t" fold equals a "\n\t" fold.
        EXPECT_EQ(NoCr(got[i].value), NoCr(want[i].value)) << i;
    }
}

// The two Received fields, at indices 0 and 4, exercise occurrence-indexed edits. The Subject
// value holds a CR LF fold.
const std::vector<MilterField> kOriginal = Fields({
    {"Received", " from a by b; Fri, 11 Dec 2026 09:30:00 +1300"},
    {"From", " Ann Lee <ann.lee@acme.example>"},
    {"To", " Customer <someone@example.org>"},
    {"Subject", " Quote\r\n\tfor the new order"},
    {"Received", " from c by d"},
    {"MIME-Version", " 1.0"},
    {"Content-Type", " text/plain; charset=utf-8"},
});

struct HeaderCase {
    const char* what;
    std::vector<MilterField> after;
    // The number of edits ComputeEdits is expected to produce for this case, not merely a number
    // that would still reproduce the header.
    std::size_t edits;  // how many edit requests
};

TEST(MilterEdits, HeaderEditsRebuildTheNewHeader) {
    auto with = [](auto change) {
        std::vector<MilterField> f = kOriginal;
        change(f);
        return f;
    };
    // The expected counts fix how cheap the edits must be. Swapping two fields costs 2, because
    // only one of them moves. Replacing all seven fields with two new ones costs 7 deletes plus 2
    // inserts, which is 9.
    const HeaderCase cases[] = {
        {"unchanged", kOriginal, 0},
        {"marker on top", with([](auto& f) {
             f.insert(f.begin(), MilterField{"X-LKeSigProcessed", " Y"});
         }),
         1},
        {"marker on top, with a folded new value", with([](auto& f) {
             f.insert(f.begin(), MilterField{"X-A", " one\r\n two"});
         }),
         1},
        {"content type changed in place",
         with([](auto& f) { f[6].value = " multipart/mixed;\r\n\tboundary=\"zz\""; }), 1},
        {"second Received removed", with([](auto& f) { f.erase(f.begin() + 4); }), 1},
        {"first Received removed (the second moves up)", with([](auto& f) { f.erase(f.begin()); }),
         1},
        {"field added in the middle and one at the end", with([](auto& f) {
             f.insert(f.begin() + 3, MilterField{"X-Mid", " m"});
             f.push_back(MilterField{"X-End", " e"});
         }),
         2},
        {"change, delete and insert together", with([](auto& f) {
             f[3].value = " Re: quote";
             // This erase runs after the change, so index 2 is still To and f[3] was Subject. The
             // result is the marker, Received, From, Subject " Re: quote", and the rest unchanged,
             // for three edits.
             f.erase(f.begin() + 2);
             f.insert(f.begin(), MilterField{"X-LKeSigProcessed", " Y"});
         }),
         3},
        {"two fields swapped (one moves)", with([](auto& f) { std::swap(f[1], f[2]); }), 2},
        {"two fields swapped and changed", with([](auto& f) {
             std::swap(f[2], f[3]);
             // After the swap, f[2] holds the Subject field and f[3] holds To. Giving both new
             // values still counts as three edits in the expected result.
             f[2].value = " Other";
             f[3].value = " other@example.org";
         }),
         3},
        {"everything removed", {}, 7},
        {"everything new", Fields({{"A", " 1"}, {"B", " 2"}}), 9},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both bodies are the same, so replace_body must stay false and only the header edits are
        // under test.
        const MilterEdits edits = ComputeEdits(kOriginal, "body\r\n", c.after, "body\r\n");
        EXPECT_EQ(edits.headers.size(), c.edits);
        EXPECT_FALSE(edits.replace_body);
        ExpectSame(Apply(kOriginal, edits), c.after);
        for (const HeaderEdit& e : edits.headers) {
            // Every edit value must use LF-only folds, as the failure message states.
            EXPECT_EQ(e.value.find('\r'), std::string::npos) << "the library folds with \\n";
        }
    }
}

TEST(MilterEdits, LineEndsOfAValueDoNotCountAsAChange) {
    auto after = kOriginal;
    // Only the CR of the Subject fold is dropped, so ComputeEdits must report no edit at all.
    after[3].value = " Quote\n\tfor the new order";
    EXPECT_TRUE(ComputeEdits(kOriginal, "", after, "").Empty());
}

TEST(MilterEdits, BodyIsReplacedOnlyWhenItsBytesChange) {
    EXPECT_FALSE(ComputeEdits(kOriginal, "a\r\nb\r\n", kOriginal, "a\r\nb\r\n").replace_body);
    // Line ends the mailbox wrote as LF alone go out as CR LF.
    EXPECT_FALSE(ComputeEdits(kOriginal, "a\r\nb\r\n", kOriginal, "a\nb\n").replace_body);
    // A body the MTA gave with bare LF that comes back as it was stays.
    EXPECT_FALSE(ComputeEdits(kOriginal, "a\nb\n", kOriginal, "a\nb\n").replace_body);
    // Here the bytes differ, so the body is replaced. The replacement turns every LF into CR LF:
    // "a\n--\nsig\n" goes out as "a\r\n--\r\nsig\r\n".
    const MilterEdits e = ComputeEdits(kOriginal, "a\r\n", kOriginal, "a\n--\nsig\n");
    EXPECT_TRUE(e.replace_body);
    EXPECT_EQ(e.body, "a\r\n--\r\nsig\r\n");
}

TEST(MilterEdits, RecipientsFollowTheRoutingList) {
    struct Case {
        const char* what;
        std::vector<std::string> routing;
        std::vector<std::string> add;
        std::vector<std::string> remove;
    };
    const std::vector<std::string> envelope = {"<a@x.example>", "<B@y.example>"};
    // An empty routing list means the recipients are not known and nothing changes. Removals use
    // the envelope's own spelling, with brackets, and additions use the bare address. Of
    // duplicates that differ only in case, the first spelling is added once. An entry with no
    // address form, such as a Notes name or text with blanks, causes neither an addition nor a
    // removal.
    const Case cases[] = {
        {"not known", {}, {}, {}},
        {"the same, other case", {"A@X.example", "b@y.example"}, {}, {}},
        {"re-addressed to the sender (a report)",
         {"Ann Lee <ann.lee@acme.example>"},
         {"ann.lee@acme.example"},
         {"<a@x.example>", "<B@y.example>"}},
        {"one added", {"a@x.example", "b@y.example", "c@z.example"}, {"c@z.example"}, {}},
        {"duplicates added once", {"a@x.example", "b@y.example", "c@z", "C@z"}, {"c@z"}, {}},
        {"a Notes name changes nothing", {"Ann Lee/Acme"}, {}, {}},
        {"an entry with blanks changes nothing", {"a b@x.example"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Headers and bodies are empty on both sides, so the only possible differences are
        // add_recipients and remove_recipients.
        const MilterEdits e = ComputeEdits({}, "", {}, "", envelope, c.routing);
        EXPECT_EQ(e.add_recipients, c.add);
        EXPECT_EQ(e.remove_recipients, c.remove);
    }
}

TEST(MilterEdits, MessageIsBuiltAndSplitBackTheSame) {
    const std::string body = "line one\r\n\r\nline three\r\n";
    const std::string message = BuildMessage(kOriginal, body);
    // BuildMessage writes the name, a colon and the stored value, which already starts with its
    // space, so the message starts with "Received: ".
    EXPECT_EQ(message.substr(0, 10), "Received: ");
    EXPECT_NE(message.find("Subject: Quote\r\n\tfor the new order\r\n"), std::string::npos);
    std::vector<MilterField> fields;
    std::string back;
    ASSERT_TRUE(SplitMessage(message, fields, back));
    ExpectSame(fields, kOriginal);
    EXPECT_EQ(back, body);
    // A split that reproduces kOriginal and the body gives ComputeEdits nothing to do.
    EXPECT_TRUE(ComputeEdits(kOriginal, body, fields, back).Empty());

    // LF-only text splits the same; a header without a body is whole.
    ASSERT_TRUE(SplitMessage("A: 1\n  2\nB:3\n\nx\n", fields, back));
    ASSERT_EQ(fields.size(), 2u);
    // Continuation lines of LF-only input are joined with CR LF. The value after the colon is kept
    // without trimming, so "B:3" gives "3". The body after the blank line keeps its bare LF.
    EXPECT_EQ(fields[0].value, " 1\r\n  2");
    EXPECT_EQ(fields[1].value, "3");
    EXPECT_EQ(back, "x\n");
    // Text with no blank line is all header, and the body comes back empty.
    ASSERT_TRUE(SplitMessage("A: 1\r\n", fields, back));
    EXPECT_EQ(fields.size(), 1u);
    EXPECT_EQ(back, "");
}

TEST(MilterEdits, HeaderThatIsNotFieldsIsRefused) {
    std::vector<MilterField> fields;
    std::string body;
    for (const char* bad : {"no colon here\r\n\r\nx", " starts folded\r\nA: 1\r\n\r\n",
                            ": no name\r\n\r\n", "Bad Name: 1\r\n\r\n"}) {
        // The refused cases are a line without a colon, a first line that starts as a fold, an
        // empty name, and a name that contains a space.
        EXPECT_FALSE(SplitMessage(bad, fields, body)) << bad;
    }
}

TEST(MilterEdits, BareRecipient) {
    // BareRecipient drops angle brackets, any display name before them, and surrounding blanks.
    // "<>" and "" both give an empty address.
    EXPECT_EQ(BareRecipient("<a@x>"), "a@x");
    EXPECT_EQ(BareRecipient("Ann <a@x>"), "a@x");
    EXPECT_EQ(BareRecipient("  a@x \t"), "a@x");
    EXPECT_EQ(BareRecipient("<>"), "");
    EXPECT_EQ(BareRecipient(""), "");
}

}  // namespace
}  // namespace zodo::host

// Engine request fields are matched regardless of letter case.
TEST(MilterEdits, EngineRequestFieldsAreKnownInAnyLetterCase) {
    for (const char* name :
         {"LookupFieldEvaluate", "lookupfieldevaluate", "LKUseSignature", "LKUSEEMBEDDED",
          "LinkedSignatures", "LKReloadCache", "LKeSigDumpCache", "LocalSignatureEmail"}) {
        EXPECT_TRUE(zodo::host::IsEngineRequestField(name)) << name;
    }
    // The processed marker must survive: it is what makes a second server
    // skip the message.
    for (const char* name : {"X-LKeSigProcessed", "Subject", "LookupField", "LKUseSignatures"}) {
        // Names close to the request fields are not matched. "LookupField" is a prefix of one and
        // "LKUseSignatures" extends another, so only whole names match.
        EXPECT_FALSE(zodo::host::IsEngineRequestField(name)) << name;
    }
}
