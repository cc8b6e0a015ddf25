// A text part's text with the signature merged into it, kept as the pieces
// it is made of (ranges of the part's text, the signature block, a line
// break) instead of one joined copy: the text of a large part is then held
// once while it is encoded, not twice more in UTF-16.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zodo {

class MergedText {
  public:
    // Starts over on `text`, whose buffer is shared, not copied.
    void Reset(const icu::UnicodeString& text);

    // Appends units [start, start + length) of the text, or all of it.
    void AppendText(std::int32_t start, std::int32_t length);
    void AppendText() { AppendText(0, text_.length()); }
    // Appends a piece of its own (copied).
    void Append(const icu::UnicodeString& piece);

    // The pieces in order; valid until this object is changed or moved.
    std::vector<std::u16string_view> Pieces() const;
    icu::UnicodeString Joined() const;

    // The same text with every line break CR LF (RFC 2045's canonical
    // form), as CanonicalLineBreaks would make the joined text: a CR that
    // ends one piece and an LF that starts the next are one break. Pieces
    // of the part's text that are canonical already stay shared.
    MergedText WithCanonicalLineBreaks() const;

  private:
    // `source` 0 is the text, k > 0 is owned_[k - 1].
    struct Piece {
        std::size_t source;
        std::int32_t start;
        std::int32_t length;
    };
    std::u16string_view View(const Piece& piece) const;

    icu::UnicodeString text_;
    std::vector<icu::UnicodeString> owned_;
    std::vector<Piece> pieces_;
};

// `text` with every line break CR LF; shared, not copied, when it has
// none other.
icu::UnicodeString CanonicalLineBreaks(const icu::UnicodeString& text);

}  // namespace zodo
