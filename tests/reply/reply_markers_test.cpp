// Reply and forward markers: what each mail program and language writes
// above the quoted message, and where the search must not be fooled.
#include "reply/reply_markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

using zodo::FindReplyMarker;
using zodo::kNoReplyMarker;
using zodo::ReplyMarkerLists;

// One search case: the text and a fragment whose first place in it is where FindReplyMarker must
// report.
struct MarkerCase {
    const char* name;
    const char16_t* text;
    // The text where the quoted part begins; null when there is no marker.
    const char16_t* expectedAt;
};

// Turns the fragment into a position with indexOf, so its first occurrence counts; for
// "Yes.\r\n\r\n----- Original" the four units of "Yes." and four of line breaks put it at 8, and a
// fragment missing from the text fails the case itself, not the search.
std::int32_t Expected(const MarkerCase& c) {
    if (c.expectedAt == nullptr) {
        return kNoReplyMarker;
    }
    const std::int32_t at = icu::UnicodeString(c.text).indexOf(icu::UnicodeString(c.expectedAt));
    EXPECT_GE(at, 0) << c.name << ": the expected text is not in the case";
    return at;
}

// Shows up to 40 UTF-16 units from a position for failure messages, and (none) for a negative one.
std::string Show(const icu::UnicodeString& text, std::int32_t at) {
    if (at < 0) {
        return "(none)";
    }
    std::string out;
    icu::UnicodeString(text, at, 40).toUTF8String(out);
    return out;
}

// Runs each case with the given lists and form name and, on a mismatch, prints the text at both
// the found and the expected position so a wrong hit is easy to see.
void ExpectCases(const std::vector<MarkerCase>& cases, const ReplyMarkerLists& lists,
                 const char16_t* form) {
    for (const MarkerCase& c : cases) {
        const icu::UnicodeString text(c.text);
        const std::int32_t got = FindReplyMarker(lists, icu::UnicodeString(form), text);
        const std::int32_t want = Expected(c);
        EXPECT_EQ(got, want) << c.name << "\n  found at: " << Show(text, got)
                             << "\n  expected:  " << Show(text, want);
    }
}

// What the platform's own templates and web mail write.
TEST(FindReplyMarker, NotesClientSeparators) {
    // In HTML the marker sits on the markup that leads into the separator, such as the <br> before
    // a <font> or the <FONT> or <TABLE> tag itself, so the quoted part keeps its opening tags;
    // quoted-printable copies, with = written as =3D, must be found the same way.
    const std::vector<MarkerCase> cases{
        {"forward, HTML",
         u"<p>Please see below.</p>\r\n<br><font size=1 color=#800080 face=\"sans-serif\">----- "
         u"Forwarded by John Smith/Acme on 05.01.2026 10:00 -----</font><br>",
         u"<br><font size=1"},
        {"forward, HTML quoted-printable",
         u"See below.<br>\r\n<br><font size=3D1 color=3D#800080 face=3D\"sans-serif\">----- "
         u"Forwarded by John Smith/Acme on 05.01.2026 10:00 -----</font>",
         u"<br><font size=3D1"},
        {"forward, plain",
         u"FYI\r\n\r\n----- Forwarded by John Smith/Acme on 05.01.2026 10:00 -----\r\n",
         u"----- Forwarded"},
        {"forward, German",
         u"Zur Info\r\n----- Weitergeleitet von Hans M\u00fcller/Acme am 05.01.2026 -----",
         u"----- Weitergeleitet"},
        {"forward, French (Canada)",
         u"Pour info\r\n----- R\u00e9achemin\u00e9 par Jean Dupont/Acme le 05/01/2026 -----",
         u"----- R\u00e9achemin\u00e9"},
        {"forward, French",
         u"Pour info\r\n----- Transf\u00e9r\u00e9 par Jean Dupont/Acme le 05/01/2026 -----",
         u"----- Transf\u00e9r\u00e9"},
        {"forward, Spanish",
         u"Para tu informaci\u00f3n\r\n----- Remitido por Juan P\u00e9rez/Acme el 05/01/2026 -----",
         u"----- Remitido"},
        {"forward, Dutch",
         u"Ter info\r\n----- Doorgestuurd door Jan de Vries/Acme op 05-01-2026 -----",
         u"----- Doorgestuurd"},
        {"forward, Danish",
         u"Til orientering\r\n----- Videresendt af Jens Hansen/Acme den 05-01-2026 -----",
         u"----- Videresendt"},
        {"forward, Italian",
         u"Per conoscenza\r\n----- Inoltrato da Mario Rossi/Acme il 05/01/2026 -----",
         u"----- Inoltrato"},
        {"reply with history, Notes 6",
         u"Agreed.<br><br><FONT color=#990099>-----John Smith/Acme wrote: -----</FONT><br>",
         u"<FONT color=#990099>"},
        {"reply with history, quoted-printable",
         u"Agreed.<br><br><FONT color=3D#990099>-----John Smith/Acme wrote: -----</FONT>",
         u"<FONT color=3D#990099>"},
        {"reply with history, quoted attribute",
         u"Agreed.<br><font color=\"#990099\">-----John Smith/Acme wrote: -----</font>",
         u"<font color=\"#990099\">"},
        {"reply with history, Notes 5 table",
         u"Agreed.<br><TABLE cellSpacing=0 cellPadding=0 width=\"100%\" border=0 "
         u"V5DOTBL=\"true\"><TR><TD>John Smith</TD></TR></TABLE>",
         u"<TABLE"},
        {"reply header, Notes 8 HTML",
         u"Thanks<br>\r\n<br>\r\n<br>\r\n<br><font size=1 color=#5f5f5f face=\"sans-serif\">From:  "
         u"      "
         u"</font><font size=1>John Smith/Acme</font>",
         u"<br>\r\n<br>\r\n<br>\r\n<br><font"},
        {"reply header, Notes 8 plain",
         u"Thanks\r\n\r\nFrom:        John Smith/Acme\r\nTo:        Jane Doe/Acme\r\n",
         u"\r\n\r\nFrom:"},
        {"web mail section",
         u"Thanks<br><br><div class=\"domino-section\"><div class=\"domino-section-head\"><span "
         u"class=\"domino-section-title\"><font color=\"#424282\">John Smith---05.01.2026 "
         u"10:00:---</font></span></div>",
         u"<br><br><div class=\"domino-section\">"},
        {"web mail collapsed history",
         u"Thanks<br><img width=\"16\" height=\"16\" src=\"/icons/collapse.gif\" border=\"0\" "
         u"alt=\"Inactive hide details for John Smith---05.01.2026 10:00---Hello\">John Smith",
         u"<img width"},
    };
    // Empty lists and a Memo form, so every marker here comes from the built-in search; the reply
    // header cases reach back over the run of breaks before From:, to the first <br> in HTML and
    // to the blank line in plain text.
    ExpectCases(cases, {}, u"Memo");
}

// Desktop and web clients of other makers.
TEST(FindReplyMarker, OtherClientSeparators) {
    // In HTML the marker is the outer element that opens the quoted part: the centred div around
    // the rule rather than the <hr>, and the quote container rather than the attribution line
    // inside it.
    const std::vector<MarkerCase> cases{
        {"Outlook Express, plain",
         u"Yes.\r\n\r\n----- Original Message -----\r\nFrom: John Smith\r\nTo: Jane Doe\r\n",
         u"----- Original"},
        {"Outlook 2003, HTML",
         u"<p class=MsoNormal>Yes.</p>\r\n<div class=MsoNormal align=center "
         u"style='text-align:center'><font size=3 face=\"Times New Roman\"><span "
         u"style='font-size:12.0pt'><hr size=2 width=\"100%\" align=center></span></font></div>"
         u"<p class=MsoNormal><b>From:</b> John Smith",
         u"<div class=MsoNormal align=center"},
        {"Outlook 2003, HTML, indented reply",
         u"<p class=MsoNormal>Yes.</p>\r\n<div class=MsoNormal align=center "
         u"style='margin-left:36.0pt;text-align:center'><font size=3 face=\"Times New Roman\">"
         u"<hr size=2 width=\"100%\" align=center></font></div>",
         u"<div class=MsoNormal align=center"},
        {"web client rule",
         u"Yes.<hr><font size=\"2\"><p><b>&nbsp; From: </b>John Smith<br><b>&nbsp; Sent: </b>",
         u"<hr><font"},
        {"Gmail, plain",
         u"Sounds good.\r\n\r\nOn Mon, Jan 5, 2026 at 10:00 AM John Smith <john@example.com> "
         u"wrote:\r\n> Can we meet?\r\n",
         u"On Mon"},
        {"Gmail, HTML: the quote container",
         u"<div dir=\"ltr\">Sounds good.</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" "
         u"class=\"gmail_attr\">On Mon, Jan 5, 2026 at 10:00 AM John Smith &lt;<a "
         u"href=\"mailto:john@example.com\">john@example.com</a>&gt; wrote:<br></div><blockquote "
         u"class=\"gmail_quote\">Can we meet?</blockquote></div>",
         u"<div class=\"gmail_quote\">"},
        {"Thunderbird, German, plain",
         u"Passt.\r\n\r\nAm 05.01.26 um 10:00 schrieb Hans M\u00fcller:\r\n> Treffen wir uns?\r\n",
         u"Am 05"},
        {"Apple Mail forward, plain",
         u"FYI\r\n\r\nBegin forwarded message:\r\n\r\nFrom: John Smith <john@example.com>\r\n",
         u"Begin forwarded"},
        {"no marker at all",
         u"Hello,\r\nplease find the report attached.\r\nOnce more: at noon.\r\nRegards", nullptr},
    };
    // The last case has words starting with On and the word at, yet expects no marker, so those
    // letters alone do not make a header.
    ExpectCases(cases, {}, u"Memo");
}

// Phone clients write "<div><br>" and a one-line header in their language.
TEST(FindReplyMarker, PhoneClientsInEachLanguage) {
    // HTML headers are reported at the "<div><br>" in front of them and plain ones at their first
    // word; when the header sits inside a cite blockquote, the blockquote tag is the marker.
    const std::vector<MarkerCase> cases{
        {"iPhone, English",
         u"<div>Sounds good.</div><div><br>On 5 Jan 2026, at 10:00, John Smith "
         u"&lt;john@example.com&gt; wrote:<br><br></div><blockquote type=\"cite\">Hi</blockquote>",
         u"<div><br>On"},
        {"iPhone, Danish",
         u"<div>Fint.</div><div><br>Den 05/01/2026 kl. 10.00 skrev Jens Hansen "
         u"&lt;jens@example.dk&gt;:<br><br></div><blockquote type=\"cite\">Hej</blockquote>",
         u"<div><br>Den"},
        {"iPhone, French",
         u"<div>D'accord.</div><div><br>Le 5 janv. 2026 \u00e0 10:00, Jean Dupont "
         u"&lt;jean@example.fr&gt; a \u00e9crit&nbsp;:<br><br></div><blockquote>Salut</blockquote>",
         u"<div><br>Le"},
        {"iPhone, German",
         u"<div>Passt.</div><div><br>Am 05.01.2026 um 10:00 schrieb Hans M\u00fcller "
         u"&lt;hans@example.de&gt;:<br><br></div><blockquote type=\"cite\">Hallo</blockquote>",
         u"<div><br>Am"},
        {"iPhone, Italian",
         u"<div>Va bene.</div><div><br>Il giorno 5 gen 2026, alle ore 10:00, Mario Rossi "
         u"&lt;mario@example.it&gt; ha scritto:<br><br></div><blockquote>Ciao</blockquote>",
         u"<div><br>Il giorno"},
        {"iOS, header inside the quote",
         u"<div dir=\"ltr\">Sounds good.</div><div dir=\"ltr\"><br><blockquote type=\"cite\">On 5 "
         u"Jan 2026, at 10:00, John Smith &lt;john@example.com&gt; "
         u"wrote:<br><br></blockquote></div>",
         u"<blockquote type"},
        {"Android, plain, English",
         u"Sure\r\n\r\nOn 5 Jan 2026 10:00, at the office, John Smith <john@example.com> "
         u"wrote:\r\n>",
         u"On 5 Jan"},
        {"phone forward, English",
         u"<div>FYI</div><div><br>Begin forwarded message:<br><br></div><blockquote>",
         u"Begin forwarded"},
        {"phone forward, Danish", u"FYI\r\n\r\nStart p\u00e5 videresendt besked:\r\n\r\nFra: Jens",
         u"Start p\u00e5"},
        {"phone forward, French",
         u"Pour info\r\n\r\nD\u00e9but du message transf\u00e9r\u00e9 :\r\n\r\nDe : Jean",
         u"D\u00e9but"},
        {"phone forward, German",
         u"<div>Zur Info</div><div><br>Anfang der weitergeleiteten Nachricht:<br><br></div>",
         u"Anfang"},
        {"phone forward, Italian",
         u"Per conoscenza\r\n\r\nInizio messaggio inoltrato:\r\n\r\nDa: Mario", u"Inizio"},
    };
    ExpectCases(cases, {}, u"Memo");
}

// Where a reply header must, or must not, be taken for one.
TEST(FindReplyMarker, ReplyHeaderEdgeCases) {
    // The earliest marker wins even when a later one is of another kind; a header cut by <br> in
    // either letter case is rejected while a raw line break inside it is not, and an end word
    // before the start word, as in "John wrote: On Monday", gives nothing.
    const std::vector<MarkerCase> cases{
        {"earlier forward line beats a later original message",
         u"<p>See below</p>\r\n<br><font size=1 color=#800080 face=\"sans-serif\">----- Forwarded "
         u"by Jane Doe/Acme -----</font><br>\r\n----- Original Message -----<br>From: John",
         u"<br><font size=1"},
        {"header spread over two lines, plain, no quote after it",
         u"Sure\r\n\r\nOn Mon, Jan 5, 2026 at 10:00 AM John Smith <\r\njohn@example.com> "
         u"wrote: fine\r\nHi",
         nullptr},
        {"header with a line break but no <br>, HTML",
         u"<div>Sure</div><div><br>On Mon, Jan 5, 2026 at 10:00 AM, John Smith\r\n"
         u"&lt;john@example.com&gt; wrote:<br><br></div>",
         u"<div><br>On"},
        {"header broken by <br>, HTML",
         u"<div>Sure</div><div><br>On Mon, Jan 5, 2026 at 10:00 AM, John Smith<br>"
         u"&lt;john@example.com&gt; wrote:<br><br></div>",
         nullptr},
        {"header broken by <BR>, HTML",
         u"<div>Sure</div><div><br>On Mon, Jan 5, 2026 at 10:00 AM, John Smith<BR>"
         u"&lt;john@example.com&gt; wrote:<br><br></div>",
         nullptr},
        {"a start word earlier in the text does not hide the header",
         u"Only one question left.\r\nOnce you know, tell me.\r\n\r\nOn Mon, Jan 5, 2026 at 10:00 "
         u"AM John Smith <john@example.com> wrote:\r\n> Hi",
         u"On Mon"},
        {"start, middle and end in the wrong order",
         u"Dear team,\r\nJohn wrote: On Monday we meet\r\n", nullptr},
    };
    // Compare the plain header wrapped inside the address here, with no quote after it and no
    // marker, with the wrapped headers of the next test, which are followed by a > quote and are
    // found.
    ExpectCases(cases, {}, u"Memo");
}

// What today's clients write above the quoted message, found without any
// administrator's list (a server made by `zodo init`).
TEST(FindReplyMarker, TodaysClientsWithoutAdministratorLists) {
    // Found with empty lists alone: the separator lines in each language, From blocks with a Sent
    // line in the same language, the underscore rule above such a block, and in HTML the container
    // that opens the header block rather than the bold From: inside it.
    const std::vector<MarkerCase> cases{
        {"Outlook desktop, plain", u"Yes.\r\n\r\n-----Original Message-----\r\nFrom: John Smith",
         u"-----Original"},
        {"Outlook desktop, German, plain",
         u"Ja.\r\n\r\n-----Urspr\u00fcngliche Nachricht-----\r\nVon: Hans", u"-----Urspr"},
        {"Outlook desktop, French, plain", u"Oui.\r\n\r\n-----Message d'origine-----\r\nDe : Jean",
         u"-----Message"},
        {"Outlook desktop, Danish, plain",
         u"Ja.\r\n\r\n-----Oprindelig meddelelse-----\r\nFra: Jens", u"-----Oprindelig"},
        {"Outlook desktop, Italian, plain",
         u"Si.\r\n\r\n-----Messaggio originale-----\r\nDa: Mario", u"-----Messaggio"},
        {"Outlook, From/Sent block, plain",
         u"Yes.\r\n\r\nFrom: John Smith <john@example.com>\r\nSent: Monday, January 5, 2026 "
         u"10:00 AM\r\nTo: Jane Doe\r\nSubject: Quote\r\n\r\nCan we meet?",
         u"From: John"},
        {"Outlook, Von/Gesendet block, plain",
         u"Ja.\r\n\r\nVon: Hans M\u00fcller <hans@example.de>\r\nGesendet: Montag, 5. Januar "
         u"2026 10:00\r\nAn: Jane",
         u"Von: Hans"},
        {"Outlook, De/Envoy\u00e9 block, plain",
         u"Oui.\r\n\r\nDe : Jean Dupont\r\nEnvoy\u00e9 : lundi 5 janvier 2026 10:00\r\n",
         u"De : Jean"},
        {"Outlook on the web, plain: the rule above the block",
         u"Yes.\r\n\r\n________________________________\r\nFrom: John Smith "
         u"<john@example.com>\r\nSent: Monday, January 5, 2026 10:00 AM\r\n",
         u"________"},
        {"Outlook desktop, HTML: the header block's top rule",
         u"<p class=MsoNormal>Yes.</p><div><div style='border:none;border-top:solid #E1E1E1 "
         u"1.0pt;padding:3.0pt 0cm 0cm 0cm'><p class=MsoNormal><b>From:</b> John Smith",
         u"<div style='border"},
        {"Outlook on the web, HTML",
         u"<div>Yes.</div><div id=\"appendonsend\"></div><hr style=\"display:inline-block\">"
         u"<div id=\"divRplyFwdMsg\" dir=\"ltr\"><b>From:</b> John Smith",
         u"<div id=\"appendonsend\">"},
        {"Outlook for phones, HTML",
         u"<div>Yes.</div><hr style=\"display:inline-block\"><div id=\"divRplyFwdMsg\" "
         u"dir=\"ltr\"><b>From:</b> John",
         u"<div id=\"divRplyFwdMsg\""},
        {"Gmail, plain, attribution wrapped",
         u"Sounds good.\r\n\r\nOn Mon, Jan 5, 2026 at 10:00 AM John Smith "
         u"<john.smith@example.com>\r\nwrote:\r\n\r\n> Can we meet?\r\n",
         u"On Mon"},
        {"Gmail, German, plain, name after the verb",
         u"Passt.\r\n\r\nAm Mo., 5. Jan. 2026 um 10:00 Uhr schrieb Hans M\u00fcller "
         u"<hans@example.de>:\r\n\r\n> Treffen wir uns?\r\n",
         u"Am Mo."},
        {"Gmail, German, plain, wrapped inside the address",
         u"Passt.\r\n\r\nAm Mo., 5. Jan. 2026 um 10:00 Uhr schrieb Hans M\u00fcller <\r\n"
         u"hans.mueller@example.de>:\r\n\r\n> Treffen wir uns?\r\n",
         u"Am Mo."},
        {"Gmail, Danish, plain",
         u"Fint.\r\n\r\nDen man. 5. jan. 2026 kl. 10.00 skrev Jens Hansen "
         u"<jens@example.dk>:\r\n\r\n> Hej\r\n",
         u"Den man."},
        {"Gmail, French, plain",
         u"D'accord.\r\n\r\nLe lun. 5 janv. 2026 \u00e0 10:00, Jean Dupont <jean@example.fr> a "
         u"\u00e9crit :\r\n\r\n> Salut\r\n",
         u"Le lun."},
        {"Gmail, Italian, plain",
         u"Va bene.\r\n\r\nIl giorno lun 5 gen 2026 alle ore 10:00 Mario Rossi "
         u"<mario@example.it> ha scritto:\r\n\r\n> Ciao\r\n",
         u"Il giorno"},
        {"Thunderbird, English, plain (no \"at\")",
         u"Yes.\r\n\r\nOn 1/5/26 10:00 AM, John Smith wrote:\r\n> Hi", u"On 1/5"},
        {"Thunderbird, HTML",
         u"<p>Yes.</p><div class=\"moz-cite-prefix\">On 1/5/26 10:00 AM, John "
         u"Smith wrote:<br></div><blockquote type=\"cite\" cite=\"mid:1@x\">Hi</blockquote>",
         u"<div class=\"moz-cite-prefix\">"},
        {"Apple Mail, HTML",
         u"<div>Yes.</div><div><br><blockquote type=\"cite\"><div>On 5 Jan "
         u"2026, at 10:00, John Smith wrote:</div></blockquote></div>",
         u"<blockquote type"},
        {"Android, separator line",
         u"Sure\r\n\r\n-------- Original message --------\r\nFrom: John Smith\r\nDate: 05/01/2026",
         u"-------- Original"},
        {"Android, separator line in HTML",
         u"<div>Sure</div><div>-------- Urspr\u00fcngliche Nachricht --------</div><div>Von: Hans",
         u"-------- Urspr"},
        {"Gmail forward, plain",
         u"FYI\r\n\r\n---------- Forwarded message ---------\r\nFrom: John Smith", u"----------"},
        {"a name with \"wrote:\" before a quote", u"See below.\r\n\r\nJohn Smith wrote:\r\n> Hi",
         u"John Smith wrote"},
    };
    // A bare "Name wrote:" line counts here because a > quote follows it; the lookalikes below
    // without one give no marker.
    ExpectCases(cases, {}, u"Memo");
}

// What looks like a quote header but is the user's own text.
TEST(FindReplyMarker, QuoteHeaderLookalikes) {
    // A From: line with no Sent line after it, dashes around an unknown phrase and type="cite"
    // outside a blockquote tag are all left alone, while a "wrote:" line with a quote is still
    // reported at its own line even with a sentence starting On, or holding a date, above it.
    const std::vector<MarkerCase> cases{
        {"From: without the date line", u"Hi,\r\nFrom: the sales team\r\nTo all: thanks", nullptr},
        {"\"wrote:\" without a quote after it", u"Dear team,\r\nJohn wrote:\r\nwe meet today",
         nullptr},
        {"a sentence opening with On above \"wrote:\"",
         u"On Monday I send the offer.\r\nJohn wrote:\r\n> Hi", u"John wrote"},
        {"a sentence with a date above \"wrote:\"",
         u"On 5 May at 10 we meet.\r\nJohn wrote:\r\n> Hi", u"John wrote"},
        {"dashes without a known phrase", u"Total\r\n----- Summary -----\r\n", nullptr},
        {"a cite blockquote's words outside a tag", u"<p>type=\"cite\" is an attribute</p>",
         nullptr},
        {"type=\"cite\" on another tag", u"<p>x</p><q type=\"cite\">y</q>", nullptr},
    };
    ExpectCases(cases, {}, u"Memo");
}

TEST(FindReplyMarker, ReplyTableSeparatorOnlyOutsideMemos) {
    // "Thanks" is six units long, so 6 is the first <br> of the three breaks before the table,
    // with CRLF and LF line ends alike.
    const icu::UnicodeString crlf(u"Thanks<br>\r\n<br>\r\n<br>\r\n<table width=100%><tr><td>John");
    const icu::UnicodeString lf(u"Thanks<br>\n<br>\n<br>\n<table width=100%><tr><td>John");
    // Any form other than a memo, including an empty name, takes the table as a separator.
    for (const char* form : {"Reply", "Reply With History", ""}) {
        const icu::UnicodeString name = icu::UnicodeString::fromUTF8(form);
        EXPECT_EQ(FindReplyMarker({}, name, crlf), 6) << form;
        EXPECT_EQ(FindReplyMarker({}, name, lf), 6) << form;
    }
    // The three memo spellings shown, lower case and PersonalMemo among them, give no marker for
    // the same text.
    for (const char* form : {"Memo", "memo", "PersonalMemo"}) {
        EXPECT_EQ(FindReplyMarker({}, icu::UnicodeString::fromUTF8(form), crlf), kNoReplyMarker)
            << form;
    }
}

TEST(FindReplyMarker, AdministratorMarkers) {
    ReplyMarkerLists lists;
    // The empty forward string must not match anywhere, or the cases expecting no marker would
    // report one at 0.
    lists.forwardReplyStrings = {u"-----Original Message-----",
                                 u"-----Urspr\u00fcngliche Nachricht-----", u""};
    // Entries are split on "|" into start, middle and end words; the Dutch header-words case below
    // is found only through the last entry.
    lists.iphoneReplyStrings = {
        u"On|AM,|wrote:",  // Thunderbird's English header has no "at"
        u"On|wrote:",      // no second "|": skipped
        u"|Op|schreef",    // empty start: skipped
        u"Op|om|schreef",  // Dutch phone client
    };
    // The Dutch HTML case ends with "geschreven", not the end word "schreef", so its entry does
    // not match; the next case has all three words and is reported at the "<div><br>" before them.
    const std::vector<MarkerCase> cases{
        {"Outlook, plain", u"Yes.\r\n\r\n-----Original Message-----\r\nFrom: John Smith\r\n",
         u"-----Original"},
        {"Outlook, German, plain",
         u"Ja.\r\n\r\n-----Urspr\u00fcngliche Nachricht-----\r\nVon: Hans", u"-----Urspr"},
        {"Thunderbird, English", u"Yes.\r\n\r\nOn 1/5/26 10:00 AM, John Smith wrote:\r\n> Hi",
         u"On 1/5"},
        {"entry without a second bar adds nothing",
         u"Yes.\r\n\r\nOn Monday John wrote: see\r\nbelow", nullptr},
        {"Dutch phone client, HTML",
         u"<div>Prima.</div><div><br>Op 5 jan. 2026 om 10:00 heeft Jan de Vries het volgende "
         u"geschreven:</div>",
         nullptr},
        {"Dutch phone client, header words",
         u"<div>Prima.</div><div><br>Op 5 jan. 2026 om 10:00 schreef Jan de Vries:<br><br></div>",
         u"<div><br>Op"},
    };
    ExpectCases(cases, lists, u"Memo");
    // Read as the server reads them, the lists come prepared for the
    // search once: the answers are the same.
    const ReplyMarkerLists read = zodo::ReadReplyMarkerLists([&](const char* key) {
        return std::string_view(key) == zodo::kForwardReplyStringKey ? lists.forwardReplyStrings
                                                                     : lists.iphoneReplyStrings;
    });
    // Reading must also build the scanner; the second run then searches through it.
    ASSERT_NE(read.scanner, nullptr);
    ExpectCases(cases, read, u"Memo");

    // Without the lists the Dutch header is no marker (the others are
    // built in).
    EXPECT_EQ(FindReplyMarker({}, icu::UnicodeString(u"Memo"), icu::UnicodeString(cases[5].text)),
              kNoReplyMarker);
}

TEST(ReadReplyMarkerLists, AsksForBothKeys) {
    // The callback records each key and answers with a one-entry list holding the key itself,
    // which shows which list each key fills: the forward key is asked first, then the phone key.
    std::vector<std::string> asked;
    const ReplyMarkerLists lists =
        zodo::ReadReplyMarkerLists([&](const char* key) -> std::vector<icu::UnicodeString> {
            asked.emplace_back(key);
            return {icu::UnicodeString::fromUTF8(key)};
        });
    EXPECT_EQ(asked, (std::vector<std::string>{"ForwardReplyString", "ForwardReplyStringIPhone"}));
    ASSERT_EQ(lists.forwardReplyStrings.size(), 1u);
    EXPECT_EQ(lists.forwardReplyStrings[0], icu::UnicodeString(u"ForwardReplyString"));
    ASSERT_EQ(lists.iphoneReplyStrings.size(), 1u);
    EXPECT_EQ(lists.iphoneReplyStrings[0], icu::UnicodeString(u"ForwardReplyStringIPhone"));

    // A null callback is accepted and leaves both lists empty.
    const ReplyMarkerLists none = zodo::ReadReplyMarkerLists(nullptr);
    EXPECT_TRUE(none.forwardReplyStrings.empty());
    EXPECT_TRUE(none.iphoneReplyStrings.empty());
}

TEST(ReplyMarkerChecks, OnlyLowerThePosition) {
    // "abc " is four units, so the marker is at 4: from 2 nothing changes because the hit is
    // later, from 20 it drops to 4, and a missing or empty string leaves 4 as it is.
    const icu::UnicodeString text(u"abc ----- Original Message ----- xyz");
    std::int32_t position = 2;
    zodo::CheckForReplyString(text, u"----- Original Message", position);
    EXPECT_EQ(position, 2);
    position = 20;
    zodo::CheckForReplyString(text, u"----- Original Message", position);
    EXPECT_EQ(position, 4);
    zodo::CheckForReplyString(text, u"not there", position);
    EXPECT_EQ(position, 4);
    zodo::CheckForReplyString(text, u"", position);
    EXPECT_EQ(position, 4);

    // "x\r\n" is three units, so the header starts at 3; the earlier position 1 is kept, while
    // kNoReplyMarker is replaced by the hit.
    const icu::UnicodeString header(u"x\r\nOn Monday at 10 John wrote: hi");
    position = 1;
    zodo::GetIphoneReplyStringWL(header, u"On", u"at", u"wrote:", zodo::ReplyHeaderMode::kPlain,
                                 position);
    EXPECT_EQ(position, 1);
    position = kNoReplyMarker;
    zodo::GetIphoneReplyStringWL(header, u"On", u"at", u"wrote:", zodo::ReplyHeaderMode::kPlain,
                                 position);
    EXPECT_EQ(position, 3);
    // The HTML form wants the "<div><br>" in front.
    position = kNoReplyMarker;
    zodo::GetIphoneReplyStringWL(header, u"On", u"at", u"wrote:", zodo::ReplyHeaderMode::kHtml,
                                 position);
    EXPECT_EQ(position, kNoReplyMarker);
}

TEST(ReplyMarkerChecks, CollapsedSectionNeedsNoBreakInside) {
    // A <br> between the collapse image and its alt text keeps the first image from counting.
    const icu::UnicodeString broken(
        u"<img width=\"16\" height=\"16\" src=\"/icons/collapse.gif\"><br><span border=\"0\" "
        u"alt=\"Inactive hide details\">");
    std::int32_t position = kNoReplyMarker;
    zodo::CheckRtToHtmlReplyString(broken, position);
    EXPECT_EQ(position, kNoReplyMarker);

    // A later image on one line is found even when the first one is broken.
    const icu::UnicodeString second = broken +
                                      u" <img width=\"16\" height=\"16\" src=\"/c.gif\" "
                                      u"border=\"0\" alt=\"Inactive hide details\">";
    zodo::CheckRtToHtmlReplyString(second, position);
    // The second image starts one unit past the end of broken, after the space appended in front
    // of it.
    EXPECT_EQ(position, broken.length() + 1);
}

// A reply header whose start word occurs very often is still found in one
// pass (searching the rest of the text again for each occurrence would take
// minutes here).
TEST(ReplyMarkerChecks, ManyStartWordsStayLinear) {
    icu::UnicodeString text;
    // Each line holds "On", "on" and "at" but no "wrote:", giving 100000 false starts before the
    // one real header.
    for (int i = 0; i < 100000; ++i) {
        text.append(u"On and on at it\r\n");
    }
    // The header's position is the text's length just before it is appended.
    const std::int32_t headerAt = text.length();
    text.append(u"On Mon, Jan 5, 2026 at 10:00 AM John Smith wrote:\r\n");
    EXPECT_EQ(FindReplyMarker({}, icu::UnicodeString(u"Memo"), text), headerAt);
}

// The mail's Form item decides, read from a stored note.
class FindReplyMarkerInNote : public ::testing::Test {
  protected:
    // Each test gets a scratch directory named after itself; SetUp then creates mail.nsf and opens
    // it into db_.
    FindReplyMarkerInNote()
        : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        // A fatal failure here stops the test body, which needs the open database.
        ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("mail.nsf", db_.out()), notes::NOERROR);
    }
    zodo::test::ScratchDir scratch_;
    notes::DatabaseGuard db_;
};

TEST_F(FindReplyMarkerInNote, ReadsTheForm) {
    const icu::UnicodeString text(u"Thanks<br>\r\n<br>\r\n<br>\r\n<table width=100%><tr><td>");
    // A Memo form gives no marker, while Reply and a note with no Form item are searched like
    // other forms and find the table at 6.
    struct {
        const char* form;  // null: no Form item
        std::int32_t expected;
    } const cases[] = {{"Memo", kNoReplyMarker}, {"Reply", 6}, {nullptr, 6}};
    for (const auto& c : cases) {
        notes::NoteGuard note;
        // Each round makes a new note in db_, so a Form item from one round does not carry into
        // the next.
        ASSERT_EQ(notes::NSFNoteCreate(db_.get(), note.out()), notes::NOERROR);
        if (c.form != nullptr) {
            ASSERT_EQ(notes::NSFItemSetText(note.get(), "Form", c.form, notes::MAXWORD),
                      notes::NOERROR);
        }
        EXPECT_EQ(FindReplyMarker({}, note.get(), text), c.expected)
            << (c.form ? c.form : "(none)");
    }
    // A default NOTEHANDLE with no note behind it is searched the same way and also gives 6.
    EXPECT_EQ(FindReplyMarker({}, notes::NOTEHANDLE{}, text), 6);
}

}  // namespace
