// `zodo formula [--mail FILE.eml] [--domain DOMAIN] FORMULA`: compiles and
// evaluates a formula and prints its result with its type
// ("text list: \"a\" : \"b\"", "number: 1"), or the compile or evaluation
// error with its place; exits 1 on an error, 2 when the mail can't be read.
//
// Without --mail the formula runs against an empty document. With --mail
// it runs against a document made from the message's header fields, read
// here in a minimal way: unfolded header lines, the usual header names
// mapped to the mail items (From, SendTo, CopyTo, BlindCopyTo, Subject,
// Principal, $MessageID, PostedDate as text, Recipients from To, Cc and
// Bcc), every other header as a text item of its own name, Form "Memo".
// Address headers become text lists, one address an entry.
//
// BUGS: no MIME import: the body is not read, encoded words (RFC 2047)
// are left encoded, PostedDate is the Date header's text, not a time.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_registry.h"
#include "notes/formula/formula.h"
#include "notes/formula/lmbcs.h"

namespace zodo::host {
namespace {

namespace nf = notes::formula;

constexpr std::size_t kMaxMailBytes = 16u << 20;
constexpr std::size_t kMaxHeaderBytes = 65535;

std::string TrimSpace(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits an address header at the commas that are outside quotes, angle
// brackets and comments.
std::vector<std::string> SplitAddresses(const std::string& value) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    int angle = 0, paren = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            cur += c;
            cur += value[++i];
            continue;
        }
        if (c == '"' && paren == 0)
            quoted = !quoted;
        if (!quoted) {
            if (c == '<')
                ++angle;
            if (c == '>' && angle > 0)
                --angle;
            if (c == '(')
                ++paren;
            if (c == ')' && paren > 0)
                --paren;
            if (c == ',' && angle == 0 && paren == 0) {
                if (!TrimSpace(cur).empty())
                    out.push_back(TrimSpace(cur));
                cur.clear();
                continue;
            }
        }
        cur += c;
    }
    if (!TrimSpace(cur).empty())
        out.push_back(TrimSpace(cur));
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Reads the header block of the message into `doc`. Returns false with a
// message when the file can't be read.
bool LoadMail(const std::string& path, nf::MemoryFieldSource& doc, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string text;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.size() > kMaxMailBytes) {
        text.resize(kMaxMailBytes);
    }
    // Unfold the header block (it ends at the first empty line).
    std::vector<std::pair<std::string, std::string>> headers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
            if (headers.back().second.size() < kMaxHeaderBytes) {
                headers.back().second += " " + TrimSpace(line);
            }
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;  // not a header line
        headers.emplace_back(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
    }
    auto as_lmbcs = [](const std::string& s) {
        return nf::Utf8ToLmbcs(s.size() > kMaxHeaderBytes ? s.substr(0, kMaxHeaderBytes) : s);
    };
    auto as_list = [&](const std::string& value) {
        std::vector<std::string> list;
        for (const auto& a : SplitAddresses(value))
            list.push_back(as_lmbcs(a));
        return list;
    };
    doc.SetText("Form", "Memo");
    std::vector<std::string> recipients;
    for (const auto& [name, value] : headers) {
        const std::string key = Lower(name);
        if (key == "from") {
            doc.SetText("From", as_lmbcs(value));
            doc.SetText("Principal", as_lmbcs(value));
        } else if (key == "sender") {
            doc.SetText("Principal", as_lmbcs(value));
        } else if (key == "to" || key == "cc" || key == "bcc") {
            const auto list = as_list(value);
            doc.SetTextList(key == "to" ? "SendTo" : key == "cc" ? "CopyTo" : "BlindCopyTo", list);
            recipients.insert(recipients.end(), list.begin(), list.end());
        } else if (key == "subject") {
            doc.SetText("Subject", as_lmbcs(value));
        } else if (key == "message-id") {
            doc.SetText("$MessageID", as_lmbcs(value));
        } else if (key == "date") {
            doc.SetText("PostedDate", as_lmbcs(value));
        } else if (name.size() <= 255) {
            doc.SetText(name, as_lmbcs(value));
        }
    }
    if (!recipients.empty()) {
        if (recipients.size() > 0xFFFF)
            recipients.resize(0xFFFF);
        doc.SetTextList("Recipients", recipients);
    }
    return true;
}

void AddFormulaCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("formula", "compile and evaluate a formula, print its result");
    static std::string formula_text;
    static std::string mail_path;
    static std::string domain;
    cmd->add_option("formula", formula_text, "the formula")->required();
    cmd->add_option("--mail", mail_path, "evaluate against this message's header fields (.eml)");
    cmd->add_option("--domain", domain, "the server's domain, for @Domain");
    cmd->callback([&context] {
        nf::MemoryFieldSource doc;
        if (!mail_path.empty()) {
            std::string error;
            if (!LoadMail(mail_path, doc, error)) {
                std::cerr << "zodo formula: " << error << '\n';
                context.exit_code = 2;
                return;
            }
        }
        nf::CompileError compile_error;
        auto formula = nf::Formula::Compile(formula_text, &compile_error);
        if (!formula) {
            std::cout << "compile error at line " << compile_error.where.line << ", column "
                      << compile_error.where.column << " (offset " << compile_error.where.offset
                      << "): " << compile_error.message << '\n';
            context.exit_code = 1;
            return;
        }
        nf::Environment env;
        env.domain = domain;
        const nf::Outcome outcome = formula->Evaluate(doc, env);
        if (outcome.fault) {
            std::cout << "evaluation error at line " << outcome.where.line << ", column "
                      << outcome.where.column << " (offset " << outcome.where.offset
                      << "): " << outcome.message << '\n';
            context.exit_code = 1;
            return;
        }
        std::cout << nf::Describe(outcome.value) << '\n';
        if (!outcome.selected)
            std::cout << "(SELECT: not selected)\n";
        if (outcome.modified)
            std::cout << "(the document was modified)\n";
        if (outcome.should_delete)
            std::cout << "(the document should be deleted)\n";
        context.exit_code = 0;
    });
}

const bool registered = RegisterCommand(AddFormulaCommand);

}  // namespace
}  // namespace zodo::host
