// Rich text <-> HTML subset, rich text -> plain text (see html.h).
#include "notes/richtext/html.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "codec/base64.h"
#include "codec/text_trim.h"

namespace notes::richtext {
namespace {

// Upper bound on the style stack in ReadHtml. An opening tag met when 64 elements are already open
// is ignored entirely: nothing is pushed and neither its formatting nor its style attribute is
// applied.
constexpr std::size_t kMaxOpenElements = 64;

// Escapes the four characters that matter in element text and in double-quoted attribute values.
// WriteHtml uses it for both, and always quotes its attributes with double quotes. All other
// bytes, including UTF-8 sequences, are copied unchanged.
void Escape(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // Each char is cast to unsigned char before std::tolower, because passing a negative char
    // value to it is undefined behaviour.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string Trim(std::string_view s) {
    return std::string(codec::TrimSpace(s));
}

// Maps a run's font to a CSS font-family value that FontFromCss reads back as the same name. Roman
// becomes serif and Typewriter becomes monospace. A name containing a space or comma is
// single-quoted, so "Courier New" becomes 'Courier New'. Other names such as "Swiss" pass through
// unquoted.
std::string CssFamily(const std::string& font) {
    if (font == "Roman")
        return "serif";
    if (font == "Typewriter")
        return "monospace";
    if (font.find_first_of(" ,") != std::string::npos)
        return "'" + font + "'";
    return font;
}

std::string FontFromCss(std::string_view value) {
    // Only the first family of a list counts. For "'Courier New', monospace" the text before the
    // comma is trimmed and its matching quotes are stripped, giving Courier New.
    std::string first = Trim(value.substr(0, value.find(',')));
    if (first.size() >= 2 && (first.front() == '\'' || first.front() == '"') &&
        first.back() == first.front()) {
        first = first.substr(1, first.size() - 2);
    }
    const std::string lower = Lower(first);
    if (lower == "serif")
        return "Roman";
    // sans-serif maps to the empty font, which the model treats as the default face (Swiss).
    if (lower == "sans-serif")
        return "";
    if (lower == "monospace")
        return "Typewriter";
    // Names longer than 31 bytes are cut to their first 31 bytes.
    return first.size() > 31 ? first.substr(0, 31) : first;
}

void AppendUtf8(std::string& out, unsigned long cp) {
    // A NUL, a value past U+10FFFF and a surrogate half all become U+FFFD, so no NUL byte ever
    // enters a run's text. A numeric reference that overflows strtoul arrives here as ULONG_MAX
    // and is replaced too.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Looks up a short table of named entities. The comparison is case-sensitive, so "Auml" and "auml"
// are different entries. 0 means unknown, which is unambiguous because no entry maps to 0.
unsigned long NamedEntity(const std::string& name) {
    static const std::pair<const char*, unsigned long> kNamed[] = {
        {"copy", 0xA9},   {"reg", 0xAE},     {"trade", 0x2122}, {"euro", 0x20AC},
        {"pound", 0xA3},  {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026},
        {"laquo", 0xAB},  {"raquo", 0xBB},   {"middot", 0xB7},  {"bull", 0x2022},
        {"eacute", 0xE9}, {"egrave", 0xE8},  {"agrave", 0xE0},  {"auml", 0xE4},
        {"ouml", 0xF6},   {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},
        {"Uuml", 0xDC},   {"szlig", 0xDF},   {"ccedil", 0xE7},  {"ntilde", 0xF1}};
    for (const auto& [n, cp] : kNamed) {
        if (name == n)
            return cp;
    }
    return 0;
}

std::string DecodeEntities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const std::size_t semi = s.find(';', i);
        // An entity must end with ';' within 10 characters of the '&'. For example, "&hellip;" has
        // its ';' 7 characters on. Otherwise the '&' is kept as text and scanning resumes at the
        // next character, so the rest is copied literally.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        const std::string name(s.substr(i + 1, semi - i - 1));
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name == "nbsp")
            AppendUtf8(out, 0xA0);
        else if (unsigned long cp = NamedEntity(name))
            AppendUtf8(out, cp);
        else if (name.size() > 1 && name[0] == '#') {
            char* end = nullptr;
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const unsigned long code =
                std::strtoul(name.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
            if (end == nullptr || *end != '\0') {
                out += '&';
                continue;
            }
            AppendUtf8(out, code);
        } else {
            out += '&';
            continue;
        }
        // Jumps to the ';' so the loop's ++i continues after the entity.
        i = semi;
    }
    return out;
}

// The formatting that ReadHtml applies to text at the current point. It mirrors the formatting
// fields of Run, so SameStyle can compare the two.
struct Style {
    bool bold = false, italic = false, underline = false, strike = false;
    std::string font;
    int size = 10;
    std::string color;
    std::string link;
};

// Two runs are merged only when every formatting field matches, the link included.
bool SameStyle(const Run& r, const Style& s) {
    return r.bold == s.bold && r.italic == s.italic && r.underline == s.underline &&
           r.strike == s.strike && r.font == s.font && r.size == s.size && r.color == s.color &&
           r.link == s.link;
}

// Converts a CSS length to whole points: px times 0.75, em times 12, pt or no unit as points. The
// result is rounded half up and clamped to 1..255. For example, "16px" gives 12, "1.5em" gives 18
// and "300pt" gives 255. Zero, negative or unparsable values and other units such as "%" give 0,
// which callers treat as "leave the size alone".
int ParseLength(std::string_view v) {
    const std::string t = Lower(Trim(v));
    char* end = nullptr;
    const double n = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || n <= 0)
        return 0;
    const std::string unit = Trim(end);
    double pt = n;
    if (unit == "px")
        pt = n * 0.75;
    else if (unit == "em")
        pt = n * 12;
    else if (unit != "pt" && !unit.empty())
        return 0;
    return std::clamp(int(pt + 0.5), 1, 255);
}

// Returns "" for black, because that is the Run default. It returns "-" when the value can't be
// read, and callers then keep the colour they had. Anything else becomes lower-case "#rrggbb".
std::string ColorValue(std::string_view v) {
    std::string t = Lower(Trim(v));
    static const std::pair<const char*, const char*> named[] = {
        {"black", "#000000"},  {"white", "#ffffff"},  {"red", "#ff0000"},  {"green", "#008000"},
        {"blue", "#0000ff"},   {"navy", "#000080"},   {"gray", "#808080"}, {"grey", "#808080"},
        {"maroon", "#800000"}, {"purple", "#800080"}, {"teal", "#008080"}, {"silver", "#c0c0c0"}};
    for (auto& [n, c] : named) {
        if (t == n)
            t = c;
    }
    // Expands shorthand, for example "#f80" to "#ff8800".
    if (t.size() == 4 && t[0] == '#') {
        t = std::string("#") + t[1] + t[1] + t[2] + t[2] + t[3] + t[3];
    }
    BYTE rgb[3];
    if (t.rfind("rgb(", 0) == 0) {
        int r = 0, g = 0, b = 0;
        // A space in the sscanf format matches any whitespace, so both "rgb(255,0,0)" and
        // "rgb(255, 0, 0)" parse. Out-of-range parts are clamped, so "rgb(300,0,0)" gives
        // "#ff0000". If parsing fails, the text stays "rgb(..." and ParseColor below rejects it.
        if (std::sscanf(t.c_str(), "rgb(%d ,%d ,%d", &r, &g, &b) == 3) {
            rgb[0] = BYTE(std::clamp(r, 0, 255));
            rgb[1] = BYTE(std::clamp(g, 0, 255));
            rgb[2] = BYTE(std::clamp(b, 0, 255));
            t = FormatColor(rgb);
        }
    }
    if (!ParseColor(t, rgb))
        return "-";
    const std::string c = FormatColor(rgb);
    return c == "#000000" ? "" : c;
}

// Applies a style attribute's declarations in order, so a later declaration wins. Each declaration
// is split at its first colon, and unknown properties are ignored.
void ApplyCss(std::string_view css, Style& s) {
    std::size_t at = 0;
    while (at < css.size()) {
        std::size_t end = css.find(';', at);
        if (end == std::string_view::npos)
            end = css.size();
        const std::string_view decl = css.substr(at, end - at);
        // This can step past the end after the last declaration, which simply ends the loop.
        at = end + 1;
        const std::size_t colon = decl.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string prop = Lower(Trim(decl.substr(0, colon)));
        const std::string_view value = decl.substr(colon + 1);
        const std::string lv = Lower(Trim(value));
        if (prop == "color") {
            const std::string c = ColorValue(value);
            if (c != "-")
                s.color = c;
        } else if (prop == "font-size") {
            if (int pt = ParseLength(value))
                s.size = pt;
        } else if (prop == "font-family") {
            s.font = FontFromCss(value);
        } else if (prop == "font-weight") {
            // Anything other than bold, bolder or a number of at least 600 clears bold. So a
            // font-weight of normal inside a <b> element turns bold off.
            s.bold = lv == "bold" || lv == "bolder" || std::atoi(lv.c_str()) >= 600;
        } else if (prop == "font-style") {
            s.italic = lv == "italic" || lv == "oblique";
        } else if (prop == "text-decoration" || prop == "text-decoration-line") {
            // "none" clears both flags before the checks below. Any other value only adds flags
            // and never removes them.
            if (lv == "none") {
                s.underline = s.strike = false;
            }
            if (lv.find("underline") != std::string::npos)
                s.underline = true;
            if (lv.find("line-through") != std::string::npos)
                s.strike = true;
        }
    }
}

// A parsed tag. Its name and attribute keys are lower case, and attribute values are
// entity-decoded. Attr returns the first attribute with that key, as a pointer valid for the tag's
// lifetime.
struct Tag {
    std::string name;
    bool closing = false;
    bool self_closing = false;
    std::vector<std::pair<std::string, std::string>> attributes;
    const std::string* Attr(const char* n) const {
        for (auto& [k, v] : attributes) {
            if (k == n)
                return &v;
        }
        return nullptr;
    }
};

// Parses the tag starting after '<' at `i`; returns the index after '>'.
std::size_t ParseTag(std::string_view h, std::size_t i, Tag* tag) {
    // Precondition: `i` is just past the '<'. If no '>' follows, the rest of the input is consumed
    // as this tag.
    const std::size_t n = h.size();
    if (i < n && h[i] == '/') {
        tag->closing = true;
        ++i;
    }
    std::size_t b = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(h[i])) || h[i] == ':'))
        ++i;
    tag->name = Lower(h.substr(b, i - b));
    while (i < n && h[i] != '>') {
        if (std::isspace(static_cast<unsigned char>(h[i]))) {
            ++i;
            continue;
        }
        // A '/' standing outside any value marks the tag as self-closing. A '/' inside an unquoted
        // value such as href=a/b stays part of the value, because unquoted values end only at
        // whitespace or '>'.
        if (h[i] == '/') {
            tag->self_closing = true;
            ++i;
            continue;
        }
        b = i;
        while (i < n && h[i] != '=' && h[i] != '>' && h[i] != '/' &&
               !std::isspace(static_cast<unsigned char>(h[i])))
            ++i;
        std::string key = Lower(h.substr(b, i - b));
        while (i < n && std::isspace(static_cast<unsigned char>(h[i])))
            ++i;
        std::string value;
        if (i < n && h[i] == '=') {
            ++i;
            while (i < n && std::isspace(static_cast<unsigned char>(h[i])))
                ++i;
            // A quoted value runs to the matching quote. It has no escape mechanism, so the value
            // cannot contain that quote character itself.
            if (i < n && (h[i] == '"' || h[i] == '\'')) {
                const char q = h[i++];
                b = i;
                while (i < n && h[i] != q)
                    ++i;
                value = DecodeEntities(h.substr(b, i - b));
                if (i < n)
                    ++i;
            } else {
                b = i;
                while (i < n && h[i] != '>' && !std::isspace(static_cast<unsigned char>(h[i])))
                    ++i;
                value = DecodeEntities(h.substr(b, i - b));
            }
        }
        // A key can only be empty when an '=' stands where a name was expected. That value is
        // parsed above and then dropped.
        if (key.empty()) {
            ++i;
            continue;
        }
        tag->attributes.emplace_back(std::move(key), std::move(value));
    }
    return i < n ? i + 1 : n;
}

// Accepts only base64 data URLs: ";base64" must appear before the first comma. Whitespace in the
// payload, such as line wrapping, is removed before decoding. The declared media type is ignored,
// and the picture type comes later from DetectImageType. A false return lets ReadHtml try its
// resolver.
bool DecodeDataUrl(const std::string& src, std::vector<BYTE>* data) {
    const std::size_t comma = src.find(',');
    if (src.rfind("data:", 0) != 0 || comma == std::string::npos)
        return false;
    if (src.substr(0, comma).find(";base64") == std::string::npos)
        return false;
    std::string b64;
    for (char c : src.substr(comma + 1)) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            b64 += c;
    }
    return data != nullptr && codec::Base64Decode(b64, *data);
}

// A paragraph made only of records that show nothing (a paragraph
// definition ahead of the first paragraph, as the mail operations write
// one) is no paragraph of the text: writing it would open the message
// with an empty line.
bool ShowsNothing(const Paragraph& p) {
    // A paragraph with no runs at all does not count as showing nothing; it is still written as an
    // empty paragraph.
    return !p.runs.empty() && std::all_of(p.runs.begin(), p.runs.end(),
                                          [](const Run& r) { return r.kind == Run::Kind::Raw; });
}

}  // namespace

// Writes one <p> per paragraph, with CRLF after each. Sections become nested divs, and consecutive
// runs with the same link share one <a>. Raw runs produce no output.
std::string WriteHtml(const Document& document, const ImageSourceFn& image_source) {
    std::string out = "<html><body>\r\n";
    std::size_t image_index = 0;
    int open_sections = 0;
    for (const Paragraph& p : document.paragraphs) {
        if (ShowsNothing(p)) {
            continue;
        }
        // A p can't hold a section's divs: around a section's start or end
        // the paragraph's other runs get a p of their own.
        bool open_p = false;
        auto open_paragraph = [&] {
            if (!open_p) {
                out += "<p>";
                open_p = true;
            }
        };
        auto close_paragraph = [&] {
            if (open_p) {
                out += "</p>";
                open_p = false;
            }
        };
        // A paragraph holding a section mark gets no <p> up front. Its other runs open a <p>
        // lazily, so a paragraph that is only a section start produces no empty <p>.
        const bool holds_section = std::any_of(p.runs.begin(), p.runs.end(), [](const Run& r) {
            return r.kind == Run::Kind::Section || r.kind == Run::Kind::SectionEnd;
        });
        if (!holds_section) {
            open_paragraph();
        }
        std::string open_link;
        auto close_link = [&] {
            if (!open_link.empty()) {
                out += "</a>";
                open_link.clear();
            }
        };
        for (const Run& r : p.runs) {
            if (r.kind == Run::Kind::Raw) {
                continue;
            }
            const bool section_mark =
                r.kind == Run::Kind::Section || r.kind == Run::Kind::SectionEnd;
            if (section_mark) {
                close_link();
                close_paragraph();
            } else {
                open_paragraph();
            }
            // A run whose link differs from the open one closes the open <a>. A run without a link
            // leaves the text unlinked.
            if (r.link != open_link) {
                close_link();
                if (!r.link.empty()) {
                    out += "<a href=\"";
                    Escape(r.link, out);
                    out += "\">";
                    open_link = r.link;
                }
            }
            if (r.kind == Run::Kind::Section) {
                // The web mail's own section markup, which the reply
                // detection knows.
                out +=
                    "<br><br><div class=\"domino-section\"><div class=\"domino-section-head\">"
                    "<span class=\"domino-section-title\"><font color=\"#424282\">";
                Escape(r.text, out);
                out += "</font></span></div><div class=\"domino-section-body\">";
                ++open_sections;
            } else if (r.kind == Run::Kind::SectionEnd) {
                // A SectionEnd with no open section writes nothing.
                if (open_sections > 0) {
                    out += "</div></div>";
                    --open_sections;
                }
            } else if (r.kind == Run::Kind::Break) {
                out += "<br>";
            } else if (r.kind == Run::Kind::Image) {
                out += "<img src=\"";
                // The index counts images across the whole document in run order. It advances even
                // without a callback, and then src is empty.
                Escape(image_source ? image_source(r, image_index) : std::string(), out);
                ++image_index;
                out += "\" width=\"" + std::to_string(r.width) + "\" height=\"" +
                       std::to_string(r.height) + "\" alt=\"\">";
            } else {
                std::string css;
                if (!r.font.empty())
                    css += "font-family: " + CssFamily(r.font) + "; ";
                // 10 pt is the Run default, so that size is left out of the CSS.
                if (r.size != 10)
                    css += "font-size: " + std::to_string(r.size) + "pt; ";
                if (!r.color.empty())
                    css += "color: " + r.color + "; ";
                if (!css.empty()) {
                    // Every declaration is appended with a trailing "; ", so removing two
                    // characters leaves a well-formed list.
                    css.resize(css.size() - 2);
                    out += "<span style=\"";
                    Escape(css, out);
                    out += "\">";
                }
                // The span is outermost, then b, i, u and s. They are closed in reverse order
                // below, so the tags always nest properly.
                if (r.bold)
                    out += "<b>";
                if (r.italic)
                    out += "<i>";
                if (r.underline)
                    out += "<u>";
                if (r.strike)
                    out += "<s>";
                std::string escaped;
                Escape(r.text, escaped);
                for (char c : escaped) {
                    // A newline inside a run's text is written as a <br>, like a Break run.
                    if (c == '\n')
                        out += "<br>";
                    else
                        out += c;
                }
                if (r.strike)
                    out += "</s>";
                if (r.underline)
                    out += "</u>";
                if (r.italic)
                    out += "</i>";
                if (r.bold)
                    out += "</b>";
                if (!css.empty())
                    out += "</span>";
            }
        }
        close_link();
        if (!holds_section) {
            // For paragraphs without section marks this forces at least "<p></p>", so an empty
            // paragraph still takes a line in the output.
            open_paragraph();  // an empty paragraph still shows as one
        }
        close_paragraph();
        out += "\r\n";
    }
    // A section the records never close ends with the document.
    for (; open_sections > 0; --open_sections) {
        out += "</div></div>\r\n";
    }
    out += "</body></html>\r\n";
    return out;
}

std::string WritePlainText(const Document& document) {
    std::string out;
    for (const Paragraph& p : document.paragraphs) {
        if (ShowsNothing(p)) {
            continue;
        }
        std::string link_text;
        std::string open_link;
        auto close_link = [&] {
            // link_text only gathers text runs, so a link made only of an image always gets its
            // URL printed.
            if (!open_link.empty() && link_text != open_link) {
                out += " <" + open_link + ">";
            }
            open_link.clear();
            link_text.clear();
        };
        for (const Run& r : p.runs) {
            if (r.kind == Run::Kind::Raw)
                continue;
            if (r.link != open_link) {
                close_link();
                open_link = r.link;
            }
            if (r.kind == Run::Kind::Section) {
                // A section title stands on a line of its own.
                out += "\r\n" + r.text + "\r\n";
            } else if (r.kind == Run::Kind::Break) {
                out += "\r\n";
            } else if (r.kind == Run::Kind::Text) {
                for (char c : r.text) {
                    if (c == '\n')
                        out += "\r\n";
                    else
                        out += c;
                }
                link_text += r.text;
            }
        }
        // A link that continues into the next paragraph is closed here, so its URL is printed
        // after each paragraph's share of the text.
        close_link();
        out += "\r\n";
    }
    return out;
}

// Reads HTML in one forward pass. Each opening tag pushes its name with the style in force before
// it, and a closing tag restores that saved style. Whitespace is collapsed and held in
// space_pending until more text or an inline tag shows it is needed. p and div start paragraphs,
// br gives Break runs, and img gives Image runs. Script, style, head and title content is dropped,
// and any other element only changes formatting.
Document ReadHtml(std::string_view html, const ImageResolverFn& resolve) {
    Document doc;
    std::vector<std::pair<std::string, Style>> stack;
    Style style;
    bool in_paragraph = false;
    int skip = 0;  // inside script/style/head/title
    bool space_pending = false;

    auto paragraph = [&]() -> Paragraph& {
        // Text outside any p or div, at the very start or after a </p>, gets a new paragraph of
        // its own.
        if (!in_paragraph || doc.paragraphs.empty()) {
            doc.paragraphs.emplace_back();
            in_paragraph = true;
        }
        return doc.paragraphs.back();
    };
    auto add_text = [&](std::string text) {
        Paragraph& p = paragraph();
        // One leading space is dropped at the start of a paragraph or line.
        if (p.runs.empty() || p.runs.back().kind == Run::Kind::Break) {
            // Leading blanks of a line don't show.
            if (!text.empty() && text[0] == ' ')
                text.erase(0, 1);
        }
        if (text.empty())
            return;
        // Adjacent text in the same style merges into one run, so "<b>a</b><b>b</b>" gives a
        // single bold run "ab".
        if (!p.runs.empty() && p.runs.back().kind == Run::Kind::Text &&
            SameStyle(p.runs.back(), style)) {
            p.runs.back().text += text;
            return;
        }
        Run r;
        r.kind = Run::Kind::Text;
        r.text = std::move(text);
        r.bold = style.bold;
        r.italic = style.italic;
        r.underline = style.underline;
        r.strike = style.strike;
        r.font = style.font;
        r.size = style.size;
        r.color = style.color;
        r.link = style.link;
        p.runs.push_back(std::move(r));
    };
    // Drops one trailing space before a paragraph or line boundary, and removes a run left empty
    // by that. It also clears space_pending, so whitespace before the boundary never reaches the
    // next line.
    auto trim_paragraph_end = [&] {
        if (!doc.paragraphs.empty()) {
            auto& runs = doc.paragraphs.back().runs;
            if (!runs.empty() && runs.back().kind == Run::Kind::Text && !runs.back().text.empty() &&
                runs.back().text.back() == ' ') {
                runs.back().text.pop_back();
                if (runs.back().text.empty())
                    runs.pop_back();
            }
        }
        space_pending = false;
    };

    std::size_t i = 0;
    const std::size_t n = html.size();
    while (i < n) {
        if (html[i] == '<') {
            if (html.substr(i, 4) == "<!--") {
                const std::size_t end = html.find("-->", i + 4);
                // An unterminated comment swallows the rest of the input.
                i = end == std::string_view::npos ? n : end + 3;
                continue;
            }
            // Declarations such as a doctype, and processing instructions, are skipped up to the
            // next '>'.
            if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
                const std::size_t end = html.find('>', i);
                i = end == std::string_view::npos ? n : end + 1;
                continue;
            }
            // A '<' not followed by a letter or '/', as in "a < b" or "<3", falls through to the
            // text branch below.
            if (i + 1 >= n ||
                !(std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/')) {
                // A lone '<' is text.
            } else {
                Tag tag;
                i = ParseTag(html, i + 1, &tag);
                const std::string& name = tag.name;
                const bool skipped =
                    name == "script" || name == "style" || name == "head" || name == "title";
                if (skipped) {
                    // Nested skipped elements are counted so that only the outermost close ends
                    // skipping. A self-closing <script/> does not change the count, and the count
                    // never drops below 0.
                    skip = tag.closing ? std::max(0, skip - 1) : skip + (tag.self_closing ? 0 : 1);
                    continue;
                }
                if (skip > 0)
                    continue;
                // A blank before a tag belongs to the text before it.
                if (space_pending && name != "p" && name != "div" && name != "br" &&
                    name != "img" && in_paragraph && !doc.paragraphs.empty() &&
                    !doc.paragraphs.back().runs.empty()) {
                    // For example, "a <b>b</b>" keeps its space in the plain run, giving "a " then
                    // bold "b". This is done only when the paragraph already has runs, so leading
                    // whitespace is dropped.
                    add_text(" ");
                    space_pending = false;
                }
                if (name == "p" || name == "div") {
                    trim_paragraph_end();
                    if (!tag.closing) {
                        // An opening p or div inside a paragraph that is still empty reuses it, so
                        // "<div><p>x" makes one paragraph, not an empty one followed by another.
                        if (!(in_paragraph && !doc.paragraphs.empty() &&
                              doc.paragraphs.back().runs.empty())) {
                            doc.paragraphs.emplace_back();
                        }
                        in_paragraph = true;
                    } else {
                        // After a close, the next text starts a new paragraph through paragraph().
                        // Neither branch continues, so p and div also reach the style stack below,
                        // and their style attribute applies until they close.
                        in_paragraph = false;
                    }
                }
                if (name == "br") {
                    trim_paragraph_end();
                    Run r;
                    r.kind = Run::Kind::Break;
                    // The break carries the current link, so a link spanning a line break stays
                    // one <a> in WriteHtml.
                    r.link = style.link;
                    paragraph().runs.push_back(std::move(r));
                    continue;
                }
                if (name == "img") {
                    if (space_pending) {
                        add_text(" ");
                        space_pending = false;
                    }
                    const std::string* src = tag.Attr("src");
                    Run r;
                    r.kind = Run::Kind::Image;
                    r.link = style.link;
                    // A data URL is tried first, and the resolver only when that fails. An image
                    // whose bytes can't be obtained or whose type isn't recognised is dropped
                    // without a trace.
                    if (src != nullptr &&
                        (DecodeDataUrl(*src, &r.data) || (resolve && resolve(*src, &r.data))) &&
                        DetectImageType(r.data) != ImageType::Unknown) {
                        r.image_type = DetectImageType(r.data);
                        if (const std::string* w = tag.Attr("width"))
                            r.width = std::atoi(w->c_str());
                        if (const std::string* h = tag.Attr("height"))
                            r.height = std::atoi(h->c_str());
                        r.width = std::clamp(r.width, 0, 65535);
                        r.height = std::clamp(r.height, 0, 65535);
                        // A missing or zero dimension is taken from the picture header. If the
                        // header says nothing either, it stays 0.
                        if (r.width == 0 || r.height == 0) {
                            int w = 0, h = 0;
                            ImageSize(r.data, &w, &h);
                            if (r.width == 0)
                                r.width = std::clamp(w, 0, 65535);
                            if (r.height == 0)
                                r.height = std::clamp(h, 0, 65535);
                        }
                        paragraph().runs.push_back(std::move(r));
                    }
                    continue;
                }
                // Self-closing tags other than br, img, p and div, such as "<hr/>", have no
                // effect.
                if (tag.self_closing)
                    continue;
                if (tag.closing) {
                    // Searching from the innermost element, the nearest open element of that name
                    // restores its saved style, and every element opened inside it is dropped too.
                    // So "<i><b>x</i>" ends the bold as well. A close with no matching open
                    // element is ignored.
                    for (std::size_t k = stack.size(); k > 0; --k) {
                        if (stack[k - 1].first == name) {
                            style = stack[k - 1].second;
                            stack.resize(k - 1);
                            break;
                        }
                    }
                    continue;
                }
                if (stack.size() >= kMaxOpenElements)
                    continue;
                // The style is saved before this tag changes it, so the matching close restores
                // the outer formatting.
                stack.emplace_back(name, style);
                if (name == "b" || name == "strong")
                    style.bold = true;
                if (name == "i" || name == "em")
                    style.italic = true;
                if (name == "u")
                    style.underline = true;
                if (name == "s" || name == "strike" || name == "del")
                    style.strike = true;
                if (name == "a") {
                    // An <a> without href keeps the enclosing link, and the URL is trimmed of
                    // surrounding whitespace.
                    if (const std::string* href = tag.Attr("href"))
                        style.link = Trim(*href);
                }
                if (name == "font") {
                    if (const std::string* face = tag.Attr("face"))
                        style.font = FontFromCss(*face);
                    if (const std::string* color = tag.Attr("color")) {
                        const std::string c = ColorValue(*color);
                        if (c != "-")
                            style.color = c;
                    }
                    if (const std::string* size = tag.Attr("size")) {
                        // HTML font sizes 1..7 map to points, for example size 3 to 12 pt. Any
                        // other value leaves the size unchanged.
                        static const int kSizes[] = {8, 10, 12, 14, 18, 24, 36};
                        const int k = std::atoi(size->c_str());
                        if (k >= 1 && k <= 7)
                            style.size = kSizes[k - 1];
                    }
                }
                // The style attribute is applied last, so it overrides the tag's own effect. For
                // example, <b style="font-weight:normal"> ends up not bold.
                if (const std::string* css = tag.Attr("style"))
                    ApplyCss(*css, style);
                continue;
            }
        }
        // Text up to the next tag.
        std::size_t end = html.find('<', i + 1);
        // The search for the next '<' starts at i+1, so a lone '<' taken as text is included here
        // and the loop always advances.
        if (end == std::string_view::npos)
            end = n;
        if (html[i] == '<') {
            // A lone '<': take it as text.
        }
        const std::string_view raw = html.substr(i, end - i);
        i = end;
        // Text inside script, style, head or title is discarded.
        if (skip > 0)
            continue;
        // Entities are decoded before collapsing, so "&#10;" collapses like a real newline.
        // "&nbsp;" decodes to the bytes C2 A0, which the final pass turns into a space.
        std::string text = DecodeEntities(raw);
        std::string collapsed;
        // space_pending survives across tags and chunks, so any run of whitespace yields at most
        // one space, emitted only before the next visible character.
        for (char c : text) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                space_pending = true;
            } else {
                if (space_pending) {
                    collapsed += ' ';
                    space_pending = false;
                }
                collapsed += c;
            }
        }
        if (!collapsed.empty()) {
            add_text(std::move(collapsed));
        }
    }
    // Trims the last paragraph as well, since no closing tag may follow it.
    trim_paragraph_end();
    // Non-breaking spaces come back as plain spaces in rich text.
    for (Paragraph& p : doc.paragraphs) {
        // This runs after collapsing, so "a&nbsp;&nbsp;b" becomes "a  b" with both spaces kept.
        for (Run& r : p.runs) {
            std::string t;
            for (std::size_t k = 0; k < r.text.size(); ++k) {
                if (k + 1 < r.text.size() && BYTE(r.text[k]) == 0xC2 &&
                    BYTE(r.text[k + 1]) == 0xA0) {
                    t += ' ';
                    ++k;
                } else {
                    t += r.text[k];
                }
            }
            r.text = std::move(t);
        }
    }
    return doc;
}

}  // namespace notes::richtext
