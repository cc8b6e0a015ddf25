// Named rules of the configuration database: a rule document (view
// `Rules`, keyed by `RuleName`) holds in `RuleDetails` a formula that may
// itself contain template tags. Rule texts are read from the database on
// every call; nothing is kept.
#pragma once

#include <unicode/unistr.h>

#include "platform/types.h"

namespace zodo {

class LDAPLookup;
struct RuleTrace;

// The `RuleDetails` text (whole, line breaks as CR LF) of the first rule
// document named `name` (found without regard to letter case) in the open
// configuration database `db`. False, after a level-1 log line, when the
// view, the rule or its document cannot be had; `text` is then untouched.
bool GERULETEXT(notes::DBHANDLE db, const icu::UnicodeString& name, icu::UnicodeString& text);

// The rule's truth for `mail`: its tags expanded as a value (no result
// cache, `ldap` may be null), then evaluated as a formula. A rule that
// cannot be found is false; an empty or broken formula is true (as for
// filters). With `trace` (may be null) whether the rule was found and its
// expanded formula are recorded (base/pipeline_observer.h).
bool DoesRuleEvaluateToTrue(notes::DBHANDLE db, notes::NOTEHANDLE mail,
                            const icu::UnicodeString& name, LDAPLookup* ldap,
                            RuleTrace* trace = nullptr);

}  // namespace zodo
