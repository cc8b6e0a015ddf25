// `zodo db import FILE.json`, `zodo db export DB`, `zodo db views DB`: the
// JSON form of a database (docs/database-json.md).
//
// import  reads FILE.json, which names its database (created when missing),
//         and writes it in one transaction; attachment "file" paths are
//         relative to the JSON file's folder. A bad file is refused with a
//         message naming the place, and nothing is written. Exit 1. Says how
//         many documents it added and how many (same UNID or key) it
//         replaced; with --replace the database's documents become exactly
//         the file's, and its views and profiles too when the file has a
//         "views" or "profiles" section (a file of documents alone keeps
//         the database's design).
// export  prints the database's JSON form on standard output; --readable
//         describes every rich-text item (a signed mail's body too) for
//         people to read, at the cost of an exact import.
// views   prints its views with their keys, selections and entry counts.
// Exit codes: 0 done, 1 refused or failed (message on standard error).
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/command_registry.h"
#include "notes/store/json_database.h"

namespace zodo::host {
namespace {

namespace nj = notes::store::json;

// JSON files larger than this are refused before they are read.
constexpr std::uintmax_t kMaxImportBytes = 1024u * 1024 * 1024;

int Import(const std::string& file, bool replace) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        std::cerr << "zodo db import: can't read \"" << file << "\"\n";
        return 1;
    }
    if (size > kMaxImportBytes) {
        std::cerr << "zodo db import: \"" << file << "\" is larger than 1 GiB\n";
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::cerr << "zodo db import: can't read \"" << file << "\"\n";
        return 1;
    }
    nj::ImportSummary summary;
    std::string error;
    const auto base = std::filesystem::absolute(file).parent_path();
    if (!nj::ImportDatabase(text, base, &summary, &error,
                            replace ? nj::ImportMode::kReplace : nj::ImportMode::kMerge)) {
        std::cerr << "zodo db import: " << file << ": " << error << "\n";
        std::cerr << "zodo db import: nothing was written\n";
        return 1;
    }
    std::cout << "Imported into " << summary.database << (summary.created ? " (created)" : "")
              << ": " << summary.documents << " documents (" << summary.added << " added, "
              << summary.replaced << " replaced), " << summary.views << " views, "
              << summary.profiles << " profiles";
    if (replace) {
        std::cout << "; " << summary.removed << " not in the file removed";
    }
    std::cout << '\n';
    return 0;
}

int Export(const std::string& db, bool views_only, bool readable = false) {
    nj::Json out;
    std::string error;
    const bool ok = views_only ? nj::ListViews(db, &out, &error)
                               : nj::ExportDatabase(db, &out, &error, readable);
    if (!ok) {
        std::cerr << "zodo db " << (views_only ? "views" : "export") << ": " << error << "\n";
        return 1;
    }
    std::cout << out.dump(2) << '\n';
    return 0;
}

void AddDbCommand(CLI::App& app, Context& context) {
    auto* db = app.add_subcommand("db", "import, export and list databases as JSON");
    db->require_subcommand(1);
    auto* import_cmd = db->add_subcommand("import", "write a JSON file into the database it names");
    static std::string import_file_storage;
    auto* import_file = &import_file_storage;
    import_cmd->add_option("FILE", *import_file, "the JSON file")->required();
    static bool import_replace_storage = false;
    auto* import_replace = &import_replace_storage;
    import_cmd->add_flag("--replace", *import_replace,
                         "make the database's documents exactly the file's (the others are "
                         "deleted); its views and profiles too when the file has a \"views\" or "
                         "\"profiles\" section");
    import_cmd->callback([&context, import_file, import_replace] {
        context.OpenDataDirectory();
        context.exit_code = Import(*import_file, *import_replace);
    });
    auto* export_cmd = db->add_subcommand("export", "print a database as JSON");
    static bool export_readable_storage = false;
    export_cmd->add_flag("--readable", export_readable_storage,
                         "describe all rich text as paragraphs, for reading (not for importing "
                         "again)");
    static std::string export_db_storage;
    auto* export_db = &export_db_storage;
    export_cmd->add_option("DB", *export_db, "the database, relative to the data directory")
        ->required();
    export_cmd->callback([&context, export_db] {
        context.OpenDataDirectory();
        context.exit_code = Export(*export_db, false, export_readable_storage);
    });
    auto* views = db->add_subcommand("views", "list a database's views and their keys");
    static std::string views_db_storage;
    auto* views_db = &views_db_storage;
    views->add_option("DB", *views_db, "the database, relative to the data directory")->required();
    views->callback([&context, views_db] {
        context.OpenDataDirectory();
        context.exit_code = Export(*views_db, true);
    });
}

const bool db_registered = RegisterCommand(AddDbCommand);

}  // namespace
}  // namespace zodo::host
