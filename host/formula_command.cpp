// `zodo formula [--mail FILE.eml] [--domain DOMAIN] FORMULA`: compiles and
// evaluates a formula and prints its result with its type
// ("text list: \"a\" : \"b\"", "number: 1"), or the compile or evaluation
// error with its place on standard error; exits 1 on an error, 2 when the mail can't be read.
//
// Without --mail the formula runs against an empty document. With --mail
// it runs against the message stored as the server stores mail (its items
// From, SendTo, Subject, PostedDate ... and its MIME body), in a scratch
// note of the data directory.
#include <filesystem>
#include <iostream>
#include <string>

#include "codec/lmbcs.h"
#include "host/command_registry.h"
#include "host/scratch_mail.h"
#include "notes/core/runtime.h"
#include "notes/formula/formula.h"
#include "notes/formula/note_field_source.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "platform/status.h"

namespace zodo::host {
namespace {

namespace nf = notes::formula;

void AddFormulaCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("formula", "compile and evaluate a formula, print its result");
    static std::string formula_text;
    static std::string mail_path;
    static std::string domain;
    cmd->add_option("formula", formula_text, "the formula")->required();
    cmd->add_option("--mail", mail_path,
                    "evaluate against this message (.eml), stored as a mail note");
    cmd->add_option("--domain", domain,
                    "the server's domain, for @Domain (default: notes.ini Domain)");
    cmd->callback([&context] {
        ScratchMail mail;
        // A formula that names no mail runs without a data directory, but
        // uses the server's (notes.ini Domain and ServerName, its
        // databases) when there is one, as a rule or filter would.
        std::error_code missing;
        if (!mail_path.empty() || std::filesystem::is_directory(context.data_dir, missing)) {
            notes::server::SetConsoleEcho(stderr);
            context.OpenDataDirectory();
        }
        if (!mail_path.empty()) {
            std::string error;
            if (!mail.Load(mail_path, error)) {
                std::cerr << "zodo formula: " << error << '\n';
                context.exit_code = 2;
                return;
            }
        }
        nf::NoteFieldSource doc(mail.note());
        nf::CompileError compile_error;
        auto formula = nf::Formula::Compile(formula_text, &compile_error);
        if (!formula) {
            std::cerr << "zodo formula: compile error at line " << compile_error.where.line
                      << ", column " << compile_error.where.column << " (offset "
                      << compile_error.where.offset << "): " << compile_error.message << '\n';
            context.exit_code = 1;
            return;
        }
        nf::Environment env;
        env.domain = domain;
        char server_domain[notes::MAXUSERNAME] = {};
        if (domain.empty() &&
            notes::GetServerDomain(server_domain, sizeof server_domain) == notes::NOERROR) {
            env.domain = codec::LmbcsToUtf8(server_domain);
        }
        // As on the server: the server is who runs the formula (@UserName).
        char server[notes::MAXUSERNAME] = {};
        if (notes::GetServerName(server, sizeof server) == notes::NOERROR) {
            env.user_name = codec::LmbcsToUtf8(server);
        }
        const nf::Outcome outcome = formula->Evaluate(doc, env);
        if (outcome.fault) {
            std::cerr << "zodo formula: evaluation error at line " << outcome.where.line
                      << ", column " << outcome.where.column << " (offset " << outcome.where.offset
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

const bool formula_registered = RegisterCommand(AddFormulaCommand);

}  // namespace
}  // namespace zodo::host
