// `zodo expand`: preview what a signature template becomes for a given
// mail, with the configuration database and the directory of the data
// directory, before an administrator saves it.
//
//   zodo expand --format html --mail examples/mail/plain.eml --file examples/signature.html
//   zodo expand --format plain --trace '(!field name=Subject !)'
//
// The mail is imported into a note of the scratch database "preview.tmp"
// (replaced on every run) and never stored; without --mail the template
// runs against an empty document. The result goes to standard output
// exactly as the engine produced it; each tag that failed or found nothing
// is reported on standard error ("zodo expand: TAG: PARAMETER: REASON") and
// makes the exit status 1. The trace and the add-in's console lines go to
// standard error too. Pictures of "!image" tags in html stay as their
// placeholders "<<image%d>>"; each is described on standard error
// ("picture N: png, 1234 bytes, 120x40").
//
// --format richtext takes a rich-text signature (the JSON description of
// docs/database-json.md, or plain text as one run) and prints its records
// as the engine writes them into a mail, in that JSON form, pictures
// included.
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/cached_lookups.h"
#include "base/task_state.h"
#include "host/command_registry.h"
#include "host/scratch_mail.h"
#include "host/text_output.h"
#include "notes/core/runtime.h"
#include "notes/richtext/description.h"
#include "notes/richtext/document.h"
#include "platform/nsf_item.h"
#include "richtext/signature_records.h"
#include "template/image_collection.h"
#include "template/image_types.h"
#include "template/ldap_lookup.h"
#include "template/parser.h"
#include "template/tags.h"
#include "template/trace.h"

namespace zodo::host {
namespace {

struct ExpandOptions {
    std::string format = "html";
    std::string mail;
    std::string file;
    std::string text;
    bool trace = false;
    bool no_cache = false;
};

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    out = content.str();
    return true;
}

// A rich-text signature: the template is the JSON description of its
// paragraphs (docs/database-json.md), or plain text taken as one text run.
// It is written as records the way the engine streams it into a mail
// (richtext/signature_records.h) and shown as JSON again: each value is
// text in a text run, each picture a picture run.
int ExpandRichText(const std::string& template_text, const std::string& file,
                   const ScratchMail& mail, CachedLookups* cache, LDAPLookup* ldap) {
    notes::richtext::Document document;
    const auto json = nlohmann::ordered_json::parse(template_text, nullptr, false);
    if (!json.is_discarded() && json.is_array()) {
        std::string error;
        const std::filesystem::path base = file.empty()
                                               ? std::filesystem::current_path()
                                               : std::filesystem::absolute(file).parent_path();
        if (!notes::richtext::ReadDescription(json, base, &document, &error)) {
            std::cerr << "zodo expand: " << error << '\n';
            return 2;
        }
    } else {
        notes::richtext::Run run;
        run.text = template_text;
        while (!run.text.empty() && run.text.back() == '\n') {
            run.text.pop_back();
        }
        document.paragraphs.push_back({{run}});
    }
    // The signature stands in a field of the scratch note, as it would in a
    // configuration document.
    static const char kField[] = "$ZodoPreviewSignature";
    for (const auto& value :
         notes::richtext::SplitIntoItems(notes::richtext::BuildRecords(document))) {
        notes::NSFItemAppend(mail.note(), 0, kField, 0, notes::TYPE_COMPOSITE, value.data() + 2,
                             static_cast<notes::DWORD>(value.size() - 2));
    }
    std::vector<notes::BYTE> records;
    std::string reason;
    const bool written =
        WriteSignatureRecords(mail.note(), kField, mail.note(), cache, ldap, records, reason);
    notes::NSFItemDelete(mail.note(), kField, 0);
    if (!written) {
        std::cerr << "zodo expand: " << reason << '\n';
        return 1;
    }
    notes::richtext::Document expanded;
    notes::richtext::ParseRecords(records.data(), records.size(), &expanded);
    std::size_t picture = 0;
    for (const auto& paragraph : expanded.paragraphs) {
        for (const auto& run : paragraph.runs) {
            if (run.kind == notes::richtext::Run::Kind::Image) {
                std::cerr << "picture " << ++picture << ": "
                          << ImageSubtype(static_cast<notes::WORD>(run.image_type)) << ", "
                          << run.data.size() << " bytes, " << run.width << 'x' << run.height
                          << '\n';
            }
        }
    }
    std::cout << notes::richtext::WriteDescription(expanded).dump(2) << '\n';
    return 0;
}

int RunExpand(const ExpandOptions& options, Context& context) {
    static const std::map<std::string, OutputFormat> kFormats = {{"richtext", kOutputRichText},
                                                                 {"html", kOutputHtml},
                                                                 {"plain", kOutputPlainText},
                                                                 {"value", kOutputValue}};
    const auto format = kFormats.find(options.format);
    if (format == kFormats.end()) {
        std::cerr << "zodo expand: unknown format \"" << options.format
                  << "\" (richtext, html, plain or value)\n";
        return 2;
    }
    std::string template_text = options.text;
    if (!options.file.empty() && !ReadFile(options.file, template_text)) {
        std::cerr << "zodo expand: cannot read " << options.file << '\n';
        return 2;
    }
    notes::server::SetConsoleEcho(stderr);
    context.OpenDataDirectory();
    SetNotInitialised(false);  // the add-in's messages go to the console

    ScratchMail mail;
    std::string error;
    if (!mail.Load(options.mail, error)) {
        std::cerr << "zodo expand: " << error << '\n';
        return 2;
    }

    if (options.trace) {
        SetTagObserver([](const TagTrace& t) {
            std::cerr << "trace: " << Utf8(t.tag) << "\n       "
                      << (t.from_cache            ? "(cached)"
                          : t.command == kCmdNone ? "user-defined command"
                                                  : CommandWord(t.command))
                      << " -> \"" << Utf8(t.result) << "\"\n";
        });
    }
    int failures = 0;
    SetFailureObserver([&failures](const TagFailure& f) {
        ++failures;
        std::cerr << "zodo expand: " << Utf8(f.tag) << ": "
                  << (f.parameter.empty() ? std::string_view("tag") : f.parameter) << ": "
                  << f.reason << '\n';
    });
    // The message's lookup context, as the mail pipeline makes it: the
    // result cache and the LDAP connections it refers to, closed at the end.
    LDAPLookup ldap;
    CachedLookups cache;
    cache.ldap = &ldap;
    if (format->second == kOutputRichText) {
        const int status = ExpandRichText(template_text, options.file, mail, &cache, &ldap);
        SetTagObserver({});
        SetFailureObserver({});
        return status != 0 ? status : (failures > 0 ? 1 : 0);
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(template_text);
    // The formats that carry pictures collect them, as the mail path does.
    BinaryData images;
    const bool pictures = format->second == kOutputHtml || format->second == kOutputRichText;
    FINDCOMMAND(options.no_cache ? nullptr : &cache, mail.note(), text, format->second,
                pictures ? &images : nullptr, &ldap);
    for (notes::WORD n = 1; n <= images.GetCount(); ++n) {
        notes::WORD width = 0, height = 0;
        std::cerr << "picture " << n << ": " << ImageSubtype(images.GetType(n)) << ", "
                  << images.GetSize(n) << " bytes";
        if (GetImageSize(images.GetData(n), images.GetSize(n), images.GetType(n), width, height)) {
            std::cerr << ", " << width << 'x' << height;
        }
        std::cerr << '\n';
    }
    SetTagObserver({});
    SetFailureObserver({});
    std::cout << Utf8(text);
    if (!template_text.empty() && template_text.back() != '\n') {
        std::cout << '\n';
    }
    return failures > 0 ? 1 : 0;
}

void AddExpandCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ExpandOptions>();
    auto* cmd = app.add_subcommand(
        "expand", "expand a signature template against a mail, as the engine would");
    cmd->add_option("--format", options->format, "richtext, html, plain or value")
        ->capture_default_str();
    cmd->add_option("--mail", options->mail, "the mail (RFC 822 file) the template reads");
    cmd->add_option("-f,--file", options->file, "read the template from this file");
    cmd->add_flag("--trace", options->trace,
                  "show each tag in the order it is expanded (innermost and rightmost first), "
                  "its command and its result");
    cmd->add_flag("--no-cache", options->no_cache, "run every tag, even repeated ones");
    cmd->add_option("TEMPLATE", options->text, "the template text (unless --file is given)");
    cmd->callback([options, &context] {
        if (options->text.empty() == options->file.empty()) {
            std::cerr
                << "zodo expand: give the template as TEMPLATE or with --file (one of them)\n";
            context.exit_code = 2;
            return;
        }
        context.exit_code = RunExpand(*options, context);
    });
}

const bool expand_registered = RegisterCommand(AddExpandCommand);

}  // namespace
}  // namespace zodo::host
