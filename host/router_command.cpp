// `zodo router`: one delivery pass of the router. Every message waiting in
// mail.box is written to <data>/outbound/<noteid>-<unid>.eml and leaves
// mail.box; each delivered file is printed, one per line. A message that
// can't be delivered stays in mail.box and is reported on standard error
// with its note id and reason; the exit status is then 1.
#include <iostream>

#include "host/command_registry.h"
#include "notes/server/router.h"
#include "platform/status.h"

namespace zodo::host {
namespace {

void AddRouterCommand(CLI::App& app, Context& context) {
    CLI::App* cmd =
        app.add_subcommand("router", "deliver the mail waiting in mail.box to outbound/");
    cmd->callback([&context] {
        context.OpenDataDirectory();
        notes::server::RouteReport report;
        notes::server::RouteMailbox(&report);
        for (const auto& message : report.delivered) {
            std::cout << "delivered note " << message.note_id << " to " << message.file.string()
                      << '\n';
        }
        for (const auto& failure : report.failures) {
            char text[256];
            notes::OSLoadString(0, failure.status, text, sizeof text);
            std::cerr << "zodo router: note " << failure.note_id
                      << " kept in mail.box: " << failure.what << ": " << text << '\n';
        }
        std::cout << report.delivered.size() << " delivered, " << report.failures.size()
                  << " kept\n";
        context.exit_code = report.failures.empty() ? 0 : 1;
    });
}

const bool router_registered = RegisterCommand(AddRouterCommand);

}  // namespace
}  // namespace zodo::host
