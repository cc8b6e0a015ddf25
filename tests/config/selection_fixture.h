// The configuration search on a scratch configuration database and
// directory: a fresh mail note per search, a recording observer, and
// helpers to write configurations and sub-signatures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/configuration_collection.h"
#include "base/pipeline_observer.h"
#include "config/configuration_search.h"
#include "config/signature_cache.h"
#include "config/signature_configuration.h"
#include "platform/ini.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {

// Records each decision as one short line.
class RecordingObserver : public PipelineObserver {
  public:
    // One entry per callback, in call order. Search clears it, so each check sees only the latest
    // search.
    std::vector<std::string> lines;

    void Embedded() override { lines.push_back("embedded"); }
    void NamedByMail(const icu::UnicodeString& name, bool found) override {
        lines.push_back("named " + Utf8(name) + (found ? "" : " (missing)"));
    }
    // The user name is not recorded. A hit with no configuration prints as cache hit ''.
    void UserCache(const icu::UnicodeString&, bool hit, const icu::UnicodeString& config) override {
        lines.push_back(hit ? "cache hit '" + Utf8(config) + "'" : "cache miss");
    }
    // trial.route indexes kRoutes, so route values must stay in the order names, member, wildcard,
    // rule, never. A membership path and an expanded rule are appended, giving lines such as
    // "match Group member >Sales >Inner" or "no Missing rule []".
    void ConfigurationTried(const ConfigurationTrial& trial) override {
        static const char* kRoutes[] = {"names", "member", "wildcard", "rule", "never"};
        std::string line = std::string(trial.matched ? "match " : "no ") +
                           Utf8(trial.configuration.GetConfigName()) + " " + kRoutes[trial.route];
        if (trial.membership != nullptr) {
            for (const icu::UnicodeString& group : trial.membership->path) {
                line += " >" + Utf8(group);
            }
        }
        if (trial.rule != nullptr) {
            line += " [" + Utf8(trial.rule->expanded) + "]";
        }
        lines.push_back(line);
    }
    void DefaultFallback(bool found) override { lines.push_back(found ? "default" : "no default"); }
    void ConfigurationTaken(const icu::UnicodeString& name, const icu::UnicodeString&,
                            long type) override {
        lines.push_back("take " + Utf8(name) + " type " + std::to_string(type));
    }
    void ExclusionGroup(const icu::UnicodeString& group, bool member,
                        const MembershipTrace& trace) override {
        std::string line = "exclusion " + Utf8(group) + (member ? " member" : " not member");
        for (const icu::UnicodeString& g : trace.path) {
            line += " >" + Utf8(g);
        }
        lines.push_back(line);
    }
    // Prints the type and the condition, with " forced" added when the trial is forced, as in "sub
    // Not for Sales type 8 false forced".
    void SubSignatureTried(const SubSignatureTrial& trial) override {
        lines.push_back("sub " + Utf8(trial.name) + " type " + std::to_string(trial.type) +
                        (trial.condition ? " true" : " false") + (trial.forced ? " forced" : ""));
    }
    // A reason, when given, follows a colon, as in the refuse lines for Sub 25 and Sub 26.
    void DocumentOffered(const icu::UnicodeString& name, bool added, const char* why) override {
        lines.push_back((added ? "add " : "refuse ") + Utf8(name) +
                        (why != nullptr ? std::string(": ") + why : std::string()));
    }
    // The count is logged even when no conversion happens; a conversion adds " report".
    void Branding(std::size_t count, bool converted) override {
        lines.push_back("branding " + std::to_string(count) + (converted ? " report" : ""));
    }

    // Only whole-line equality counts, so a check must spell out the full line.
    bool Has(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    // Joins every line with newlines, for use in failure messages.
    std::string All() const {
        std::string out;
        for (const std::string& l : lines) {
            out += l + "\n";
        }
        return out;
    }
};

// Builds the same document as the test-local builder, but with an optional unid handed to Doc.
inline std::string Configuration(const std::string& name, const std::string& type,
                                 const std::vector<std::string>& more = {},
                                 const std::string& unid = "") {
    std::vector<std::string> items = {Text("Form", "Configuration"), Text("ConfigName", name),
                                      Text("SignatureName", name + " signature"),
                                      Text("SignatureType", type)};
    items.insert(items.end(), more.begin(), more.end());
    return Doc(items, unid);
}

// A UNID for the JSON import (32 hex digits).
inline std::string Unid(int n) {
    // %032X pads with zeros to 32 upper-case hex digits, so Unid(1) is 31 zeros followed by 1. The
    // 33rd byte holds the terminator.
    char text[33];
    std::snprintf(text, sizeof text, "%032X", n);
    return text;
}

class SelectionTest : public ConfigTest {
  protected:
    // The sender's hierarchical name. It appears in the directory's Person and group documents and
    // becomes sender_.
    static constexpr const char* kSender = "CN=Ann Lee/O=Acme";

    // Builds the directory for each test. Ann is a direct member of Excluded and reaches Sales
    // only through Inner, which the member traces ">Sales >Inner" rely on. Others holds only Bob
    // Roe/Acme.
    void SetUp() override {
        ConfigTest::SetUp();
        ASSERT_EQ(notes::OSSetEnvironmentVariable("Domain", "acme.example"), notes::NOERROR);
        // Sales holds Ann only through Inner; Excluded holds her directly.
        AddDirectory(
            Doc({Text("Form", "Person"), List("FullName", {kSender})}) + "," +
            Doc({Text("Form", "Group"), List("ListName", {"Sales"}),
                 List("Members", {"Bob Roe/Acme", "Inner"})}) +
            "," +
            Doc({Text("Form", "Group"), List("ListName", {"Inner"}), List("Members", {kSender})}) +
            "," +
            Doc({Text("Form", "Group"), List("ListName", {"Excluded"}),
                 List("Members", {kSender})}) +
            "," +
            Doc({Text("Form", "Group"), List("ListName", {"Others"}),
                 List("Members", {"Bob Roe/Acme"})}));
        // Search stores a pointer to sender_ in each collection, so the fixture must outlive every
        // collection it returns.
        sender_ = icu::UnicodeString::fromUTF8(kSender);
    }

    // The signature cache as the configuration database now stands.
    SignatureCache& Cache() {
        // The cache is created on the first call and then kept, so per-user cache entries carry
        // across searches within one test.
        if (!cache_) {
            cache_ = std::make_unique<SignatureCache>();
        }
        return *cache_;
    }

    // A fresh mail note with the given text items.
    notes::NOTEHANDLE NewMail(const std::vector<std::pair<std::string, std::string>>& items = {}) {
        // Mail() runs before mail_db_ is used to create the note.
        Mail();
        notes::NOTEHANDLE note{};
        EXPECT_EQ(notes::NSFNoteCreate(mail_db_.get(), &note), notes::NOERROR);
        // The guard keeps each note open until fixture teardown, so handles returned here stay
        // valid across several searches.
        notes_.emplace_back(note);
        for (const auto& [name, value] : items) {
            notes::NSFItemSetText(note, name.c_str(), value.c_str(), notes::MAXWORD);
        }
        return note;
    }

    // Runs the search for `mail` into a new collection.
    std::unique_ptr<ConfigurationCollection> Search(notes::NOTEHANDLE mail) {
        // Each search gets a fresh collection, and the observer is cleared so that Has only sees
        // this search's lines.
        auto collection = std::make_unique<ConfigurationCollection>();
        collection->sender = &sender_;
        observer_.lines.clear();
        GETCONFIGURATIONDOCUMENTS(SearchScope{ConfigDb(), mail, *collection, Cache(), &observer_});
        return collection;
    }

    // Reads the MAIL_SIG_CONFIGAPPLIED list that the search stamps on the mail, in stored order.
    static std::vector<std::string> Applied(notes::NOTEHANDLE mail) {
        std::vector<std::string> out;
        for (const icu::UnicodeString& entry :
             ReadItemTextListUtf8(mail, "MAIL_SIG_CONFIGAPPLIED")) {
            out.push_back(Utf8(entry));
        }
        return out;
    }
    static std::vector<icu::UnicodeString> ReadItemTextListUtf8(notes::NOTEHANDLE mail,
                                                                const char* item) {
        std::vector<icu::UnicodeString> out;
        // Each entry is read into a 1024-byte buffer and converted from UTF-8.
        char entry[1024];
        const notes::WORD n = notes::NSFItemGetTextListEntries(mail, item);
        for (notes::WORD i = 0; i < n; ++i) {
            notes::NSFItemGetTextListEntry(mail, item, i, entry, sizeof entry);
            out.push_back(icu::UnicodeString::fromUTF8(entry));
        }
        return out;
    }
    static std::string ItemText(notes::NOTEHANDLE note, const char* item) {
        // Zero-initialised, so an item that yields nothing reads as an empty string.
        char text[1024] = {};
        notes::NSFItemGetText(note, item, text, sizeof text);
        return text;
    }

    DSUnicodeString sender_;
    RecordingObserver observer_;
    // Made by Cache() on first use and null until then.
    std::unique_ptr<SignatureCache> cache_;
    // Owns every note made by NewMail.
    std::vector<notes::NoteGuard> notes_;
};

}  // namespace zodo::test
