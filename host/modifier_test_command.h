// `zodo config test-modifier`: what a modifier does to a given text
// (modifier_test_command.cpp says how it runs).
#pragma once

#include "host/command_registry.h"

namespace zodo::host {

// Adds `test-modifier` to the `config` sub-command.
void AddTestModifierSubcommand(CLI::App& config, Context& context);

}  // namespace zodo::host
