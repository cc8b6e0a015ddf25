// `zodo init [--sample] [DIR]`: makes a new data directory (DIR, else the
// --data directory): notes.ini, names.nsf and zodo.nsf with their views and
// no documents, mail.box and the marker key; --sample adds the bundled
// sample's people, configurations and settings. A directory that holds
// anything is refused and left as it is. `zodo init --marker-key [DIR]`
// adds a marker key to an existing data directory that has none (a key
// there is never replaced). Exit codes: 0 made (or the key was there), 1
// refused or failed (message on standard error).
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
    CLI::Option* sample_flag =
        cmd->add_flag("--sample", sample, "add the bundled sample (examples/)");
    static bool marker_key = false;
    cmd->add_flag("--marker-key", marker_key,
                  "add the processed marker's key to an existing data directory that has none")
        ->excludes(sample_flag);
    cmd->callback([&context] {
        const std::string target = dir.empty() ? context.data_dir : dir;
        std::string error;
        const bool done = marker_key ? AddMarkerKey(target, std::cerr, &error)
                                     : InitDataDirectory(target, sample, std::cerr, &error);
        if (!done) {
            std::cerr << "zodo init: " << error << '\n';
            context.exit_code = 1;
        }
    });
}

const bool init_registered = RegisterCommand(AddInitCommand);

}  // namespace
}  // namespace zodo::host
