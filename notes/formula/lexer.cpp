#include "notes/formula/lexer.h"

#include <cstdlib>

namespace notes::formula {

namespace {

bool IsIdentStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || u >= 0x80;
}

bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void Lexer::Advance(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < src_.size(); ++k) {
        const auto c = static_cast<unsigned char>(src_[i_++]);
        if ((c & 0xC0) == 0x80) {
            continue;  // a UTF-8 continuation byte: same character
        }
        ++pos_.offset;
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else {
            ++pos_.column;
        }
    }
}

void Lexer::SkipSpace() {
    while (!AtEnd()) {
        const char c = Peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\f' ||
            c == '\v') {
            Advance();
        } else {
            break;
        }
    }
}

Token Lexer::Make(Token::Kind kind, const SourcePos& start) const {
    Token t;
    t.kind = kind;
    t.pos = start;
    t.length = pos_.offset - start.offset;
    return t;
}

Token Lexer::Bad(const SourcePos& start, std::string message) const {
    Token t = Make(Token::Kind::Bad, start);
    t.text = std::move(message);
    if (t.length == 0) {
        t.length = 1;
    }
    return t;
}

Token Lexer::LexString(const SourcePos& start, char close) {
    Advance();  // the opening quote or brace
    std::string text;
    while (true) {
        if (AtEnd()) {
            return Bad(start, close == '"' ? "unterminated string: missing '\"'"
                                           : "unterminated string: missing '}'");
        }
        const char c = Peek();
        if (c == close) {
            Advance();
            break;
        }
        if (c == '\\' && (Peek(1) == close || Peek(1) == '\\')) {
            text.push_back(Peek(1));
            Advance(2);
            continue;
        }
        text.push_back(c);
        Advance();
    }
    Token t = Make(Token::Kind::String, start);
    t.text = std::move(text);
    return t;
}

Token Lexer::LexNumber(const SourcePos& start) {
    const std::size_t from = i_;
    while (IsDigit(Peek())) {
        Advance();
    }
    if (Peek() == '.' && IsDigit(Peek(1))) {
        Advance();
        while (IsDigit(Peek())) {
            Advance();
        }
    } else if (Peek() == '.' && i_ > from) {
        Advance();  // "1." is 1
    }
    if ((Peek() == 'e' || Peek() == 'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
        Advance(2);
        while (IsDigit(Peek())) {
            Advance();
        }
    }
    const std::string digits(src_.substr(from, i_ - from));
    Token t = Make(Token::Kind::Number, start);
    t.number = std::strtod(digits.c_str(), nullptr);
    return t;
}

Token Lexer::Next() {
    SkipSpace();
    const SourcePos start = pos_;
    if (AtEnd()) {
        return Make(Token::Kind::End, start);
    }
    const char c = Peek();
    using K = Token::Kind;
    if (c == '"' || c == '{') {
        return LexString(start, c == '"' ? '"' : '}');
    }
    if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) {
        return LexNumber(start);
    }
    if (c == '[') {
        Advance();
        std::string text;
        while (!AtEnd() && Peek() != ']') {
            if (Peek() == '[' || Peek() == '\n') {
                break;
            }
            text.push_back(Peek());
            Advance();
        }
        if (Peek() != ']') {
            return Bad(start, "unterminated keyword or time: missing ']'");
        }
        Advance();
        Token t = Make(K::Bracket, start);
        t.text = std::move(text);
        return t;
    }
    if (c == '@') {
        Advance();
        std::string name;
        while (IsIdentChar(Peek())) {
            name.push_back(Peek());
            Advance();
        }
        if (name.empty()) {
            return Bad(start, "'@' without a function name");
        }
        Token t = Make(K::AtName, start);
        t.text = std::move(name);
        return t;
    }
    if (IsIdentStart(c)) {
        std::string name;
        while (IsIdentChar(Peek())) {
            name.push_back(Peek());
            Advance();
        }
        Token t = Make(K::Ident, start);
        t.text = std::move(name);
        return t;
    }
    auto two = [&](K kind, bool permuted = false, std::size_t n = 2) {
        Advance(n);
        Token t = Make(kind, start);
        t.permuted = permuted;
        return t;
    };
    const char d = Peek(1);
    switch (c) {
        case '(':
            return two(K::LParen, false, 1);
        case ')':
            return two(K::RParen, false, 1);
        case ';':
            return two(K::Semi, false, 1);
        case ':':
            return d == '=' ? two(K::Assign) : two(K::Colon, false, 1);
        case '+':
            return two(K::Plus, false, 1);
        case '-':
            return two(K::Minus, false, 1);
        case '/':
            return two(K::Slash, false, 1);
        case '&':
            return two(K::And, false, 1);
        case '|':
            return two(K::Or, false, 1);
        case '=':
            return d == '!' ? two(K::Ne) : two(K::Eq, false, 1);
        case '!':
            return d == '=' ? two(K::Ne) : two(K::Not, false, 1);
        case '<':
            if (d == '>')
                return two(K::Ne);
            if (d == '=')
                return two(K::Le);
            return two(K::Lt, false, 1);
        case '>':
            if (d == '<')
                return two(K::Ne);
            if (d == '=')
                return two(K::Ge);
            return two(K::Gt, false, 1);
        case '*': {
            // Permuted comparisons: "*=", "*!=", "*<>", "*<", "*>", "*<=", "*>=".
            const char e = Peek(2);
            if (d == '=')
                return two(K::Eq, true);
            if (d == '!' && e == '=')
                return two(K::Ne, true, 3);
            if (d == '<' && e == '>')
                return two(K::Ne, true, 3);
            if (d == '<' && e == '=')
                return two(K::Le, true, 3);
            if (d == '>' && e == '=')
                return two(K::Ge, true, 3);
            if (d == '<')
                return two(K::Lt, true);
            if (d == '>')
                return two(K::Gt, true);
            return two(K::Star, false, 1);
        }
        default:
            break;
    }
    Advance();
    return Bad(start, std::string("unexpected character '") + c + "'");
}

}  // namespace notes::formula
