/*
 * Builds the one-line log entry of a delivery from its outcome and the add-in's report, leaving
 * out the optional parts whose value is empty. OneLine keeps every piece on a single line, and
 * Quoted also escapes quotes and backslashes around names that may hold separators.
 */
#include "host/message_log.h"

namespace zodo::host {

namespace {

// `text` with control characters replaced, so that it stays on the line.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Bytes 0x00 to 0x1f and DEL become '?'. Bytes 0x80 and up pass unchanged: the cast keeps
        // them from counting as control characters where char is signed.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return out;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : OneLine(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string FormatMessageLine(std::string_view id, const Delivery& delivery,
                              std::string_view from) {
    const codec::MessageReport& report = delivery.report;
    std::string line = OneLine(id) + ": " + OneLine(delivery.outcome);
    if (!delivery.reported) {
        line += " (the add-in left no report: it found no signature cache)";
    } else if (!report.reason.empty()) {
        line += " (" + OneLine(report.reason) + ")";
    }
    // An empty from argument falls back to the delivery's own sender address.
    if (from.empty()) {
        from = delivery.from;
    }
    if (!from.empty()) {
        line += ", from=<" + OneLine(from) + ">";
    }
    if (!report.sender.empty()) {
        line += ", sender=" + Quoted(report.sender);
    }
    if (!report.configurations.empty()) {
        line += ", config=";
        for (std::size_t i = 0; i < report.configurations.size(); ++i) {
            line += (i > 0 ? "," : "") + Quoted(report.configurations[i]);
        }
    }
    if (!report.mail.empty()) {
        line += ", mail=" + OneLine(report.mail);
    }
    if (!report.placements.empty()) {
        std::string placed;
        for (const codec::MessageReport::Placement& p : report.placements) {
            // Placements that put nothing anywhere are dropped; when all are dropped,
            // signature=none still shows that the report had placements. For example, two
            // placements could read "A"/html/top+"B"/text/bottom.
            if (p.where != "none") {
                placed += (placed.empty() ? "" : "+") + Quoted(p.configuration) + "/" +
                          OneLine(p.kind) + "/" + OneLine(p.where);
            }
        }
        line += ", signature=" + (placed.empty() ? std::string("none") : placed);
    }
    if (!report.rules.empty()) {
        line += ", rules=";
        for (std::size_t i = 0; i < report.rules.size(); ++i) {
            const codec::MessageReport::Rule& r = report.rules[i];
            line += (i > 0 ? "+" : "") + Quoted(r.rule) + "/" +
                    (r.field.empty() ? std::string("body") : OneLine(r.field));
        }
    }
    if (delivery.reported) {
        line += ", time=" + std::to_string(report.microseconds) + "us";
    }
    return line;
}

}  // namespace zodo::host
