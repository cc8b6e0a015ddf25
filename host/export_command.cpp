// `zodo export NAME [ARGS...]`: calls one of the add-in's exports as the
// server's command program does, in a process that has not registered
// hooks (each export builds and drops its own state around the call).
//   LoadIniDetails | RefreshCacheNODB 0|1 | RefreshCache 0|1 | IsLoaded |
//   GetVersionString | DisableUserSignature GROUP | iNotesHTMLPlain GROUP |
//   ExportSignaturesToFileSystem GROUP | GenerateLocalSignatures COMMAND |
//   BuildUserView TEXT
#include <iostream>

#include "entry/exports.h"
#include "host/command_registry.h"
#include "notes/server/task.h"

namespace zodo::host {
namespace {

int Run(const std::string& name, const std::string& arg) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(arg.size(), 0xFFFF));
    const auto flag = static_cast<std::uint8_t>(arg == "1" ? 1 : 0);
    if (name == "LoadIniDetails") {
        LoadIniDetails();
    } else if (name == "RefreshCacheNODB") {
        RefreshCacheNODB(flag);
    } else if (name == "RefreshCache") {
        RefreshCache(flag);
    } else if (name == "IsLoaded") {
        std::cout << (IsLoaded() ? "true" : "false") << '\n';
    } else if (name == "GetVersionString") {
        char text[64];
        GetVersionString(text, sizeof text);
        std::cout << text << '\n';
    } else if (name == "DisableUserSignature") {
        DisableUserSignature(arg.c_str(), length);
    } else if (name == "iNotesHTMLPlain") {
        iNotesHTMLPlain(arg.c_str(), length);
    } else if (name == "ExportSignaturesToFileSystem") {
        ExportSignaturesToFileSystem(arg.c_str(), length, 0);
    } else if (name == "GenerateLocalSignatures") {
        std::cout << static_cast<int>(GenerateLocalSignatures(arg.c_str(), length)) << '\n';
    } else if (name == "BuildUserView") {
        BuildUserView(arg.c_str(), length);
    } else {
        std::cerr << "zodo export: unknown export " << name << '\n';
        return 2;
    }
    return 0;
}

void AddExportCommand(CLI::App& app, Context& context) {
    static std::string name;
    static std::vector<std::string> args;
    CLI::App* cmd = app.add_subcommand("export", "call one of the add-in's exports");
    cmd->add_option("name", name, "the export")->required();
    cmd->add_option("args", args, "its argument");
    cmd->callback([&context] {
        context.OpenDataDirectory();
        // The command program's own process: it takes part in any task list.
        notes::server::SetTaskStrings("zodo", "");
        std::string arg;
        for (const auto& a : args) {
            arg += arg.empty() ? a : " " + a;
        }
        context.exit_code = Run(name, arg);
    });
}

const bool export_registered = RegisterCommand(AddExportCommand);

}  // namespace
}  // namespace zodo::host
