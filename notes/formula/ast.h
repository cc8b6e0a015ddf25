// The compiled form of a formula: a tree of nodes, built once by the
// parser and never changed afterwards, so that any number of evaluations
// may walk it at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notes/formula/value.h"

namespace notes::formula {

struct FunctionSpec;

// Where a node's text begins in the formula: 0-based character offset,
// 1-based line and column (characters, after translation to Unicode).
struct SourcePos {
    std::uint32_t offset = 0;
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

enum class Op {
    Add,
    Sub,
    Mul,
    Div,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    And,
    Or,
    Neg,
    Plus,
    Not,
};

struct Node {
    enum class Kind {
        Constant,           // a literal: value
        Keyword,            // [CN] and the like: name (upper case, with brackets)
        Reference,          // a temporary variable or a field: name (as written)
        Unary,              // op, children[0]
        Binary,             // op, permuted, children[0], children[1]
        List,               // children joined with ':'
        Call,               // function, children = arguments
        Assign,             // name := children[0] (temporary variable)
        FieldAssign,        // FIELD name := children[0]
        DefaultAssign,      // DEFAULT name := children[0]
        EnvironmentAssign,  // ENVIRONMENT name := children[0] (notes.ini $name)
        Select,             // SELECT children[0]
    };

    Kind kind = Kind::Constant;
    SourcePos pos;
    Value value;
    std::string name;
    std::string key;  // upper-cased name, for variables
    Op op = Op::Add;
    bool permuted = false;
    const FunctionSpec* function = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    int height = 1;  // longest path to a leaf
};

struct Program {
    std::vector<std::unique_ptr<Node>> statements;
};

}  // namespace notes::formula
