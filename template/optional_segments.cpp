#include "template/optional_segments.h"

#include <vector>

namespace zodo {
namespace {

struct Run {
    std::int32_t start;
    std::int32_t end;  // exclusive; for a segment, without its markers
    bool optional;
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool IsLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

}  // namespace

bool ExpandOptionalSegments(
    icu::UnicodeString& text, const std::function<bool(icu::UnicodeString&)>& expand,
    const std::function<icu::UnicodeString(icu::UnicodeString)>& strip_tags) {
    const icu::UnicodeString open(kOptionalOpen);
    const icu::UnicodeString close(kOptionalClose);
    std::vector<Run> runs;
    std::int32_t at = 0;
    while (at < text.length()) {
        const std::int32_t opened = text.indexOf(open, at);
        const std::int32_t closed = opened < 0 ? -1 : text.indexOf(close, opened + open.length());
        if (closed < 0) {
            break;
        }
        if (opened > at) {
            runs.push_back({at, opened, false});
        }
        runs.push_back({opened + open.length(), closed, true});
        at = closed + close.length();
    }
    if (runs.empty()) {
        return expand(text);
    }
    if (at < text.length()) {
        runs.push_back({at, text.length(), false});
    }

    // Rightmost first, as the tags of one text run: pictures keep their
    // numbers.
    std::vector<icu::UnicodeString> results(runs.size());
    std::vector<bool> dropped(runs.size(), false);
    bool any = false;
    for (std::size_t i = runs.size(); i-- > 0;) {
        const Run& run = runs[i];
        icu::UnicodeString piece(text, run.start, run.end - run.start);
        if (!run.optional) {
            any = expand(piece) || any;
            results[i] = piece;
            continue;
        }
        const icu::UnicodeString bare = strip_tags(piece);
        const bool has_tags = bare != piece;
        icu::UnicodeString expanded(piece);
        any = expand(expanded) || any;
        icu::UnicodeString literal(bare);
        expand(literal);  // the text outside the tags as the expansion renders it
        dropped[i] = has_tags && expanded == literal;
        results[i] = dropped[i] ? icu::UnicodeString() : expanded;
    }

    // A dropped segment alone on its line takes the line with it: the
    // blanks before it on the line, and the blanks and the line break after.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!dropped[i]) {
            continue;
        }
        icu::UnicodeString* before = i > 0 ? &results[i - 1] : nullptr;
        icu::UnicodeString* after = i + 1 < runs.size() ? &results[i + 1] : nullptr;
        std::int32_t b = before != nullptr ? before->length() : 0;
        while (b > 0 && IsBlank(before->charAt(b - 1))) {
            --b;
        }
        // What stands before it on its line, across runs already emptied.
        bool line_starts = true;
        for (std::size_t j = i; j-- > 0;) {
            const icu::UnicodeString& run = results[j];
            std::int32_t k = run.length();
            while (k > 0 && IsBlank(run.charAt(k - 1))) {
                --k;
            }
            if (k > 0) {
                line_starts = IsLineBreak(run.charAt(k - 1));
                break;
            }
        }
        std::int32_t a = 0;
        const std::int32_t after_length = after != nullptr ? after->length() : 0;
        while (a < after_length && IsBlank(after->charAt(a))) {
            ++a;
        }
        const bool line_ends = a == after_length || IsLineBreak(after->charAt(a));
        if (!line_starts || !line_ends) {
            continue;
        }
        if (before != nullptr) {
            before->truncate(b);
        }
        if (after != nullptr && a < after_length) {
            // The line break after the segment: CR LF, CR or LF.
            const std::int32_t breaks =
                after->charAt(a) == u'\r' && a + 1 < after_length && after->charAt(a + 1) == u'\n'
                    ? 2
                    : 1;
            after->remove(0, a + breaks);
        } else if (after != nullptr) {
            after->remove(0, a);
        }
    }
    text.remove();
    for (const icu::UnicodeString& result : results) {
        text.append(result);
    }
    return any;
}

}  // namespace zodo
