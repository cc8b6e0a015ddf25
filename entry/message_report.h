// The hook's report of one message for the host that stored it: an
// observer of the pipeline (base/pipeline_observer.h) that keeps the
// summary a mail service logs (outcome and reason, sender, configurations,
// new mail or reply, where each signature went, the modifier rules that
// fired, the time spent) and writes it into the note's $ZodoReport item.
// The item, its text form and who asks for it: codec/message_report.h.
//
// One recorder belongs to one message on one thread.
#pragma once

#include "base/pipeline_observer.h"
#include "codec/message_report.h"
#include "platform/types.h"

namespace zodo {

// The note carries $ZodoReport: its host asks for the report.
bool MessageReportRequested(notes::NOTEHANDLE note);

class MessageReportRecorder : public PipelineObserver {
  public:
    // Writes the report into the note's $ZodoReport item; nothing when the
    // pipeline never told the outcome (the message passed uncounted), so
    // the host finds its own request there and knows.
    void WriteTo(notes::NOTEHANDLE note) const;

    const codec::MessageReport& report() const { return report_; }

    void Sender(const icu::UnicodeString& from, const icu::UnicodeString& sender,
                bool internal) override;
    void DocumentOffered(const icu::UnicodeString& name, bool added, const char* refused) override;
    void DocumentStarted(std::size_t index, const icu::UnicodeString& name) override;
    void SignaturePlaced(const SignaturePlacement& placement) override;
    void RuleFired(const RuleFiring& firing) override;
    void Outcome(MessageOutcome outcome, const char* reason, std::uint64_t microseconds) override;

  private:
    codec::MessageReport report_;
    std::string document_;  // the document the body step works on
    bool finished_ = false;
};

}  // namespace zodo
