// Whether an expansion depended on anything but its sender: the question
// the per-user view asks before it keeps a command's result for all of
// that user's later mail.
//
// While an ExpansionDependence is alive on a thread, the engine and its
// commands record into it what the tags they run read: the mail itself (a
// field, the recipients, a rule or a formula that reads the note), the
// clock or notes.ini (a formula), the sender's groups, pictures, or the
// output format (layout commands, "crlf" list separators). Without one,
// recording costs one thread-local test.
//
// A result is the sender's own only when nothing but the directory entry
// of the sender and the databases it looks up were read. The databases are
// recorded too (the directory as one of them when an entry other than the
// sender's was read), so that a value is known to be out of date once one
// of them changed.
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>
#include <vector>

namespace zodo {

class ExpansionDependence {
  public:
    enum Reason : unsigned {
        kMail = 1u << 0,      // a field, the recipients, a rule, a formula reading the note
        kClock = 1u << 1,     // a formula of the date or time
        kSettings = 1u << 2,  // a formula of notes.ini
        kGroups = 1u << 3,    // the sender's group membership
        kImage = 1u << 4,     // a picture: it travels with one message
        kFormat = 1u << 5,    // text made for the output format
    };

    ExpansionDependence();
    ~ExpansionDependence();
    ExpansionDependence(const ExpansionDependence&) = delete;
    ExpansionDependence& operator=(const ExpansionDependence&) = delete;

    // The Reason bits recorded since construction.
    unsigned reasons() const { return reasons_; }
    bool SenderOnly() const { return reasons_ == 0; }
    // The databases looked up (paths as the tags named them), each once.
    const std::vector<std::string>& databases() const { return databases_; }
    // The directory entries read by name (the look-up keys), each once.
    const std::vector<icu::UnicodeString>& directory_keys() const { return directory_keys_; }

  private:
    friend void RecordDependence(unsigned reasons);
    // Adds a database looked up / a directory entry read by `key` in the same
    // way.
    void RecordDatabaseRead(std::string_view path);
    void RecordDirectoryRead(const icu::UnicodeString& key);
    friend void RecordDatabaseRead(std::string_view path);
    friend void RecordDirectoryRead(const icu::UnicodeString& key);
    ExpansionDependence* outer_;
    unsigned reasons_ = 0;
    std::vector<std::string> databases_;
    std::vector<icu::UnicodeString> directory_keys_;
};

// Adds `reasons` to the thread's innermost ExpansionDependence (and so to
// every one around it); nothing without one.
void RecordDependence(unsigned reasons);
// Adds a database looked up / a directory entry read by `key` in the same
// way.
void RecordDatabaseRead(std::string_view path);
void RecordDirectoryRead(const icu::UnicodeString& key);

// True when the thread has an ExpansionDependence (so that a command does
// the work of finding out only then).
bool DependenceRecorded();

}  // namespace zodo
