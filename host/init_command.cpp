// `zodo init [--sample] [DIR]`: makes a new data directory (DIR, else the
// --data directory): notes.ini, names.nsf and zodo.nsf with their views and
// no documents, and mail.box; --sample adds the bundled sample's people,
// configurations and settings. A directory that holds anything is refused
// and left as it is. Exit codes: 0 made, 1 refused or failed (message on
// standard error).
#include <iostream>

#include "host/command_registry.h"
#include "host/data_directory.h"

namespace zodo::host {
namespace {

void AddInitCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand(
        "init", "make a new data directory: an empty server, or with --sample the sample");
    static std::string dir;
    static bool sample = false;
    cmd->add_option("DIR", dir, "the new data directory (default: the --data directory)");
    cmd->add_flag("--sample", sample, "add the bundled sample (examples/)");
    cmd->callback([&context] {
        const std::string target = dir.empty() ? context.data_dir : dir;
        std::string error;
        if (!InitDataDirectory(target, sample, std::cerr, &error)) {
            std::cerr << "zodo init: " << error << '\n';
            context.exit_code = 1;
        }
    });
}

const bool init_registered = RegisterCommand(AddInitCommand);

}  // namespace
}  // namespace zodo::host
