// Placeholder until the modifiers' application lands: nothing is changed.
#include "modifiers/apply_modifiers.h"

namespace zodo {

const EmailModifier* GetModifierName(notes::NOTEHANDLE, const SignatureCache*) {
    return nullptr;
}

void ApplyOtherFieldRegularExpression(notes::NOTEHANDLE, const EmailModifier*, LookupContext*) {}

bool ApplyRegularExpressionToUncodeString(const EmailModifier*, icu::UnicodeString&,
                                          LookupContext*) {
    return false;
}

}  // namespace zodo
