#include "host/console_commands.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "codec/lmbcs.h"
#include "notes/server/show_stat.h"
#include "notes/server/task.h"

namespace zodo::host {

namespace {

std::vector<std::string> Words(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

constexpr const char* kHelp =
    "commands: show stat [FACILITY] | tell zodo refresh | tell zodo dumpcache | "
    "tell zodo loadini | tell zodo userview [NAME] | tell zodo localsig all|group NAME|user "
    "NAME|COMMAND | quit\n";

// The text GenerateLocalSignatures takes for "tell zodo localsig WORDS":
// "all", "group NAME" and "user NAME" are the checking forms; anything
// else is passed as it is (generateall, geng NAME, deluser NAME, ...).
std::string LocalSignatureCommand(const std::vector<std::string>& words) {
    std::string rest;
    for (std::size_t i = 4; i < words.size(); ++i) {
        rest += (rest.empty() ? "" : " ") + words[i];
    }
    const std::string first = Lower(words[3]);
    if (first == "all" && rest.empty()) {
        return "checkallgroups";
    }
    if (first == "group" && !rest.empty()) {
        return "checkgroup " + rest;
    }
    if (first == "user" && !rest.empty()) {
        return "checkuser " + rest;
    }
    return words[3] + (rest.empty() ? "" : " " + rest);
}

}  // namespace

std::string RunConsoleCommand(const std::string& command, const AddinExports& exports,
                              const std::function<void()>& on_quit) {
    const std::vector<std::string> words = Words(command);
    std::vector<std::string> lower;
    for (const auto& w : words) {
        lower.push_back(Lower(w));
    }
    if (lower.empty()) {
        return "";
    }
    if (lower.size() >= 2 && lower[0] == "show" && lower[1] == "stat") {
        const std::string facility = words.size() >= 3 ? words[2] : "";
        const std::string text =
            notes::server::ShowStatistics(facility.empty() ? nullptr : facility.c_str());
        return text.empty() ? "no statistics\n" : text;
    }
    if (lower.size() == 3 && lower[0] == "tell" && lower[1] == "zodo") {
        if (lower[2] == "refresh" && exports.RefreshCacheNODB != nullptr) {
            exports.RefreshCacheNODB(1);
            return "zodo: cache reload requested in every process\n";
        }
        if (lower[2] == "loadini" && exports.LoadIniDetails != nullptr) {
            exports.LoadIniDetails();
            return "zodo: notes.ini settings re-read\n";
        }
        if (lower[2] == "dumpcache") {
            // The caches live in the loaded add-in, which dumps them for a
            // message that carries the item: no export reaches them.
            return "zodo: the add-in writes its caches into the console log when a message "
                   "carrying the item LKeSigDumpCache reaches its configuration search\n";
        }
    }
    if (lower.size() >= 3 && lower[0] == "tell" && lower[1] == "zodo" && lower[2] == "userview" &&
        exports.BuildUserView != nullptr) {
        // A person's or group's name keeps its blanks and letter case.
        std::string name;
        for (std::size_t i = 3; i < words.size(); ++i) {
            name += (name.empty() ? "" : " ") + words[i];
        }
        // Runs here, on the console's thread: the mail threads go on, and a
        // shutdown stops the run after the person in hand.
        exports.BuildUserView(
            name.c_str(), static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xFFFF)));
        return name.empty()
                   ? "zodo: user view built for every person (progress in the console log)\n"
                   : "zodo: user view built for " + name + " (progress in the console log)\n";
    }
    if (lower.size() >= 4 && lower[0] == "tell" && lower[1] == "zodo" && lower[2] == "localsig" &&
        exports.GenerateLocalSignatures != nullptr) {
        const std::string text = LocalSignatureCommand(words);
        const bool ran =
            exports.GenerateLocalSignatures(
                text.c_str(),
                static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF))) != 0;
        return ran ? "zodo: local signatures: " + text + " done (console log)\n"
                   : "zodo: local signatures: " + text + " did not run (console log)\n";
    }
    if (lower.size() == 1 && lower[0] == "quit") {
        on_quit();
        return "zodo: server stopping\n";
    }
    return kHelp;
}

}  // namespace zodo::host
