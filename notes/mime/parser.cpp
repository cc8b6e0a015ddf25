// RFC 822 / MIME parser (see parser.h). The only code of the MIME storage
// that reads untrusted mail bytes; everything else works on its result.
#include "notes/mime/parser.h"

#include <cstring>

#include "notes/mime/header_syntax.h"

namespace notes::mime {

std::string_view HeaderField::Value() const {
    std::string_view v(raw);
    std::size_t colon = v.find(':');
    v = colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1);
    if (v.size() >= 2 && v.substr(v.size() - 2) == "\r\n") {
        v.remove_suffix(2);
    }
    return v;
}

std::string NormaliseLineEndings(std::string_view text, bool* changed) {
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            } else {
                any = true;
            }
        } else if (c == '\n') {
            out += "\r\n";
            any = true;
        } else {
            out += c;
        }
    }
    if (changed != nullptr) {
        *changed = any;
    }
    return out;
}

bool HasOnlyCrLf(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
        // Every CR must be followed by LF and every LF preceded by CR: so
        // each line end seen from either byte is one CR LF pair.
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* stop = lf == nullptr ? end : lf;
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(stop - p)));
        if (cr != nullptr && cr + 1 != lf) {
            return false;  // a lone CR before the next LF (or the end)
        }
        if (lf == nullptr) {
            return true;
        }
        if (lf == text.data() || lf[-1] != '\r') {
            return false;  // a bare LF
        }
        p = lf + 1;
    }
}

namespace {

struct FieldRange {
    std::size_t begin;
    std::size_t end;
    std::size_t name_end;
};

struct HeaderBlock {
    std::size_t end = 0;  // just past the blank line, or where the block stopped
    std::vector<FieldRange> fields;
};

class Parser {
  public:
    Parser(std::string_view text, const Limits& limits, MessageSlices& out)
        : s_(text), n_(text.size()), lim_(limits), out_(out) {
        if (lim_.max_parts == 0) {
            lim_.max_parts = 1;
        }
    }

    void Run() {
        HeaderBlock hb = ReadHeaders(0);
        std::string mime_headers;
        const HeaderField* content_type = nullptr;
        for (const FieldRange& f : hb.fields) {
            HeaderField field;
            field.raw.assign(s_.substr(f.begin, f.end - f.begin));
            field.name.assign(s_.substr(f.begin, f.name_end - f.begin));
            field.kind =
                StartsWithIgnoreCase(field.name, "Content-") ? FieldKind::Mime : FieldKind::Message;
            if (field.kind == FieldKind::Mime) {
                mime_headers += field.raw;
            }
            out_.fields.push_back(std::move(field));
        }
        for (const HeaderField& f : out_.fields) {
            if (EqualsIgnoreCase(f.name, "Content-Type")) {
                content_type = &f;
                break;
            }
        }
        std::size_t fields_end = hb.fields.empty() ? 0 : hb.fields.back().end;
        mime_headers.append(s_.substr(fields_end, hb.end - fields_end));  // the blank line
        pos_ = hb.end;
        ContentType ct;
        if (content_type != nullptr) {
            ct = ParseContentType(Unfold(content_type->Value()));
        }
        Entity(std::string(), std::move(mime_headers), ct, 0);
    }

  private:
    std::size_t LineEnd(std::size_t p) const {
        const void* hit = std::memchr(s_.data() + p, '\n', n_ - p);
        if (hit == nullptr) {
            return n_;
        }
        std::size_t lf = static_cast<const char*>(hit) - s_.data();
        return (lf > p && s_[lf - 1] == '\r') ? lf - 1 : lf;
    }
    std::size_t NextLine(std::size_t p) const {
        const void* hit = std::memchr(s_.data() + p, '\n', n_ - p);
        return hit == nullptr ? n_ : std::size_t(static_cast<const char*>(hit) - s_.data()) + 1;
    }

    // The level (index in open_) of the container whose delimiter the line
    // at `p` is, innermost first; -1 when it is none.
    int MatchDelimiter(std::size_t p, bool* close) const {
        if (open_.empty() || n_ - p < 3 || s_[p] != '-' || s_[p + 1] != '-') {
            return -1;
        }
        std::size_t e = LineEnd(p);
        if (e - p > lim_.max_delimiter_line) {
            return -1;
        }
        std::string_view line = s_.substr(p + 2, e - p - 2);
        for (int level = int(open_.size()) - 1; level >= 0; --level) {
            const std::string& b = open_[std::size_t(level)];
            if (line.size() < b.size() || line.compare(0, b.size(), b) != 0) {
                continue;
            }
            std::string_view rest = line.substr(b.size());
            bool is_close = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';
            if (is_close) {
                rest.remove_prefix(2);
            }
            if (rest.find_first_not_of(" \t") != std::string_view::npos) {
                continue;
            }
            *close = is_close;
            return level;
        }
        return -1;
    }

    // From the line start `p`, the start of the next delimiter line of any
    // open container, or the end of the text.
    std::size_t ScanToDelimiter(std::size_t p) const {
        if (open_.empty()) {
            return n_;
        }
        bool close = false;
        while (p < n_) {
            if (MatchDelimiter(p, &close) >= 0) {
                return p;
            }
            p = NextLine(p);
        }
        return n_;
    }

    HeaderBlock ReadHeaders(std::size_t pos) {
        HeaderBlock hb;
        std::size_t p = pos;
        while (p < n_) {
            if (s_[p] == '\r' && p + 1 < n_ && s_[p + 1] == '\n') {
                hb.end = p + 2;
                return hb;
            }
            bool close = false;
            if (MatchDelimiter(p, &close) >= 0) {
                break;
            }
            std::size_t line_end = LineEnd(p);
            std::size_t name_end = 0;
            if (FieldNameLength(s_.substr(p, line_end - p), &name_end) == 0) {
                out_.defects |= kDefectHeaderLine;
                break;
            }
            std::size_t q = NextLine(p);
            bool too_long = false;
            while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) {
                if (q - p > lim_.max_field_bytes) {
                    too_long = true;
                    break;
                }
                q = NextLine(q);
            }
            if (too_long || q - p > lim_.max_field_bytes) {
                out_.defects |= kDefectFieldTooLong;
                break;
            }
            if (hb.fields.size() >= lim_.max_fields || q - pos > lim_.max_header_block_bytes) {
                out_.defects |= kDefectHeaderTooLong;
                break;
            }
            for (std::size_t i = p; i < q; ++i) {
                if (static_cast<unsigned char>(s_[i]) >= 0x80) {
                    out_.defects |= kDefect8BitHeader;
                    break;
                }
            }
            hb.fields.push_back({p, q, p + name_end});
            p = q;
        }
        out_.defects |= kDefectNoBlankLine;
        hb.end = p;
        return hb;
    }

    void AddPart(BYTE type, std::string boundary, std::string headers, std::size_t content_end) {
        if (out_.parts.size() + 1 >= lim_.max_parts && content_end < n_) {
            content_end = n_;
            exhausted_ = true;
            out_.defects |= kDefectTooManyParts;
        }
        PartSlice slice;
        Part& part = slice.part;
        part.type = type;
        part.flags = (boundary.empty() ? DWORD(0) : DWORD(MIME_PART_HAS_BOUNDARY)) |
                     (headers.empty() ? DWORD(0) : DWORD(MIME_PART_HAS_HEADERS));
        part.boundary = std::move(boundary);
        part.headers = std::move(headers);
        slice.content = s_.substr(pos_, content_end - pos_);
        out_.parts.push_back(std::move(slice));
        pos_ = content_end;
    }

    void Leaf(std::string boundary_line, std::string headers) {
        AddPart(MIME_PART_BODY, std::move(boundary_line), std::move(headers),
                ScanToDelimiter(pos_));
    }

    void Entity(std::string boundary_line, std::string headers, const ContentType& ct,
                std::size_t depth) {
        if (ct.type != "multipart") {
            Leaf(std::move(boundary_line), std::move(headers));
            return;
        }
        const std::string* boundary = ct.Param("boundary");
        if (boundary == nullptr || boundary->empty() ||
            boundary->size() > lim_.max_boundary_length) {
            out_.defects |= kDefectNoBoundary;
            Leaf(std::move(boundary_line), std::move(headers));
            return;
        }
        if (depth >= lim_.max_depth) {
            out_.defects |= kDefectTooDeep;
            Leaf(std::move(boundary_line), std::move(headers));
            return;
        }
        open_.push_back(*boundary);
        const int own = int(open_.size()) - 1;
        std::size_t d = ScanToDelimiter(pos_);
        bool close = false;
        if (d >= n_ || MatchDelimiter(d, &close) != own) {
            // Its own delimiter never comes: keep it whole as one part.
            open_.pop_back();
            out_.defects |= kDefectNoDelimiter;
            Leaf(std::move(boundary_line), std::move(headers));
            return;
        }
        AddPart(MIME_PART_PROLOG, std::move(boundary_line), std::move(headers), d);
        bool closed = false;
        while (!exhausted_ && pos_ < n_) {
            if (MatchDelimiter(pos_, &close) != own) {
                break;  // an outer container's delimiter: it takes over
            }
            std::size_t line_end = NextLine(pos_);
            std::string delimiter(s_.substr(pos_, line_end - pos_));
            pos_ = line_end;
            if (close) {
                open_.pop_back();
                closed = true;
                AddPart(MIME_PART_EPILOG, std::move(delimiter), std::string(),
                        ScanToDelimiter(pos_));
                return;
            }
            HeaderBlock hb = ReadHeaders(pos_);
            std::string child_headers(s_.substr(pos_, hb.end - pos_));
            ContentType child_ct;
            for (const FieldRange& f : hb.fields) {
                std::string_view name = s_.substr(f.begin, f.name_end - f.begin);
                if (EqualsIgnoreCase(name, "Content-Type")) {
                    std::string_view raw = s_.substr(f.begin, f.end - f.begin);
                    child_ct = ParseContentType(Unfold(raw.substr(raw.find(':') + 1)));
                    break;
                }
            }
            pos_ = hb.end;
            Entity(std::move(delimiter), std::move(child_headers), child_ct, depth + 1);
        }
        if (!closed) {
            open_.pop_back();
            if (!exhausted_) {
                out_.defects |= kDefectNoCloseDelimiter;
            }
        }
    }

    std::string_view s_;
    std::size_t n_;
    Limits lim_;
    MessageSlices& out_;
    std::vector<std::string> open_;  // boundaries of the open containers, innermost last
    std::size_t pos_ = 0;
    bool exhausted_ = false;
};

}  // namespace

MessageSlices ParseMessageSlices(std::string_view text, std::string* normalised,
                                 const Limits& limits) {
    MessageSlices out;
    if (!HasOnlyCrLf(text)) {
        *normalised = NormaliseLineEndings(text);
        text = *normalised;
        out.defects |= kDefectLineEnds;
    }
    Parser(text, limits, out).Run();
    return out;
}

ParsedMessage ParseMessage(std::string_view text, const Limits& limits) {
    std::string normalised;
    MessageSlices slices = ParseMessageSlices(text, &normalised, limits);
    ParsedMessage out;
    out.fields = std::move(slices.fields);
    out.defects = slices.defects;
    out.parts.reserve(slices.parts.size());
    for (PartSlice& slice : slices.parts) {
        slice.part.content.assign(slice.content);
        out.parts.push_back(std::move(slice.part));
    }
    return out;
}

}  // namespace notes::mime
