#include "notes/formula/functions.h"

#include <string>

namespace notes::formula {

namespace {

const char* const kNameKeywords[] = {"[CN]",
                                     "[ABBREVIATE]",
                                     "[CANONICALIZE]",
                                     "[O]",
                                     "[OU1]",
                                     "[OU2]",
                                     "[OU3]",
                                     "[OU4]",
                                     "[C]",
                                     "[G]",
                                     "[S]",
                                     "[I]",
                                     "[Q]",
                                     "[P]",
                                     "[A]",
                                     "[ADDRESS821]",
                                     "[HIERARCHYONLY]",
                                     nullptr};
const char* const kSortKeywords[] = {"[ASCENDING]", "[DESCENDING]", "[CASESENSITIVE]",
                                     "[CASEINSENSITIVE]", nullptr};
const char* const kAdjustKeywords[] = {"[INLOCALTIME]", "[INGMT]", nullptr};
const char* const kLookupKeywords[] = {"[FAILSILENT]", nullptr};

std::vector<FunctionSpec> BuildTable() {
    using namespace fn;
    std::vector<FunctionSpec> t = {
        {"TRUE", 0, 0, True},
        {"FALSE", 0, 0, False},
        {"YES", 0, 0, True},
        {"NO", 0, 0, False},
        {"IF", 3, -1, nullptr, true},
        {"DO", 1, -1, nullptr, true},
        {"RETURN", 1, 1, nullptr, true},
        {"FOR", 4, -1, nullptr, true},
        {"WHILE", 2, -1, nullptr, true},
        {"DOWHILE", 2, -1, nullptr, true},
        {"ISAVAILABLE", 1, 1, nullptr, true, false, -1, nullptr, true},
        {"ISUNAVAILABLE", 1, 1, nullptr, true, false, -1, nullptr, true},
        {"CONTAINS", 2, 2, Contains},
        {"BEGINS", 2, 2, Begins},
        {"ENDS", 2, 2, Ends},
        {"LIKE", 2, 3, Like},
        {"MATCHES", 2, 2, Matches},
        {"ISMEMBER", 2, 2, IsMember},
        {"ISNOTMEMBER", 2, 2, IsNotMember},
        {"ELEMENTS", 1, 1, Elements},
        {"SUBSET", 2, 2, Subset},
        {"MEMBER", 2, 2, Member},
        {"IMPLODE", 1, 2, Implode},
        {"EXPLODE", 1, 4, Explode},
        {"WORD", 3, 3, Word},
        {"LEFT", 2, 2, Left},
        {"RIGHT", 2, 2, Right},
        {"LEFTBACK", 2, 2, LeftBack},
        {"RIGHTBACK", 2, 2, RightBack},
        {"MIDDLE", 3, 3, Middle},
        {"LENGTH", 1, 1, Length},
        {"TRIM", 1, 1, Trim},
        {"UPPERCASE", 1, 1, UpperCase},
        {"LOWERCASE", 1, 1, LowerCase},
        {"PROPERCASE", 1, 1, ProperCase},
        {"REPLACESUBSTRING", 3, 3, ReplaceSubstring},
        {"REPLACE", 3, 3, Replace},
        {"UNIQUE", 0, 1, Unique},
        {"SORT", 1, 5, Sort, false, false, 1, kSortKeywords},
        {"TEXT", 1, 2, Text},
        {"TEXTTONUMBER", 1, 1, TextToNumber},
        {"TONUMBER", 1, 1, ToNumber},
        {"ISTEXT", 1, 1, IsText},
        {"ISNUMBER", 1, 1, IsNumber},
        {"ISTIME", 1, 1, IsTime},
        {"NEWLINE", 0, 0, NewLine},
        {"CHAR", 1, 1, Char},
        {"NAME", 2, 2, Name, false, false, 0, kNameKeywords},
        {"NOW", 0, 0, Now},
        {"TODAY", 0, 0, Today},
        {"YESTERDAY", 0, 0, Yesterday},
        {"TOMORROW", 0, 0, Tomorrow},
        {"DATE", 1, 6, Date},
        {"YEAR", 1, 1, Year},
        {"MONTH", 1, 1, Month},
        {"DAY", 1, 1, Day},
        {"HOUR", 1, 1, Hour},
        {"MINUTE", 1, 1, Minute},
        {"SECOND", 1, 1, Second},
        {"WEEKDAY", 1, 1, Weekday},
        {"ADJUST", 7, 8, Adjust, false, false, 7, kAdjustKeywords},
        {"SELECT", 2, -1, Select},
        {"MIN", 1, -1, Min},
        {"MAX", 1, -1, Max},
        {"ABS", 1, 1, Abs},
        {"ROUND", 1, 2, Round},
        {"SUM", 1, -1, Sum},
        {"GETFIELD", 1, 1, GetField},
        {"SETFIELD", 2, 2, SetField},
        {"DELETEDOCUMENT", 0, 0, DeleteDocument},
        {"ERROR", 0, 0, Error},
        {"ISERROR", 1, 1, IsError, false, true},
        {"DOMAIN", 0, 0, Domain},
        {"CREATED", 0, 0, Created},
        {"MODIFIED", 0, 0, Modified},
        {"ATTACHMENTS", 0, 0, Attachments},
        {"ISRESPONSEDOC", 0, 0, IsResponseDoc},
        {"USERNAME", 0, 1, UserName},
        {"USERNAMESLIST", 0, 0, UserNamesList},
        {"ENVIRONMENT", 1, 2, fn::Environment},
        {"SETENVIRONMENT", 2, 2, SetEnvironment},
        {"DBLOOKUP", 5, 6, DbLookup, false, false, 5, kLookupKeywords, false, true},
        {"DBCOLUMN", 4, 4, DbColumn},
    };
    return t;
}

}  // namespace

const std::vector<FunctionSpec>& AllFunctions() {
    static const std::vector<FunctionSpec> table = BuildTable();
    return table;
}

const FunctionSpec* FindFunction(std::string_view name) {
    if (name.size() > 32) {
        return nullptr;
    }
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    for (const auto& spec : AllFunctions()) {
        if (upper == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

}  // namespace notes::formula
