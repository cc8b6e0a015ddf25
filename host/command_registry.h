// Registry of the host's sub-commands.
//
// A command file defines a function that adds its sub-command to the CLI11
// application, and registers it at start-up:
//
//   static const bool registered = zodo::host::RegisterCommand(AddEncodeCommand);
//
// The function receives the application and the shared options (data
// directory); the sub-command's callback does the work and sets the exit
// code through `Context::exit_code`.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace zodo::host {

// Exit code of a command run on a data directory that does not exist.
constexpr int kNoDataDirectory = 2;

struct Context {
    std::string data_dir;  // --data, else $ZODO_DATA, else ./data
    int exit_code = 0;
    // Points the platform at the data directory. Commands that touch
    // databases call it first. A directory that does not exist is not
    // made: the command stops with a message saying how to make one
    // (`zodo init`) and the exit code kNoDataDirectory, by throwing
    // CLI::RuntimeError (a CLI::ParseError), which main() turns into that
    // exit code.
    void OpenDataDirectory();
};

using CommandAdder = std::function<void(CLI::App& app, Context& context)>;

bool RegisterCommand(CommandAdder adder);

}  // namespace zodo::host
