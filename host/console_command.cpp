// `zodo console "COMMAND"`: sends one console command to the running
// server of the data directory (see host/console_commands.h) and prints its
// answer. Exit status 1 when no server answers.
#include <iostream>

#include "host/command_registry.h"
#include "host/console_socket.h"

namespace zodo::host {
namespace {

void AddConsoleCommand(CLI::App& app, Context& context) {
    static std::vector<std::string> words;
    CLI::App* cmd = app.add_subcommand("console", "send a command to the running server");
    cmd->add_option("command", words, "the command, e.g. \"show stat LMS\"")->required();
    cmd->callback([&context] {
        std::string command;
        for (const auto& w : words) {
            command += command.empty() ? w : " " + w;
        }
        std::string answer, error;
        if (!SendConsoleCommand(context.data_dir, command, &answer, &error)) {
            std::cerr << "zodo console: " << error << '\n';
            context.exit_code = 1;
            return;
        }
        std::cout << answer;
        context.exit_code = 0;
    });
}

const bool console_registered = RegisterCommand(AddConsoleCommand);

}  // namespace
}  // namespace zodo::host
