// `zodo version`: the add-in's version text.
#include <iostream>

#include "entry/exports.h"
#include "host/command_registry.h"

namespace zodo::host {
namespace {

void AddVersionCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("version", "print the add-in's version");
    cmd->callback([&context] {
        // Zero-filled, with its size passed to GetVersionString, so the text printed stays inside
        // the 64 bytes.
        char text[64] = {};
        GetVersionString(text, sizeof text);
        std::cout << text << '\n';
        context.exit_code = 0;
    });
}

// Registration happens during static initialisation; the constant only gives the call a place to
// run.
const bool version_registered = RegisterCommand(AddVersionCommand);

}  // namespace
}  // namespace zodo::host
