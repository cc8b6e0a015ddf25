// "!namelookup" and "!username": values from the server's directory.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/note_text.h"
#include "directory/sender.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "template/commands.h"
#include "template/expansion_dependence.h"
#include "template/expansion_values.h"
#include "template/tags.h"
#include "template/trace.h"

namespace zodo {

namespace {

// The failure steps of LookupFirstMatch, in the order it can stop.
enum class DirectoryFailure { kNone, kLookup, kNoHandle, kLock, kNoMatch };

struct DirectoryValues {
    DirectoryFailure failed = DirectoryFailure::kNone;
    // On success this holds the status of the read that ended the loop, not NOERROR, unless
    // max_values was reached first.
    notes::STATUS status = notes::NOERROR;   // of the look-up, or of the read that ended the values
    std::vector<icu::UnicodeString> values;  // of the first match's item, in order
};

// Looks `key` up in name space `name_space` and reads the values of `item`
// of the first match, at most `max_values` of them.
DirectoryValues LookupFirstMatch(const std::string& name_space, const std::string& key,
                                 const std::string& item, size_t max_values) {
    DirectoryValues result;
    notes::MemoryGuard lookup;
    // One name space, one key and one item are asked for, with an exhaustive look-up.
    result.status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_EXHAUSTIVE, 1, name_space.c_str(), 1,
                           key.c_str(), 1, item.c_str(), lookup.out());
    if (result.status != notes::NOERROR) {
        result.failed = DirectoryFailure::kLookup;
        return result;
    }
    // A NOERROR status that still yields no buffer handle is reported as its own failure.
    if (!lookup) {
        result.failed = DirectoryFailure::kNoHandle;
        return result;
    }
    notes::LockedObject buffer(lookup.get());
    if (buffer.get() == nullptr) {
        result.failed = DirectoryFailure::kLock;
        return result;
    }
    notes::DWORD matches = 0;
    // Only the first name's first match is read, even when several entries share the key.
    const void* name = notes::NAMELocateNextName2(buffer.get(), nullptr, &matches);
    const void* match = name != nullptr && matches > 0
                            ? notes::NAMELocateNextMatch2(buffer.get(), name, nullptr)
                            : nullptr;
    if (match == nullptr) {
        result.failed = DirectoryFailure::kNoMatch;
        return result;
    }
    // Only the bytes each value fills are read: no need to clear 64 KB.
    const auto value = std::make_unique_for_overwrite<char[]>(notes::MAXWORD);
    // The loop stops at the first failing read or at max_values; SIZE_MAX reads until the item
    // runs out, and 1 stops after the first value.
    for (notes::WORD n = 0; result.values.size() < max_values; ++n) {
        notes::WORD length = 0;
        result.status = notes::NAMEGetTextItem2(match, 0, n, value.get(), notes::MAXWORD, &length);
        if (result.status != notes::NOERROR) {
            break;
        }
        // The length is passed, so the value needs no terminating NUL.
        result.values.push_back(LmbcsLinesToUnicode(value.get(), length));
    }
    return result;
}

// A failed directory look-up in an administrator's words: most often the
// data directory has no names.nsf.
void ReportDirectoryFailure(std::string_view parameter, const icu::UnicodeString& name_space,
                            notes::STATUS status) {
    // ERR reduces the status to its error code before comparing it.
    if (notes::ERR(status) == notes::ERR_NOEXIST) {
        ReportTagFailure(parameter,
                         "the data directory has no directory database names.nsf (make a data "
                         "directory with zodo init, then add people with zodo db import)");
    } else if (notes::ERR(status) == notes::ERR_NOT_FOUND) {
        ReportTagFailure(parameter, "the directory names.nsf has no name space (view) ",
                         name_space);
    } else {
        ReportTagFailure(parameter, "the directory look-up in names.nsf failed (status ",
                         std::to_string(notes::ERR(status)), ")");
    }
}

}  // namespace

bool DONAMELOOKUP(icu::UnicodeString& tag, OutputFormat format) {
    icu::UnicodeString view, key, field, separator;
    if (!GETNAMEDPARAM(u"view=", tag, view)) {
        LogLine(0, "DONAMELOOKUP-Param-view-FAILED", 0, 0);
        ReportTagFailure("view=", "missing (the tag needs view=, e.g. $Users)");
        return false;
    }
    if (!GETNAMEDPARAM(u"key=", tag, key)) {
        LogLine(0, "DONAMELOOKUP-Param-key-FAILED", 0, 0);
        ReportTagFailure("key=", "missing (the tag needs key=)");
        return false;
    }
    if (!GETNAMEDPARAM(u"field=", tag, field)) {
        LogLine(0, "DODNAMEOOKUP-Param-field-FAILED", 0, 0);
        ReportTagFailure("field=", "missing (the tag needs field=)");
        return false;
    }
    // Unlike DODBLOOKUP, GetListSeperator also runs on the default, so "\r\n" too is adapted to
    // the output format.
    if (!GetParamFlat(u"list=", tag, separator)) {
        LogLine(0, "DODNAMEOOKUP-Param-list-FAILED - setting default", 0, 0);
        separator = u"\r\n";
    }
    GetListSeperator(separator, format);

    const std::string item = ToLmbcs(field);
    // Records the directory key before the look-up, whatever its outcome.
    RecordDirectoryRead(key);
    // SIZE_MAX reads every value of the item.
    DirectoryValues found = LookupFirstMatch(ToLmbcs(view), ToLmbcs(key), item, SIZE_MAX);
    switch (found.failed) {
        case DirectoryFailure::kNone:
            break;
        case DirectoryFailure::kLookup:
            LogLine(0, "DONAMELOOKUP-NAMELOOKUP FAILED", 0, found.status);
            ReportDirectoryFailure("view=", view, found.status);
            return false;
        case DirectoryFailure::kNoHandle:
            LogLine(1, "DONAMELOOKUP-Invalid Handle", 0, 0);
            return false;
        case DirectoryFailure::kLock:
            LogLine(1, "IDONAMELOOKUP-failed to lock hLookup", 0, 0);
            return false;
        case DirectoryFailure::kNoMatch:
            LogLine(0, "DONAMELOOKUP-Not a valid user", 0, 0);
            ReportTagFailure("key=", "found nothing: the directory has no entry ", key,
                             " in name space ", view);
            return false;
    }
    // With no value limit, the loop can end only on a failing status. ERR_NO_MORE_VALUES is the
    // normal end; any other status still keeps the values read before it.
    if (notes::ERR(found.status) == notes::ERR_NO_MORE_VALUES) {
        LogLine(0, "DONAMELOOKUP-No more members field %s from NAMEGetItemText", 0, 0,
                item.c_str());
    } else {
        LogLine(0, "DONAMELOOKUP-Failed to get field %s from NAMEGetItemText", 0, found.status,
                item.c_str());
    }
    icu::UnicodeString result;
    for (size_t i = 0; i < found.values.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        // Each value is wrapped as data and the separators between values are not, giving the flat
        // form.
        result += DataValue(found.values[i]);
        LogLine(0, "DONAMELOOKUP-Valid User", 0, 0);
    }
    // An item with no values leaves the tag empty and returns false, so the engine removes the
    // tag.
    if (found.values.empty()) {
        ReportTagFailure("field=", "found nothing: the directory entry ", key, " has no item ",
                         field);
    }
    tag = result;
    return !found.values.empty();
}

bool DoUserName(notes::NOTEHANDLE note, icu::UnicodeString& tag) {
    icu::UnicodeString sender;
    GetNameFrom_From_Field(note, sender);
    const std::string key = ToLmbcs(sender);
    // The sender is looked up in $Users and only the first FullName value is read.
    DirectoryValues found = LookupFirstMatch("$Users", key, "FullName", 1);
    switch (found.failed) {
        case DirectoryFailure::kNone:
            break;
        case DirectoryFailure::kLookup:
            LogLine(0, "DoUserName-NAMELOOKUP FAILED", 0, found.status);
            // The empty parameter name reflects that "!username" takes no parameters.
            ReportDirectoryFailure("", u"$Users", found.status);
            return false;
        case DirectoryFailure::kNoHandle:
            LogLine(1, "DoUserName-Invalid Handle", 0, 0);
            return false;
        case DirectoryFailure::kLock:
            LogLine(0, "DoUserName-failed to lock hLookup", 0, 0);
            return false;
        case DirectoryFailure::kNoMatch:
            LogLine(0, "DoUserName-Not a valid user", 0, 0);
            ReportTagFailure("", "found nothing: the sender ", sender,
                             " is not a person of the directory");
            return false;
    }
    // A matching person whose FullName gives no value also fails.
    if (found.values.empty()) {
        LogLine(0, "DoUserName-Failed to get fullname from NAMEGetItemText for key '%s'", 0,
                found.status, ToNative(sender).c_str());
        return false;
    }
    // The value is stored unwrapped; the engine itself treats the "!username" result as one data
    // value.
    tag = found.values[0];
    return true;
}

}  // namespace zodo
