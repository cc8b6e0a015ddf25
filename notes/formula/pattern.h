// Pattern matching for @Matches and @Like, in time proportional to the
// pattern's length times the text's (no backtracking), so a hostile
// pattern costs no more than a long one.
//
// @Matches patterns: "?" one character, "*" any run of characters,
// "{abc}" one of the characters, "{a-z}" a range, "{!abc}" none of them,
// "\" takes the next character literally; every other character stands
// for itself.
// @Like patterns: "%" any run, "_" one character; the escape character, if
// given, takes the next character literally.
#pragma once

#include <string>
#include <vector>

namespace notes::formula {

class Pattern {
  public:
    static Pattern Matches(const std::u32string& pattern);
    static Pattern Like(const std::u32string& pattern, char32_t escape);

    bool Match(const std::u32string& text) const;
    std::size_t size() const { return elements_.size(); }

  private:
    struct Element {
        enum class Kind { Literal, One, Any, Set } kind = Kind::Literal;
        char32_t ch = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool Accepts(char32_t c) const;
    };
    std::vector<Element> elements_;
};

}  // namespace notes::formula
