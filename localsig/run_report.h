// The HTML report of one group run, mailed to the user configuration's
// `ReportEmail` (localsig/report_mail.h).
//
// It reads: the new-users line, the updated-users line, the processing
// line, then one line per user that was created, changed, skipped or is in
// error. Names from the directory and the configuration go in through
// HtmlText: a user called "<b>Ann" is text in the report, never markup.
#pragma once

#include <unicode/unistr.h>

#include <string>

namespace zodo {

// `text` HTML-escaped, as UTF-8.
std::string HtmlText(const icu::UnicodeString& text);

class RunReport {
  public:
    // Appends an HTML fragment as it is (the caller escaped what needs it).
    void Append(const std::string& html) { text_ += html; }
    // Appends one line: the fragment and a line break.
    void AddNewLineToReport(const std::string& html) { text_ += html + "<br>"; }
    // Puts an HTML fragment before everything written so far.
    void Prepend(const std::string& html) { text_.insert(0, html); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace zodo
