// Splits a formula (UTF-8) into tokens, keeping each token's position.
#pragma once

#include <string>
#include <string_view>

#include "notes/formula/ast.h"

namespace notes::formula {

struct Token {
    enum class Kind {
        End,
        Number,
        String,
        Bracket,
        Ident,
        AtName,
        LParen,
        RParen,
        Semi,
        Assign,
        Colon,
        Plus,
        Minus,
        Star,
        Slash,
        Eq,
        Ne,
        Lt,
        Gt,
        Le,
        Ge,
        And,
        Or,
        Not,
        Bad,  // text: what is wrong
    };
    Kind kind = Kind::End;
    std::string text;  // String, Bracket, Ident, AtName: the contents; Bad: the message
    double number = 0;
    bool permuted = false;  // "*=" and its kin
    SourcePos pos;
    std::uint32_t length = 0;  // characters
};

class Lexer {
  public:
    explicit Lexer(std::string_view utf8) : src_(utf8) {}
    Token Next();

  private:
    char Peek(std::size_t ahead = 0) const {
        return i_ + ahead < src_.size() ? src_[i_ + ahead] : '\0';
    }
    bool AtEnd() const { return i_ >= src_.size(); }
    void Advance(std::size_t n = 1);
    void SkipSpace();
    Token Make(Token::Kind kind, const SourcePos& start) const;
    Token Bad(const SourcePos& start, std::string message) const;
    Token LexString(const SourcePos& start, char close);
    Token LexNumber(const SourcePos& start);

    std::string_view src_;
    std::size_t i_ = 0;
    SourcePos pos_;
};

}  // namespace notes::formula
