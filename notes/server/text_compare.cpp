// IntlTextCompare: ICU collation of two LMBCS texts (platform/translate.h).
//
// Each thread keeps one root-locale collator per flag combination: a
// collator costs tens of microseconds to make, a comparison well under one.
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <string>

#include "platform/status.h"
#include "platform/translate.h"

namespace notes {

namespace {

icu::UnicodeString FromLmbcs(const char* text, WORD length) {
    if (text == nullptr || length == 0) {
        return icu::UnicodeString();
    }
    DWORD needed = 0;
    if (OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, text, length, nullptr, 0, &needed) != NOERROR) {
        return icu::UnicodeString();
    }
    std::u16string units(needed / 2 + 1, u'\0');
    DWORD written = 0;
    OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, text, length, units.data(),
                static_cast<DWORD>(units.size() * 2), &written);
    return icu::UnicodeString(units.data(), static_cast<int32_t>(written / 2));
}

// Null when ICU has no root collator (no data): the caller falls back.
const icu::Collator* CollatorFor(WORD flags) {
    thread_local std::array<std::unique_ptr<icu::Collator>, 4> collators;
    thread_local std::array<bool, 4> tried{};
    const std::size_t slot = flags & (INTL_ACCENT_SENSITIVE | INTL_CASE_SENSITIVE);
    if (!tried[slot]) {
        tried[slot] = true;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(
            icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status) && collator) {
            // Primary: base letters only. Secondary adds accents. Case
            // sensitivity is a level of its own, so that it can be asked
            // for without accents.
            collator->setStrength((flags & INTL_ACCENT_SENSITIVE) ? icu::Collator::SECONDARY
                                                                  : icu::Collator::PRIMARY);
            collator->setAttribute(UCOL_CASE_LEVEL,
                                   (flags & INTL_CASE_SENSITIVE) ? UCOL_ON : UCOL_OFF, status);
            if (U_SUCCESS(status)) {
                collators[slot] = std::move(collator);
            }
        }
    }
    return collators[slot].get();
}

}  // namespace

int IntlTextCompare(const char* a, WORD a_length, const char* b, WORD b_length, WORD flags) {
    const icu::UnicodeString left = FromLmbcs(a, a_length);
    const icu::UnicodeString right = FromLmbcs(b, b_length);
    const bool exact = (flags & INTL_ACCENT_SENSITIVE) && (flags & INTL_CASE_SENSITIVE);
    if (const icu::Collator* collator = CollatorFor(flags)) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compare(left, right, status);
        if (U_SUCCESS(status) && !(exact && result == UCOL_EQUAL)) {
            return result;
        }
    }
    // Exact comparison: texts the collator ranks equal (other width or
    // ignorable characters) but that are not the same still differ.
    if (exact || (flags & INTL_CASE_SENSITIVE)) {
        return left.compareCodePointOrder(right);
    }
    return left.caseCompare(right, U_FOLD_CASE_DEFAULT);
}

}  // namespace notes
