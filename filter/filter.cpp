#include "filter/filter.h"

#include <cstring>
#include <exception>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/formula_evaluation.h"
#include "base/log.h"
#include "base/pipeline_observer.h"
#include "base/unicode_conversion.h"
#include "directory/sender.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/nsf_item.h"
#include "settings/server_options.h"
#include "template/parser.h"

namespace zodo {

bool HasEmailPassedFilterFormula(const std::string& formula, notes::NOTEHANDLE note,
                                 LookupContext* context, icu::UnicodeString* expanded) {
    try {
        DSUnicodeString text;
        text.setLMBCSString(formula.c_str());
        ExpandFormulaTemplate(nullptr, note, text, context != nullptr ? context->ldap : nullptr);
        if (expanded != nullptr) {
            *expanded = text;
        }
        const bool passed = RunFormula(note, text.getLMBCSString());
        LogLine(0,
                passed ? "HasEmailBeenProcessed-FILTER PRESEND" : "HasEmailBeenProcessed-NOPRESENT",
                0, 0);
        return passed;
    } catch (const std::exception&) {
        LogLine(1, "HasEmailPassedFilter:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        return false;
    }
}

bool HasEmailPassedFilter(notes::DBHANDLE, notes::NOTEHANDLE note, LookupContext* context) {
    PipelineObserver* observer = context != nullptr ? context->observer : nullptr;
    const std::string formula = GetServerOptions().filter_formula;
    if (observer == nullptr) {
        return HasEmailPassedFilterFormula(formula, note, context);
    }
    icu::UnicodeString expanded;
    const bool passed = HasEmailPassedFilterFormula(formula, note, context, &expanded);
    DSUnicodeString stored;
    stored.setLMBCSString(formula.c_str());
    observer->Filter(stored, expanded, passed);
    return passed;
}

namespace {

// The directory's first FullName for `name` (LMBCS). 1 found, 0 not a
// user, -1 the look-up failed (logged).
int DirectoryFullName(const char* name, icu::UnicodeString& full_name, bool& read_failed) {
    read_failed = false;
    notes::MemoryGuard lookup;
    const notes::STATUS status = notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_EXHAUSTIVE, 1,
                                                    "$Users", 1, name, 1, "FullName", lookup.out());
    if (status != notes::NOERROR) {
        LogLine(0, "ISINTERNALUSER-NAMELOOKUP FAILED", 0, status);
        return -1;
    }
    if (!lookup) {
        LogLine(1, "ISINTERNALUSER-Invalid Handle", 0, 0);
        return -1;
    }
    notes::LockedObject data(lookup.get());
    if (data.get() == nullptr) {
        LogLine(0, "ISINTERNALUSER-failed to lock hLookup", 0, 0);
        return -1;
    }
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    if (record == nullptr || matches == 0) {
        LogLine(0, "ISINTERNALUSER-Not a valid user", 0, 0);
        return 0;
    }
    const void* match = notes::NAMELocateNextMatch2(data.get(), record, nullptr);
    char value[1024] = {};
    if (match == nullptr ||
        notes::NAMEGetTextItem2(match, 0, 0, value, sizeof value) != notes::NOERROR) {
        read_failed = true;
        return 1;
    }
    LogLine(0, "ISINTERNALUSER-Lookup-ForLoop-GetTextItem-Start", 0, 0);
    DSUnicodeString text;
    text.setLMBCSString(value);
    full_name = text;
    return 1;
}

}  // namespace

bool ISINTERNALUSER(notes::NOTEHANDLE note, icu::UnicodeString& sender, LookupContext* context) {
    PipelineObserver* observer = context != nullptr ? context->observer : nullptr;
    try {
        icu::UnicodeString name;
        GetNameFrom_From_Field(note, name);
        DSUnicodeString lmbcs(name);
        const char* key = lmbcs.getLMBCSString();
        bool internal = false;
        if (*key != '\0') {
            bool read_failed = false;
            icu::UnicodeString full_name;
            const int found = DirectoryFullName(key, full_name, read_failed);
            if (found == 1 && read_failed) {
                LogLine(0,
                        "ISINTERNALUSER-Failed to get fullname from NAMEGetItemText for key '%s'",
                        0, 0, lmbcs.getNativeString());
                sender = name;
                internal = true;
            } else if (found == 1) {
                sender = full_name;
                LogLine(0, "ISINTERNALUSER-Valid User", 0, 0);
                internal = true;
            }
        } else {
            LogLine(0, "ISINTERNALUSER-Not a valid user", 0, 0);
        }
        if (!internal && AllowExternalUsersOn()) {
            LogLine(0, "ISINTERNALUSER-Lookup Disbaled by INI File returning true", 0, 0);
            icu::UnicodeString again;
            GetNameFrom_From_Field(note, again);
            sender = again;
            internal = true;
        }
        if (observer != nullptr) {
            observer->Sender(name, internal ? sender : icu::UnicodeString(), internal);
        }
        return internal;
    } catch (const std::exception&) {
        LogLine(1, "IsInternalUser:internal ERROR;file %s line %d", 0, 0, "filter", __LINE__);
        return false;
    }
}

}  // namespace zodo
