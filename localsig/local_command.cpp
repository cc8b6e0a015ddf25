/*
 * Parses the text of the local-signature console command and hands it to the walk functions.
 * GenerateLocalSignatures_INT opens the configuration database, builds a signature cache of its
 * own, converts the LMBCS text to Unicode and strips the " -d" and " -h" options, which set the
 * process-wide run options. It then fills a LocalRun with the database, the cache, an LDAPLookup,
 * the caller's observer and the version text, and passes it to RunCommand. RunCommand matches the
 * whole-text commands first, then splits the rest at the first space into a command and an LMBCS
 * parameter. Once the database has opened, the cache is dropped before returning, whether or not a
 * command ran.
 */
#include "localsig/local_command.h"

#include <memory>
#include <string>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/zodo_db.h"
#include "config/signature_cache.h"
#include "localsig/notice.h"
#include "localsig/texts.h"
#include "localsig/user_walk.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/status.h"
#include "template/ldap_lookup.h"

namespace zodo {

namespace {

// Removes every " -X" option of the text; true when there was one.
bool TakeOption(icu::UnicodeString& text, const char16_t* option) {
    bool found = false;
    for (std::int32_t at = text.indexOf(option); at >= 0; at = text.indexOf(option)) {
        // Three UTF-16 units are removed, the length of each option passed here (space, dash,
        // letter). The search restarts from the beginning each time, so every occurrence goes:
        // "checkall -d -d" loses one at index 8, then the next at index 8 again, leaving
        // "checkall".
        text.remove(at, 3);
        found = true;
    }
    return found;
}

// Whole-text commands are compared before any split, so they need no space. Every other command
// needs one. The function returns false only for a missing parameter or an unknown command, and
// both of those print the help.
bool RunCommand(LocalRun& run, const icu::UnicodeString& text) {
    LogLine(0, "GenerateLocalSignatures_INT:Checing Commands", 0, 0);
    if (text == u"generateall" || text == u"geneall") {
        CreateLocalSignaturesForAllUsers(run, false);
        AfterRunStep(run);
        return true;
    }
    if (text == u"checkall") {
        CreateLocalSignaturesForAllUsers(run, true);
        AfterRunStep(run);
        return true;
    }
    if (text == u"checkallgroups") {
        CheckAllGroups(run);
        return true;
    }
    // The first space separates command from parameter. "checkgroup Sales Team" gives the command
    // "checkgroup" and the parameter "Sales Team", and spaces inside the parameter stay.
    const std::int32_t space = text.indexOf(u' ');
    if (space < 0) {
        LogLine(1, "Parameter missing", 0, 0);
        PrintLocalSignaturesHelp();
        return false;
    }
    const icu::UnicodeString command(text, 0, space);
    const std::string parameter = ToLmbcs(icu::UnicodeString(text, space + 1));
    // The full name is resolved for every split command. Only the user commands use it; the group
    // commands take the parameter as typed.
    const std::string full_name = GetUsersFullName(parameter);
    // Only the single-user generate and check commands run AfterRunStep here. The group commands
    // and deluser do not.
    if (command == u"generateuser" || command == u"genu") {
        DoGenerateUser(run, full_name);
        AfterRunStep(run);
    } else if (command == u"generategroup" || command == u"geng") {
        CheckSingleGroup(run, parameter, true);
    } else if (command == u"checkgroup") {
        CheckSingleGroup(run, parameter, false);
    } else if (command == u"checkuser") {
        DoCheckUser(run, full_name);
        AfterRunStep(run);
    } else if (command == u"deluser") {
        DoDeleteUser(run, full_name);
    } else {
        PrintLocalSignaturesHelp();
        return false;
    }
    return true;
}

}  // namespace

// Each entry becomes its own LocalNotice line on the console.
void PrintLocalSignaturesHelp() {
    static constexpr const char* kHelp[] = {
        "Local Signatures Command Help",
        "generateall - forces the regeneration of all local signatures",
        "checkall - forces the check of all users with local signatures",
        "checkallgroups - checks the groups in the User Configuration Documents and "
        "creates/populates new users",
        "checkgroup  <groupname> - checks the groups in the User Configuration DOcuments and "
        "creates/populates new users",
        "checkuser  <groupname> - checks the user for any changes",
        "generateuser <username> - generate a new local signature for a particular user",
        "generategroup <groupname> - generate local signatures for a particular group",
    };
    for (const char* line : kHelp) {
        LocalNotice("%s", line);
    }
}

bool GenerateLocalSignatures_INT(const char* text, std::size_t length,
                                 const LocalCommandContext& context) {
    LogLine(0, "GenerateLocalSignatures_INT:Start", 0, 0);
    notes::DatabaseGuard db;
    std::unique_ptr<SignatureCache> cache;
    // The cache is built only once the configuration database has opened. Otherwise it stays null
    // and the function returns false before the command text is read.
    if (OpenZodoDatabase(db) == notes::NOERROR) {
        cache = std::make_unique<SignatureCache>();
    }
    if (!cache) {
        LogLine(1, "Failed to generate the cache.", 0, 0);
        return false;
    }
    DSUnicodeString command;
    // Exactly `length` bytes are copied into a std::string first, so the LMBCS conversion gets a
    // terminated string even when `text` is not one.
    command.setLMBCSString(std::string(text != nullptr ? text : "", length).c_str());
    bool ran = false;
    if (command.isEmpty()) {
        PrintLocalSignaturesHelp();
    } else {
        // The notes.ini switch is read on every non-empty command. Like " -d", it can only set the
        // process-wide flag, never clear it.
        if (notes::OSGetEnvironmentLong("LKDisableSetSignature") > 0) {
            LocalNotice("GLOBAL Disable update Enable signature set(notes.ini)");
            SetSignatureSetDisabled();
        }
        // Options are stripped before RunCommand compares, so "checkall -h" matches "checkall".
        if (TakeOption(command, u" -d")) {
            LocalNotice("GLOBAL Disable update Enable signature set");
            SetSignatureSetDisabled();
        }
        if (TakeOption(command, u" -h")) {
            LocalNotice("Update Enabled on home server only");
            SetHomeServerOnly();
        }
        // `run` points at `ldap`, `cache` and `db`, all local to this call, so the LocalRun must
        // not be kept past RunCommand.
        LDAPLookup ldap;
        LocalRun run;
        run.db = db.get();
        run.cache = cache.get();
        run.ldap = &ldap;
        run.observer = context.observer;
        run.version = context.version != nullptr ? context.version : "";
        ran = RunCommand(run, command);
    }
    // The cache is reset explicitly so that its deletion falls between these two log lines.
    LogLine(0, "GenerateLocalSignatures_INT:Start Delete Cache", 0, 0);
    cache.reset();
    LogLine(0, "GenerateLocalSignatures_INT:End Delete Cache", 0, 0);
    LogLine(0, "GenerateLocalSignatures_INT:End", 0, 0);
    return ran;
}

}  // namespace zodo
