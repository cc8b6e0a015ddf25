// "!formula": a formula evaluated against the mail note. Only a text list
// result is written into the signature; other types leave a message that
// tells the administrator to wrap the formula in @Text. The formula is the
// template's own: "fromfield=", which would take it from an item of the
// mail, is refused.
#include <cstring>
#include <string>

#include "base/formula_evaluation.h"
#include "base/log.h"
#include "base/note_text.h"
#include "platform/formula.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/status.h"
#include "template/commands.h"
#include "template/expansion_dependence.h"
#include "template/expansion_values.h"
#include "template/tags.h"
#include "template/trace.h"

namespace zodo {

static bool WriteResult(const notes::BYTE* value, notes::DWORD length, icu::UnicodeString& result) {
    const notes::WORD type = notes::ValueType(value, length);
    switch (type) {
        case notes::TYPE_TEXT_LIST: {
            std::vector<std::string> entries;
            if (!notes::ReadTextListValue(value, length, &entries) || entries.empty()) {
                result.remove();
                return true;
            }
            result = LmbcsLinesToUnicode(entries[0].data(), entries[0].size());
            return true;
        }
        case notes::TYPE_TEXT:
            result = u"Text-must return a text list";
            return true;
        case notes::TYPE_NUMBER:
            result = u"Number-unsupported use @Text";
            return true;
        case notes::TYPE_NUMBER_RANGE:
            result = u"Number Range-unsupported use @Text";
            return true;
        case notes::TYPE_TIME:
            result = u"Time-unsupported use @Text";
            return true;
        case notes::TYPE_TIME_RANGE:
            result = u"Time range no yet implemented-unsupported use @Text";
            return true;
        case notes::TYPE_ERROR:
            LogLine(1, "WriteResult-Formula returned invalidunknown %d", 0, 0, int{type});
            return false;
        default:
            LogLine(1, "WriteResult-Formula returned unknown %d", 0, 0, int{type});
            result = u"Formula Error-unknown type";
            return false;
    }
}

// What the formula reads, for a caller that keeps results beyond this
// mail (template/expansion_dependence.h). One that does not compile reads
// nothing: it gives the same nothing every time.
static void RecordFormulaDependence(const std::string& formula) {
    const notes::WORD reads = FormulaDependencies(formula);
    unsigned reasons = 0;
    if ((reads & notes::FORMULA_READS_NOTE) != 0) {
        reasons |= ExpansionDependence::kMail;
    }
    if ((reads & notes::FORMULA_READS_CLOCK) != 0) {
        reasons |= ExpansionDependence::kClock;
    }
    if ((reads & notes::FORMULA_READS_ENVIRONMENT) != 0) {
        reasons |= ExpansionDependence::kSettings;
    }
    RecordDependence(reasons);
}

static bool RunLookupFormula(notes::NOTEHANDLE note, const std::string& formula,
                             icu::UnicodeString& result) {
    result.remove();
    if (formula.empty()) {
        return true;
    }
    FormulaEvaluation run = EvaluateFormula(note, formula);
    switch (run.failed) {
        case FormulaEvaluation::kCompile:
            LogLine(1, "RunLookupFormula-Failed to compile formula:%s", 0, run.status,
                    formula.c_str());
            LogLine(1, "RunLookupFormula-Additional error - ", 0, run.compile_error);
            ReportTagFailure(
                "text=", "the formula does not compile (zodo formula shows where): ", formula);
            return true;
        case FormulaEvaluation::kNoFormula:
            LogLine(1, "RunLookupFormula-Invalid Formula Handle", 0, 0);
            return false;
        case FormulaEvaluation::kStart:
            LogLine(1, "RunLookupFormula-Failed to computestart formula", 0, run.status);
            return true;
        case FormulaEvaluation::kEvaluate:
            LogLine(1, "RunLookupFormula-Failed to computeevalute formula - %s", 0, run.status,
                    formula.c_str());
            ReportTagFailure("text=",
                             "the formula failed on this mail (zodo formula --mail shows "
                             "why): ",
                             formula);
            return true;
        case FormulaEvaluation::kNoResult:
            LogLine(1, "RunLookupFormula-Invalid Result Handle - %s", 0, 0, formula.c_str());
            return true;
        case FormulaEvaluation::kDone:
            break;
    }
    notes::LockedObject value(run.value.get());
    if (value.get() != nullptr && WriteResult(value.bytes(), run.length, result)) {
        LogLine(0, "RunLookupFormula-WriteResult retruned OK", 0, 0);
    } else {
        LogLine(1, "RunLookupFormula-WriteResultFailed for formula - %s", 0, 0, formula.c_str());
    }
    return true;
}

bool DOFORMULA(notes::NOTEHANDLE note, icu::UnicodeString& tag) {
    icu::UnicodeString text;
    if (!GetParamFlat(u"text=", tag, text)) {
        icu::UnicodeString field;
        if (GETNAMEDPARAM(u"fromfield=", tag, field)) {
            // The item is the mail's: whoever wrote the mail would write the
            // formula, and formulas run with the server's rights.
            LogLine(1, "DOFORMULA-fromfield=%s refused: a formula from the mail is not run", 0, 0,
                    ToNative(field).c_str());
            ReportTagFailure("fromfield=",
                             "refused: the formula would come from the mail, which its sender "
                             "writes (write the formula into the template with text=)");
            return false;
        }
        LogLine(0, "DOFORMULA-Param-text-FAILED", 0, 0);
        ReportTagFailure("text=", "missing (the tag needs text=)");
        return false;
    }
    icu::UnicodeString esc;
    if (GETNAMEDPARAM(u"esc=", tag, esc) && esc.startsWith(u"1")) {
        text = UnescapeFlat(text);
    }
    // Values that tags inside the formula brought are string literals.
    const std::string formula = ToLmbcs(RenderFlat(text, ValueContext::kFormula));
    if (DependenceRecorded()) {
        RecordFormulaDependence(formula);
    }
    return RunLookupFormula(note, formula, tag);
}

}  // namespace zodo
