#include "mime/merged_text.h"

#include "codec/line_breaks.h"

namespace zodo {
namespace {

// Whether every line break of `units` is a CR LF within it (a CR at its
// end is not: what follows is another piece's).
bool IsCanonical(std::u16string_view units) {
    std::size_t at = codec::FindLineBreak(units, 0);
    while (at < units.size() && units[at] == u'\r' && at + 1 < units.size() &&
           units[at + 1] == u'\n') {
        at = codec::FindLineBreak(units, at + 2);
    }
    return at == units.size();
}

}  // namespace

icu::UnicodeString CanonicalLineBreaks(const icu::UnicodeString& text) {
    const std::int32_t length = text.length();
    const char16_t* in = text.getBuffer();
    // Mail read from a message is nearly always canonical already: then the
    // text is shared, not copied.
    if (IsCanonical(std::u16string_view(in, static_cast<std::size_t>(length)))) {
        return text;
    }
    icu::UnicodeString out;
    out.getBuffer(length + length / 16 + 2);  // room, so that appending does not copy
    out.releaseBuffer(0);
    // Runs between line breaks are copied whole: a part of a megabyte is
    // one pass, not a character at a time.
    std::int32_t run = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const char16_t c = in[i];
        if (c != u'\r' && c != u'\n') {
            continue;
        }
        out.append(text, run, i - run);
        out.append(u"\r\n", 2);
        if (c == u'\r' && i + 1 < length && in[i + 1] == u'\n') {
            ++i;
        }
        run = i + 1;
    }
    out.append(text, run, length - run);
    return out;
}

void MergedText::Reset(const icu::UnicodeString& text) {
    text_ = text;
    owned_.clear();
    pieces_.clear();
}

void MergedText::AppendText(std::int32_t start, std::int32_t length) {
    if (length > 0) {
        pieces_.push_back({0, start, length});
    }
}

void MergedText::Append(const icu::UnicodeString& piece) {
    if (!piece.isEmpty()) {
        owned_.push_back(piece);
        pieces_.push_back({owned_.size(), 0, piece.length()});
    }
}

std::u16string_view MergedText::View(const Piece& piece) const {
    const icu::UnicodeString& source = piece.source == 0 ? text_ : owned_[piece.source - 1];
    return {source.getBuffer() + piece.start, static_cast<std::size_t>(piece.length)};
}

std::vector<std::u16string_view> MergedText::Pieces() const {
    std::vector<std::u16string_view> views;
    views.reserve(pieces_.size());
    for (const Piece& piece : pieces_) {
        views.push_back(View(piece));
    }
    return views;
}

icu::UnicodeString MergedText::Joined() const {
    icu::UnicodeString joined;
    for (const std::u16string_view piece : Pieces()) {
        joined.append(piece.data(), static_cast<std::int32_t>(piece.size()));
    }
    return joined;
}

MergedText MergedText::WithCanonicalLineBreaks() const {
    MergedText out;
    out.Reset(text_);
    bool brokeAfterCr = false;  // the last piece ended in a CR, now CR LF
    for (Piece piece : pieces_) {
        std::u16string_view units = View(piece);
        if (brokeAfterCr && units.front() == u'\n') {
            // The LF of a CR LF split between two pieces.
            units.remove_prefix(1);
            ++piece.start;
            --piece.length;
        }
        brokeAfterCr = false;
        if (units.empty()) {
            continue;
        }
        if (IsCanonical(units)) {
            if (piece.source == 0) {
                out.AppendText(piece.start, piece.length);
            } else {
                out.Append(
                    icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size())));
            }
            continue;
        }
        out.Append(CanonicalLineBreaks(
            icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size()))));
        brokeAfterCr = units.back() == u'\r';
    }
    return out;
}

}  // namespace zodo
