// Every @-function the compiler knows is in docs/formula-language.md.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "notes/formula/functions.h"

namespace {

// Uppercases ASCII letters only; other bytes, such as those of UTF-8 characters, pass through
// unchanged.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

TEST(FormulaDocs, ListEveryFunction) {
    std::ifstream in(std::string(ZODO_SOURCE_DIR) + "/docs/formula-language.md");
    ASSERT_TRUE(in) << "docs/formula-language.md";
    std::stringstream text;
    text << in.rdbuf();
    // The document text is uppercased but spec.name is used as given, so a name can match only
    // where it has no lowercase letters.
    const std::string doc = Upper(text.str());
    for (const auto& spec : notes::formula::AllFunctions()) {
        // "`@Name" followed by something that ends the name: "`", "(" or " ".
        const std::string name = std::string("`@") + spec.name;
        bool found = false;
        for (std::size_t at = doc.find(name); at != std::string::npos && !found;
             at = doc.find(name, at + 1)) {
            // When a name ends the file, at + name.size() equals doc.size() and operator[] gives
            // the null character, so that mention does not count.
            const char next = doc[at + name.size()];
            found = next == '`' || next == '(' || next == ' ';
        }
        EXPECT_TRUE(found) << spec.name;
    }
}

}  // namespace
