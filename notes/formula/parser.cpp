#include "notes/formula/parser.h"

#include <algorithm>

#include "notes/formula/functions.h"
#include "notes/formula/lexer.h"
#include "notes/formula/limits.h"
#include "notes/formula/time_value.h"
#include "platform/status.h"

namespace notes::formula {

namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

using NodePtr = std::unique_ptr<Node>;
using K = Token::Kind;

class Parser {
  public:
    explicit Parser(std::string_view src) : lexer_(src) { tok_ = lexer_.Next(); }

    bool ParseProgram(Program& program) {
        while (ok_ && tok_.kind != K::End) {
            if (tok_.kind == K::Semi) {
                Take();
                continue;
            }
            NodePtr statement = Statement();
            if (!ok_) {
                break;
            }
            if (statement) {
                program.statements.push_back(std::move(statement));
            }
            if (tok_.kind == K::Semi) {
                Take();
            } else if (tok_.kind != K::End) {
                Fail(ERR_FORMULA_SYNTAX, "expected ';' between statements", tok_);
            }
        }
        if (ok_ && program.statements.empty()) {
            Fail(ERR_FORMULA_SYNTAX, "the formula has no statement", tok_);
        }
        return ok_;
    }

    CompileError error;

  private:
    void Take() { tok_ = lexer_.Next(); }

    void Fail(STATUS code, std::string message, const Token& at) {
        if (!ok_) {
            return;
        }
        ok_ = false;
        error.code = code;
        error.message = std::move(message);
        error.where = at.pos;
        error.length = at.length;
        if (at.kind == K::Bad) {
            error.code = ERR_FORMULA_SYNTAX;
            error.message = at.text;
        }
    }
    void FailAt(STATUS code, std::string message, const SourcePos& pos) {
        Token t;
        t.pos = pos;
        t.length = 1;
        Fail(code, std::move(message), t);
    }

    NodePtr NewNode(Node::Kind kind, const SourcePos& pos) {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->pos = pos;
        return n;
    }

    // Sets the node's height from its children and refuses trees too deep
    // to walk safely.
    NodePtr Seal(NodePtr n) {
        if (!ok_ || !n) {
            return n;
        }
        int h = 0;
        // Keywords are arguments of the functions that know them, never
        // operands; several may be joined with ':' ([FAILSILENT]:[PARTIALMATCH]).
        const bool keyword_list = IsKeywords(*n);
        for (const auto& c : n->children) {
            h = std::max(h, c->height);
            if (IsKeywords(*c) && n->kind != Node::Kind::Call && !keyword_list) {
                FailAt(ERR_FORMULA_SYNTAX, "no keyword is allowed here: " + KeywordText(*c),
                       c->pos);
                return n;
            }
        }
        n->height = h + 1;
        if (n->height > kMaxDepth) {
            FailAt(ERR_FORMULA_TOO_COMPLEX, "the formula is nested too deeply", n->pos);
        }
        return n;
    }

    // A keyword, or a list made of keywords only.
    static bool IsKeywords(const Node& n) {
        if (n.kind == Node::Kind::Keyword) {
            return true;
        }
        if (n.kind != Node::Kind::List || n.children.empty()) {
            return false;
        }
        for (const auto& c : n.children) {
            if (c->kind != Node::Kind::Keyword) {
                return false;
            }
        }
        return true;
    }
    static std::string KeywordText(const Node& n) {
        if (n.kind == Node::Kind::Keyword) {
            return n.name;
        }
        std::string out;
        for (const auto& c : n.children) {
            out += (out.empty() ? "" : ":") + c->name;
        }
        return out;
    }

    bool IsKeyword(const Token& t, const char* word) const {
        return t.kind == K::Ident && Upper(t.text) == word;
    }

    NodePtr Statement() {
        if (IsKeyword(tok_, "REM")) {
            Take();
            if (tok_.kind != K::String) {
                Fail(ERR_FORMULA_SYNTAX, "REM must be followed by a string", tok_);
                return nullptr;
            }
            Take();
            return nullptr;
        }
        if (IsKeyword(tok_, "SELECT")) {
            const SourcePos pos = tok_.pos;
            Take();
            auto n = NewNode(Node::Kind::Select, pos);
            n->children.push_back(Expression());
            return Seal(std::move(n));
        }
        NodePtr statement = Assignment();
        if (ok_ && IsKeywords(*statement)) {
            FailAt(ERR_FORMULA_SYNTAX, "no keyword is allowed here: " + KeywordText(*statement),
                   statement->pos);
            return nullptr;
        }
        return statement;
    }

    // FIELD x := e, DEFAULT x := e, ENVIRONMENT x := e, x := e or e: a
    // statement, or an argument of @Do, @If and the others (where
    // assignments may stand as well).
    NodePtr Assignment() {
        if (IsKeyword(tok_, "FIELD") || IsKeyword(tok_, "DEFAULT") ||
            IsKeyword(tok_, "ENVIRONMENT")) {
            const Node::Kind kind = IsKeyword(tok_, "FIELD")     ? Node::Kind::FieldAssign
                                    : IsKeyword(tok_, "DEFAULT") ? Node::Kind::DefaultAssign
                                                                 : Node::Kind::EnvironmentAssign;
            const SourcePos pos = tok_.pos;
            Take();
            if (tok_.kind != K::Ident) {
                Fail(ERR_FORMULA_SYNTAX,
                     kind == Node::Kind::EnvironmentAssign ? "expected a variable name"
                                                           : "expected a field name",
                     tok_);
                return nullptr;
            }
            auto n = NewNode(kind, pos);
            n->name = tok_.text;
            n->key = Upper(tok_.text);
            Take();
            if (tok_.kind != K::Assign) {
                Fail(ERR_FORMULA_SYNTAX, "expected ':='", tok_);
                return nullptr;
            }
            Take();
            n->children.push_back(Expression());
            return Seal(std::move(n));
        }
        NodePtr e = Expression();
        if (ok_ && tok_.kind == K::Assign) {
            if (e->kind != Node::Kind::Reference) {
                Fail(ERR_FORMULA_SYNTAX, "only a variable name can stand left of ':='", tok_);
                return nullptr;
            }
            Take();
            auto n = NewNode(Node::Kind::Assign, e->pos);
            n->name = e->name;
            n->key = e->key;
            n->children.push_back(Expression());
            return Seal(std::move(n));
        }
        return e;
    }

    // Recursion guard: the parser's own stack, separate from the tree's
    // height (a long ':' list is flat but a long "((((" is not).
    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxDepth) {
                p.Fail(ERR_FORMULA_TOO_COMPLEX, "the formula is nested too deeply", p.tok_);
            }
        }
        ~Depth() { --p.depth_; }
    };

    NodePtr Expression() {
        Depth guard(*this);
        if (!ok_) {
            return nullptr;
        }
        return Logical();
    }

    NodePtr Binary(Op op, bool permuted, NodePtr left, NodePtr right, const SourcePos& pos) {
        auto n = NewNode(Node::Kind::Binary, pos);
        n->op = op;
        n->permuted = permuted;
        n->children.push_back(std::move(left));
        n->children.push_back(std::move(right));
        return Seal(std::move(n));
    }

    NodePtr Logical() {
        NodePtr left = Negation();
        while (ok_ && (tok_.kind == K::And || tok_.kind == K::Or)) {
            const Op op = tok_.kind == K::And ? Op::And : Op::Or;
            const SourcePos pos = tok_.pos;
            Take();
            NodePtr right = Negation();
            if (!ok_) {
                return nullptr;
            }
            left = Binary(op, false, std::move(left), std::move(right), pos);
        }
        return left;
    }

    NodePtr Negation() {
        if (tok_.kind == K::Not) {
            Depth guard(*this);
            const SourcePos pos = tok_.pos;
            Take();
            NodePtr operand = Negation();
            if (!ok_) {
                return nullptr;
            }
            auto n = NewNode(Node::Kind::Unary, pos);
            n->op = Op::Not;
            n->children.push_back(std::move(operand));
            return Seal(std::move(n));
        }
        return Comparison();
    }

    NodePtr Comparison() {
        NodePtr left = Additive();
        while (ok_) {
            Op op;
            switch (tok_.kind) {
                case K::Eq:
                    op = Op::Eq;
                    break;
                case K::Ne:
                    op = Op::Ne;
                    break;
                case K::Lt:
                    op = Op::Lt;
                    break;
                case K::Gt:
                    op = Op::Gt;
                    break;
                case K::Le:
                    op = Op::Le;
                    break;
                case K::Ge:
                    op = Op::Ge;
                    break;
                default:
                    return left;
            }
            const bool permuted = tok_.permuted;
            const SourcePos pos = tok_.pos;
            Take();
            NodePtr right = Additive();
            if (!ok_) {
                return nullptr;
            }
            left = Binary(op, permuted, std::move(left), std::move(right), pos);
        }
        return left;
    }

    NodePtr Additive() {
        NodePtr left = Multiplicative();
        while (ok_ && (tok_.kind == K::Plus || tok_.kind == K::Minus)) {
            const Op op = tok_.kind == K::Plus ? Op::Add : Op::Sub;
            const SourcePos pos = tok_.pos;
            Take();
            NodePtr right = Multiplicative();
            if (!ok_) {
                return nullptr;
            }
            left = Binary(op, false, std::move(left), std::move(right), pos);
        }
        return left;
    }

    NodePtr Multiplicative() {
        NodePtr left = Unary();
        while (ok_ && (tok_.kind == K::Star || tok_.kind == K::Slash)) {
            const Op op = tok_.kind == K::Star ? Op::Mul : Op::Div;
            const SourcePos pos = tok_.pos;
            Take();
            NodePtr right = Unary();
            if (!ok_) {
                return nullptr;
            }
            left = Binary(op, false, std::move(left), std::move(right), pos);
        }
        return left;
    }

    NodePtr Unary() {
        if (tok_.kind == K::Minus || tok_.kind == K::Plus) {
            Depth guard(*this);
            const Op op = tok_.kind == K::Minus ? Op::Neg : Op::Plus;
            const SourcePos pos = tok_.pos;
            Take();
            NodePtr operand = Unary();
            if (!ok_) {
                return nullptr;
            }
            // A negative number literal is a constant, not an operation.
            if (operand->kind == Node::Kind::Constant && operand->value.IsNumber() &&
                operand->value.size() == 1) {
                if (op == Op::Neg) {
                    operand->value.numbers[0] = -operand->value.numbers[0];
                }
                operand->pos = pos;
                return operand;
            }
            auto n = NewNode(Node::Kind::Unary, pos);
            n->op = op;
            n->children.push_back(std::move(operand));
            return Seal(std::move(n));
        }
        return ListExpr();
    }

    NodePtr ListExpr() {
        NodePtr first = Primary();
        if (!ok_ || tok_.kind != K::Colon) {
            return first;
        }
        auto n = NewNode(Node::Kind::List, first->pos);
        n->children.push_back(std::move(first));
        while (ok_ && tok_.kind == K::Colon) {
            Take();
            NodePtr next = Primary();
            if (!ok_) {
                return nullptr;
            }
            n->children.push_back(std::move(next));
            if (n->children.size() > kMaxListEntries) {
                FailAt(ERR_FORMULA_TOO_COMPLEX, "the list is too long", n->pos);
                return nullptr;
            }
        }
        return Seal(std::move(n));
    }

    NodePtr Primary() {
        Depth guard(*this);
        if (!ok_) {
            return nullptr;
        }
        const Token t = tok_;
        switch (t.kind) {
            case K::Number: {
                Take();
                auto n = NewNode(Node::Kind::Constant, t.pos);
                n->value = Value::Number(t.number);
                return n;
            }
            case K::String: {
                Take();
                if (t.text.size() > kMaxTextBytes) {
                    Fail(ERR_FORMULA_TOO_COMPLEX, "the string is too long", t);
                    return nullptr;
                }
                auto n = NewNode(Node::Kind::Constant, t.pos);
                n->value = Value::Text(t.text);
                return n;
            }
            case K::Bracket: {
                Take();
                const bool word = !t.text.empty() && ((t.text[0] >= 'a' && t.text[0] <= 'z') ||
                                                      (t.text[0] >= 'A' && t.text[0] <= 'Z'));
                if (word) {
                    auto n = NewNode(Node::Kind::Keyword, t.pos);
                    n->name = "[" + Upper(t.text) + "]";
                    return n;
                }
                Ticks ticks = 0;
                if (!ParseTime(t.text, ticks)) {
                    Fail(ERR_FORMULA_SYNTAX, "not a time: [" + t.text + "]", t);
                    return nullptr;
                }
                auto n = NewNode(Node::Kind::Constant, t.pos);
                n->value = Value::Time(ticks);
                return n;
            }
            case K::Ident: {
                Take();
                auto n = NewNode(Node::Kind::Reference, t.pos);
                n->name = t.text;
                n->key = Upper(t.text);
                return n;
            }
            case K::AtName:
                return Function(t);
            case K::LParen: {
                Take();
                NodePtr inner = Expression();
                if (!ok_) {
                    return nullptr;
                }
                if (tok_.kind != K::RParen) {
                    Fail(ERR_FORMULA_SYNTAX, "expected ')'", tok_);
                    return nullptr;
                }
                Take();
                return inner;
            }
            case K::End:
                Fail(ERR_FORMULA_SYNTAX, "the formula ends where a value was expected", t);
                return nullptr;
            default:
                Fail(ERR_FORMULA_SYNTAX, "a value was expected here", t);
                return nullptr;
        }
    }

    NodePtr Function(const Token& t) {
        Take();
        const FunctionSpec* spec = FindFunction(t.text);
        if (spec == nullptr) {
            Fail(ERR_FORMULA_UNKNOWN_FUNCTION, "unknown @-function @" + t.text, t);
            return nullptr;
        }
        auto n = NewNode(Node::Kind::Call, t.pos);
        n->function = spec;
        n->name = "@" + t.text;
        if (tok_.kind == K::LParen) {
            Take();
            if (tok_.kind != K::RParen) {
                while (ok_) {
                    const Token arg_start = tok_;
                    const int index = static_cast<int>(n->children.size());
                    NodePtr arg = Assignment();
                    if (!ok_) {
                        return nullptr;
                    }
                    if (!CheckArgument(*spec, index, *arg, arg_start)) {
                        return nullptr;
                    }
                    n->children.push_back(std::move(arg));
                    if (tok_.kind == K::Semi) {
                        Take();
                        continue;
                    }
                    if (tok_.kind == K::RParen) {
                        break;
                    }
                    Fail(ERR_FORMULA_SYNTAX, "expected ';' or ')' in the arguments of " + n->name,
                         tok_);
                    return nullptr;
                }
            }
            Take();  // ')'
        }
        const int count = static_cast<int>(n->children.size());
        const bool odd_needed = std::string_view(spec->name) == "IF";
        if (count < spec->min_args || (spec->max_args >= 0 && count > spec->max_args) ||
            (odd_needed && count % 2 == 0)) {
            Fail(ERR_FORMULA_ARG_COUNT,
                 "wrong number of arguments for " + n->name + ": " + std::to_string(count), t);
            return nullptr;
        }
        // A function whose keywords start at the first argument (@Name)
        // needs one there.
        if (spec->keyword_from == 0 && (count < 1 || n->children[0]->kind != Node::Kind::Keyword)) {
            Fail(ERR_FORMULA_SYNTAX, n->name + " needs a keyword as its first argument", t);
            return nullptr;
        }
        if (spec->field_name_arg && (count < 1 || n->children[0]->kind != Node::Kind::Reference)) {
            Fail(ERR_FORMULA_SYNTAX, n->name + " needs a field name", t);
            return nullptr;
        }
        return Seal(std::move(n));
    }

    bool CheckArgument(const FunctionSpec& spec, int index, const Node& arg, const Token& at) {
        if (!IsKeywords(arg)) {
            return true;
        }
        if (spec.keyword_from < 0 || index < spec.keyword_from || spec.keywords == nullptr) {
            Fail(ERR_FORMULA_SYNTAX, "no keyword is allowed here: " + KeywordText(arg), at);
            return false;
        }
        if (arg.kind == Node::Kind::List && !spec.keyword_lists) {
            Fail(ERR_FORMULA_SYNTAX,
                 spec.name + std::string(" takes one keyword here, not ") + KeywordText(arg), at);
            return false;
        }
        const std::vector<const Node*> words =
            arg.kind == Node::Kind::Keyword ? std::vector<const Node*>{&arg} : Children(arg);
        for (const Node* word : words) {
            bool known = false;
            for (const char* const* k = spec.keywords; *k != nullptr && !known; ++k) {
                known = word->name == *k;
            }
            if (!known) {
                Fail(ERR_FORMULA_BAD_KEYWORD, "unknown keyword " + word->name, at);
                return false;
            }
        }
        return true;
    }
    static std::vector<const Node*> Children(const Node& n) {
        std::vector<const Node*> out;
        for (const auto& c : n.children) {
            out.push_back(c.get());
        }
        return out;
    }

    Lexer lexer_;
    Token tok_;
    bool ok_ = true;
    int depth_ = 0;
};

}  // namespace

bool Parse(std::string_view utf8, Program& program, CompileError& error) {
    Parser parser(utf8);
    if (parser.ParseProgram(program)) {
        return true;
    }
    error = parser.error;
    program.statements.clear();
    return false;
}

}  // namespace notes::formula
