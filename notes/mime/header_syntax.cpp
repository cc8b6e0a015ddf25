// Header syntax helpers (see header_syntax.h).
#include "notes/mime/header_syntax.h"

#include "notes/mime/message.h"

namespace notes::mime {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = Lower(c);
    }
    return out;
}

// RFC 2045 tspecials and controls end a token.
bool IsTokenChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u == 127) {
        return false;
    }
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=':
            return false;
        default:
            return true;
    }
}

class Scanner {
  public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Skips blanks, line breaks and (nested) comments.
    void SkipCfws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i_;
            } else if (c == '(') {
                int depth = 0;
                while (i_ < s_.size()) {
                    char d = s_[i_++];
                    if (d == '\\' && i_ < s_.size()) {
                        ++i_;
                    } else if (d == '(') {
                        ++depth;
                    } else if (d == ')' && --depth == 0) {
                        break;
                    }
                }
            } else {
                break;
            }
        }
    }
    bool Eat(char c) {
        SkipCfws();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::string Token() {
        SkipCfws();
        std::size_t start = i_;
        while (i_ < s_.size() && IsTokenChar(s_[i_])) {
            ++i_;
        }
        return std::string(s_.substr(start, i_ - start));
    }
    // A quoted string or a token; `ok` false when there is neither.
    std::string Value(bool& ok) {
        SkipCfws();
        ok = true;
        if (i_ < s_.size() && s_[i_] == '"') {
            ++i_;
            std::string out;
            while (i_ < s_.size() && s_[i_] != '"') {
                if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
                    ++i_;
                }
                if (s_[i_] != '\r' && s_[i_] != '\n') {
                    out += s_[i_];
                }
                ++i_;
            }
            if (i_ < s_.size()) {
                ++i_;  // closing quote; a missing one takes the rest
            }
            return out;
        }
        // Unquoted: lenient, up to a blank, ';' or line break, because real
        // mail carries boundaries with characters a token may not hold.
        std::size_t start = i_;
        while (i_ < s_.size() && !IsBlank(s_[i_]) && s_[i_] != ';' && s_[i_] != '\r' &&
               s_[i_] != '\n') {
            ++i_;
        }
        ok = i_ > start;
        return std::string(s_.substr(start, i_ - start));
    }
    // Skips to just after the next ';' (error recovery).
    void SkipPastSemicolon() {
        while (i_ < s_.size() && s_[i_] != ';') {
            ++i_;
        }
    }
    bool AtEnd() {
        SkipCfws();
        return i_ >= s_.size();
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FieldNameLength(std::string_view line, std::size_t* name_end) {
    std::size_t i = 0;
    // RFC 5322 ftext: printable US-ASCII except the colon.
    while (i < line.size()) {
        auto u = static_cast<unsigned char>(line[i]);
        if (u < 33 || u > 126 || u == ':') {
            break;
        }
        ++i;
    }
    if (i == 0) {
        return 0;
    }
    std::size_t end = i;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;  // obsolete syntax: blanks before the colon
    }
    if (i >= line.size() || line[i] != ':') {
        return 0;
    }
    if (name_end != nullptr) {
        *name_end = end;
    }
    return i + 1;
}

std::string Unfold(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (value[i] == '\n') {
            continue;
        }
        out += value[i];
    }
    std::size_t b = 0;
    while (b < out.size() && IsBlank(out[b])) {
        ++b;
    }
    std::size_t e = out.size();
    while (e > b && IsBlank(out[e - 1])) {
        --e;
    }
    return out.substr(b, e - b);
}

const std::string* ContentType::Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

ContentType ParseContentType(std::string_view value) {
    ContentType ct;
    Scanner sc(value);
    std::string type = sc.Token();
    if (type.empty() || !sc.Eat('/')) {
        return ct;
    }
    std::string subtype = sc.Token();
    if (subtype.empty()) {
        return ct;
    }
    ct.type = LowerCopy(type);
    ct.subtype = LowerCopy(subtype);
    // Parameters; a malformed one is skipped up to the next ';'. The loop
    // ends because every round consumes input or reaches the end.
    while (!sc.AtEnd()) {
        if (!sc.Eat(';')) {
            sc.SkipPastSemicolon();
            if (!sc.Eat(';')) {
                break;
            }
        }
        std::string name = sc.Token();
        if (name.empty() || !sc.Eat('=')) {
            continue;
        }
        bool ok = false;
        std::string v = sc.Value(ok);
        if (ok) {
            std::string key = LowerCopy(name);
            if (ct.Param(key) == nullptr) {  // the first of duplicates wins
                ct.params.emplace_back(std::move(key), std::move(v));
            }
        }
    }
    return ct;
}

}  // namespace notes::mime
