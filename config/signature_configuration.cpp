/*
 * Turns the documents of an open configuration view into SignatureConfiguration records in
 * evaluation order. LoadConfigurationNames reads all note ids, opens each note, and copies its
 * text fields into the record at that note's view position. It gives each record a running sort
 * number and then sorts the records in place. SetTypeLMBCS maps the type text through
 * ConfigurationTypeOf and logs any text it does not recognise.
 */
#include "config/signature_configuration.h"

#include <cstring>
#include <utility>

#include "base/config_fields.h"
#include "base/log.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"

namespace zodo {

std::uint32_t ConfigurationTypeOf(const char* text) {
    // Exact, case-sensitive comparisons: "group" or "Group " with a trailing space both give
    // kUnknown.
    if (std::strcmp(text, "Group") == 0) {
        return SignatureConfiguration::kGroup;
    }
    if (std::strcmp(text, "Rule") == 0) {
        return SignatureConfiguration::kRule;
    }
    if (std::strcmp(text, "Default") == 0) {
        return SignatureConfiguration::kDefault;
    }
    return SignatureConfiguration::kUnknown;
}

void SignatureConfiguration::SetTypeLMBCS(const char* text) {
    type_ = ConfigurationTypeOf(text);
    if (type_ == kUnknown) {
        DSUnicodeString type;
        type.setLMBCSString(text);
        LogLine(0,
                "SignatureConfiguration::SetTypeLMBCS - unknown configuration type '%s' for "
                "document '%s'",
                0, 0, type.getNativeString(), signature_name_.getNativeString());
    }
}

std::vector<SignatureConfiguration> LoadConfigurationNames(notes::DBHANDLE db,
                                                           notes::HCOLLECTION collection) {
    std::vector<notes::NOTEID> ids;
    notes::STATUS status = notes::NOERROR;
    // ReadAllNoteIDs fills ids and status together. The count is logged before the result is
    // checked, and a failed read returns an empty vector even if some ids arrived.
    const bool read = ReadAllNoteIDs(collection, ids, &status);
    LogLine(0, "LoadConfigurationNames-NifReadEntries-Start-NumberReturned = %lu", 0, 0,
            static_cast<unsigned long>(ids.size()));
    if (!read) {
        LogLine(1, "LoadConfigurationNames-NIF READ ENTRIED FAILED.", 0, status);
        return {};
    }
    if (ids.empty()) {
        return {};
    }
    // A note that fails to open leaves its default record in place: type kUnknown and sort number
    // 0, and the running number does not advance.
    std::vector<SignatureConfiguration> records(ids.size());
    double running = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        LogLine(0, "LoadConfigurationNames-NifReadEntries-ForLoop(%ld)-Start", 0, 0,
                static_cast<long>(k));
        notes::NoteGuard note;
        status = notes::NSFNoteOpen(db, ids[k], 0, note.out());
        if (status != notes::NOERROR) {
            LogLine(1, "LoadConfigurationNames-Failed to open document", 0, status);
            continue;
        }
        SignatureConfiguration& record = records[k];
        record.SetSignatureNameLMBCS(
            ReadTextFieldLMBCS(note.get(), "SignatureName", kLoadBuffer).c_str());
        record.SetConfigNameLMBCS(
            ReadTextFieldLMBCS(note.get(), "ConfigName", kLoadBuffer).c_str());
        record.SetGroupNameLMBCS(ReadTextFieldLMBCS(note.get(), "GroupName", kLoadBuffer).c_str());
        record.SetRuleSelectionLMBCS(
            ReadTextFieldLMBCS(note.get(), "RuleSelection", kLoadBuffer).c_str());
        // The type is set after the signature name, so an unknown type's log line can name the
        // document.
        record.SetTypeLMBCS(ReadTextFieldLMBCS(note.get(), "SignatureType", kLoadBuffer).c_str());
        double number = 0;
        // running carries the last explicit number forward: SortNumber 3, none, none gives 3, 4,
        // 5.
        if (notes::NSFItemGetNumber(note.get(), "SortNumber", &number)) {
            running = number;
        }
        record.SetSortNumber(running);
        running += 1.0;
        record.SetNoteID(ids[k]);
    }
    LogLine(0, "LoadConfigurationNames-NifReadEntries-End", 0, 0);
    LogLine(0, "LoadConfigurationNames-End", 0, 0);
    // Stable exchange sort: neighbours swap only when the first is strictly
    // greater, so equal numbers keep view order (and a NaN never loops).
    for (bool swapped = true; swapped;) {
        swapped = false;
        // Each pass moves the largest remaining number to the end, and the loop stops after a pass
        // with no swap, so n records need at most n passes.
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            if (records[i].GetSortNumber() > records[i + 1].GetSortNumber()) {
                std::swap(records[i], records[i + 1]);
                swapped = true;
            }
        }
    }
    return records;
}

}  // namespace zodo
