// zodo: plays the mail server for the add-in and offers the administrator's
// tools. See README.md for the commands.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "entry/exports.h"
#include "host/command_registry.h"
#include "notes/core/runtime.h"

namespace zodo::host {

namespace {
std::vector<CommandAdder>& Commands() {
    static std::vector<CommandAdder> commands;
    return commands;
}
}  // namespace

bool RegisterCommand(CommandAdder adder) {
    Commands().push_back(std::move(adder));
    return true;
}

void Context::OpenDataDirectory() {
    std::error_code error;
    if (!std::filesystem::is_directory(data_dir, error)) {
        if (std::filesystem::exists(data_dir, error)) {
            std::cerr << "zodo: the data directory " << data_dir << " is not a directory\n";
        } else {
            std::cerr << "zodo: no data directory " << data_dir
                      << "\nzodo: make a new server with \"zodo init " << data_dir
                      << "\", or one with the bundled sample with \"zodo init --sample " << data_dir
                      << "\"\n";
        }
        throw CLI::RuntimeError(kNoDataDirectory);
    }
    notes::server::SetDataDirectory(data_dir);
}

}  // namespace zodo::host

int main(int argc, char** argv) {
    using namespace zodo::host;
    CLI::App app{"zodo: mail-signature engine for the mail server"};
    app.require_subcommand(1);
    // Options a sub-command does not know are the program's: "--data DIR"
    // may stand before or after the sub-command.
    app.fallthrough();
    // Asked only when --version is given: the mail services must not call
    // into the engine this program links (see host/README.md).
    app.set_version_flag("--version", [] {
        char version[64] = {};
        GetVersionString(version, sizeof version);
        return std::string("zodo ") + version;
    });
    Context context;
    const char* env_data = std::getenv("ZODO_DATA");
    context.data_dir = env_data != nullptr && *env_data != '\0' ? env_data : "data";
    app.add_option("--data", context.data_dir,
                   "the server's data directory (default $ZODO_DATA, else ./data)");
    for (auto& add : Commands()) {
        add(app, context);
    }
    app.add_subcommand("help", "print this help")->callback([&app] {
        // The program's help, not the help of "help" itself.
        std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                    CLI::AppFormatMode::Normal);
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return context.exit_code;
}
