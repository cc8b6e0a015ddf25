#include "notes/formula/pattern.h"

namespace notes::formula {

bool Pattern::Element::Accepts(char32_t c) const {
    switch (kind) {
        case Kind::Literal:
            return c == ch;
        case Kind::One:
            return true;
        case Kind::Any:
            return true;
        case Kind::Set: {
            bool in = false;
            for (const auto& [lo, hi] : ranges) {
                if (c >= lo && c <= hi) {
                    in = true;
                    break;
                }
            }
            return in != negated;
        }
    }
    return false;
}

Pattern Pattern::Matches(const std::u32string& p) {
    Pattern out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        Element e;
        const char32_t c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            e.ch = p[++i];
        } else if (c == '?') {
            e.kind = Element::Kind::One;
        } else if (c == '*') {
            e.kind = Element::Kind::Any;
        } else if (c == '{') {
            std::size_t j = i + 1;
            e.kind = Element::Kind::Set;
            if (j < p.size() && p[j] == '!') {
                e.negated = true;
                ++j;
            }
            while (j < p.size() && p[j] != '}') {
                char32_t lo = p[j];
                if (lo == '\\' && j + 1 < p.size()) {
                    lo = p[++j];
                }
                char32_t hi = lo;
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != '}') {
                    hi = p[j + 2];
                    j += 2;
                }
                e.ranges.emplace_back(lo, hi);
                ++j;
            }
            if (j >= p.size()) {
                // No closing brace: the brace is an ordinary character.
                e = Element{};
                e.ch = c;
            } else {
                i = j;
            }
        } else {
            e.ch = c;
        }
        out.elements_.push_back(std::move(e));
    }
    return out;
}

Pattern Pattern::Like(const std::u32string& p, char32_t escape) {
    Pattern out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        Element e;
        const char32_t c = p[i];
        if (escape != 0 && c == escape && i + 1 < p.size()) {
            e.ch = p[++i];
        } else if (c == '_') {
            e.kind = Element::Kind::One;
        } else if (c == '%') {
            e.kind = Element::Kind::Any;
        } else {
            e.ch = c;
        }
        out.elements_.push_back(std::move(e));
    }
    return out;
}

bool Pattern::Match(const std::u32string& text) const {
    // row[j]: the elements so far match text[0, j).
    const std::size_t n = text.size();
    std::vector<char> row(n + 1, 0), next(n + 1, 0);
    row[0] = 1;
    for (const Element& e : elements_) {
        if (e.kind == Element::Kind::Any) {
            char reach = 0;
            for (std::size_t j = 0; j <= n; ++j) {
                reach = reach || row[j];
                next[j] = reach;
            }
        } else {
            next[0] = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                next[j] = row[j - 1] && e.Accepts(text[j - 1]);
            }
        }
        row.swap(next);
    }
    return row[n] != 0;
}

}  // namespace notes::formula
