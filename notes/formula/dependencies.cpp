// What a formula's value may depend on besides its text, read from the
// compiled tree (Formula::Dependencies, platform/formula.h).
//
// A name is a temporary variable only where the formula assigns it before
// anything else could read it; every other name may be a field. Assigning
// it anywhere is not enough: "x" read before "x := ..." reads the field,
// and a branch that skips the assignment still reads it. So a name counts
// as a field unless the formula assigned it in an earlier statement.
#include <set>
#include <string>
#include <string_view>

#include "notes/formula/formula.h"
#include "notes/formula/functions.h"
#include "platform/formula.h"

namespace notes::formula {

namespace {

std::uint16_t FunctionReads(std::string_view name) {
    static constexpr std::string_view kNote[] = {"GETFIELD",      "SETFIELD",    "DELETEDOCUMENT",
                                                 "CREATED",       "MODIFIED",    "ATTACHMENTS",
                                                 "ISRESPONSEDOC", "ISAVAILABLE", "ISUNAVAILABLE"};
    static constexpr std::string_view kClock[] = {"NOW", "TODAY", "YESTERDAY", "TOMORROW"};
    static constexpr std::string_view kEnvironment[] = {"ENVIRONMENT", "SETENVIRONMENT"};
    static constexpr std::string_view kDatabases[] = {"DBLOOKUP", "DBCOLUMN", "USERNAMESLIST"};
    for (std::string_view n : kNote) {
        if (n == name) {
            return FORMULA_READS_NOTE;
        }
    }
    for (std::string_view n : kClock) {
        if (n == name) {
            return FORMULA_READS_CLOCK;
        }
    }
    for (std::string_view n : kEnvironment) {
        if (n == name) {
            return FORMULA_READS_ENVIRONMENT;
        }
    }
    for (std::string_view n : kDatabases) {
        if (n == name) {
            return FORMULA_READS_DATABASES;
        }
    }
    return 0;
}

// `assigned`: the variables earlier statements assigned for certain.
std::uint16_t Walk(const Node& node, const std::set<std::string>& assigned) {
    std::uint16_t reads = 0;
    switch (node.kind) {
        case Node::Kind::Reference:
            if (assigned.count(node.key) == 0) {
                reads |= FORMULA_READS_NOTE;
            }
            break;
        case Node::Kind::Call:
            if (node.function != nullptr) {
                reads |= FunctionReads(node.function->name);
            }
            break;
        case Node::Kind::FieldAssign:
        case Node::Kind::DefaultAssign:
        case Node::Kind::Select:
            reads |= FORMULA_READS_NOTE;
            break;
        case Node::Kind::EnvironmentAssign:
            reads |= FORMULA_READS_ENVIRONMENT;
            break;
        default:
            break;
    }
    for (const auto& child : node.children) {
        if (child) {
            reads |= Walk(*child, assigned);
        }
    }
    return reads;
}

}  // namespace

std::uint16_t Formula::Dependencies() const {
    std::uint16_t reads = 0;
    std::set<std::string> assigned;
    for (const auto& statement : program_.statements) {
        if (!statement) {
            continue;
        }
        reads |= Walk(*statement, assigned);
        // Only a top-level assignment is sure to have run for the next
        // statements; one inside @If or a loop may not have.
        if (statement->kind == Node::Kind::Assign) {
            assigned.insert(statement->key);
        }
    }
    return reads;
}

}  // namespace notes::formula
