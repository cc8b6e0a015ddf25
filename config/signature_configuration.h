// SignatureConfiguration: one configuration document as the selection sees
// it, and LoadConfigurationNames, which loads every configuration of a
// view in evaluation order.
//
// Evaluation order. Each record gets a sort number: the document's
// `SortNumber` when it has one, otherwise one more than the record before
// it in the view (the first one without gets 0). The records are then put
// in ascending sort-number order by a stable exchange sort, so equal sort
// numbers, and runs of documents without one, keep their view order.
// Example: SortNumber 5, none, 2 in view order load as 5, 6, 2 and are
// evaluated third, first, second.
//
// Types. `SignatureType` must be exactly "Group", "Rule" or "Default"
// (case-sensitive); any other text gives type 0 (unknown) and a level-0 log
// line, and the selection never picks such a record.
//
// Limits: every text field is read into a 2048-byte buffer (2047 bytes of
// LMBCS); longer values are cut. The sort is quadratic and meant for
// hundreds of records at most.
#pragma once

#include <cstdint>
#include <vector>

#include "base/config_views.h"
#include "base/ds_unicode_string.h"
#include "platform/types.h"

namespace zodo {

class SignatureConfiguration {
  public:
    enum Type : std::uint32_t { kUnknown = 0, kGroup = 1, kRule = 2, kDefault = 3 };

    // Sets the type from a `SignatureType` text (LMBCS); logs an unknown one
    // with the record's signature name, so set that first.
    void SetTypeLMBCS(const char* text);

    void SetSignatureNameLMBCS(const char* text) { signature_name_.setLMBCSString(text); }
    void SetConfigNameLMBCS(const char* text) { config_name_.setLMBCSString(text); }
    void SetGroupNameLMBCS(const char* text) { group_name_.setLMBCSString(text); }
    void SetRuleSelectionLMBCS(const char* text) { rule_selection_.setLMBCSString(text); }
    void SetSortNumber(double number) { sort_number_ = number; }
    void SetNoteID(notes::NOTEID id) { note_id_ = id; }

    std::uint32_t GetType() const { return type_; }
    double GetSortNumber() const { return sort_number_; }
    notes::NOTEID GetNoteID() const { return note_id_; }
    const DSUnicodeString& GetSignatureName() const { return signature_name_; }
    const DSUnicodeString& GetConfigName() const { return config_name_; }
    const DSUnicodeString& GetGroupName() const { return group_name_; }
    const DSUnicodeString& GetRuleSelection() const { return rule_selection_; }
    // The group name in LMBCS for the directory look-ups; owned by the
    // record, valid until the next call or the record's end.
    const char* GetGroupNameLMBCS() { return group_name_.getLMBCSString(); }

  private:
    std::uint32_t type_ = kUnknown;
    DSUnicodeString signature_name_;
    DSUnicodeString config_name_;
    DSUnicodeString group_name_;
    DSUnicodeString rule_selection_;
    double sort_number_ = 0;
    notes::NOTEID note_id_ = 0;
};

// The type a `SignatureType` text gives (kUnknown for anything but the
// three exact words).
std::uint32_t ConfigurationTypeOf(const char* text);

// Loads every document of the open collection `collection` of database
// `db`, sorted into evaluation order. A document that cannot be opened
// stays in the result as a new record (type 0). A failed read or an empty
// view gives an empty result (the failure is logged). The caller owns the
// result.
std::vector<SignatureConfiguration> LoadConfigurationNames(notes::DBHANDLE db,
                                                           notes::HCOLLECTION collection);

}  // namespace zodo
