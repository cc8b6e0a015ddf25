// The "mime" item kind of the database JSON form (docs/database-json.md):
// the MIME_PART items of one name (a mail's `body`, a configuration
// document's signature items) written as the MIME text they hold.
//
// Reading: either "message", an RFC 822 / MIME entity (header block, blank
// line, body; line ends become CR LF), parsed into parts with the whole
// top-level header block kept in the first part; or "contenttype" and
// "body", one text part (UTF-8, "Content-Transfer-Encoding: 7bit", or
// 8bit when the body is not ASCII). Every part must fit its item (65535
// bytes of variable data).
//
// Export uses it for a run of MIME_PART items of one name only when
// reading what it writes gives back the very same item values (the short
// form when that is so, else the message form); anything else (a part in
// a database object, text that is not UTF-8, lone CR or LF bytes) is
// exported as "raw", so nothing is lost.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/seven_bit.h"
#include "notes/core/fail.h"
#include "notes/mime/header_syntax.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"
#include "notes/store/json_items.h"
#include "platform/item_values.h"

namespace notes::mime {
namespace {

using store::json::Json;

// The parts of a "message": the parser's parts with the top-level fields
// moved back into the first part's headers, where a signature's reader
// (and the export of a note without a stored header block) finds them.
std::vector<Part> MessageParts(const std::string& text) {
    ParsedMessage m = ParseMessage(NormaliseLineEndings(text));
    std::string headers;
    for (const HeaderField& f : m.fields) {
        headers += f.raw;
    }
    Part& first = m.parts.front();
    first.headers = headers + SplitHeaderBytes(first.headers).rest;
    return std::move(m.parts);
}

bool BodyPart(const std::string& content_type, const std::string& body, Part* part,
              std::string* error) {
    const ContentType type = ParseContentType(content_type);
    if (type.type != "text" || content_type.find_first_of("\r\n") != std::string::npos) {
        return Fail(error,
                    "contenttype: the short form holds text (text/...); write other content as a "
                    "\"message\"");
    }
    const std::string* charset = type.Param("charset");
    if (charset != nullptr && !EqualsIgnoreCase(*charset, "UTF-8") &&
        !(EqualsIgnoreCase(*charset, "us-ascii") && codec::IsSevenBit(body))) {
        return Fail(error,
                    "contenttype: the body is UTF-8; write another charset as a \"message\"");
    }
    const std::string full = charset == nullptr ? content_type + "; charset=UTF-8" : content_type;
    part->type = MIME_PART_BODY;
    part->headers = "Content-Type: " + full + "\r\nContent-Transfer-Encoding: " +
                    (codec::IsSevenBit(body) ? "7bit" : "8bit") + "\r\n\r\n";
    part->content = NormaliseLineEndings(body);
    return true;
}

bool ReadParts(const Json& item, std::vector<Part>* parts, std::string* error) {
    const auto message = item.find("message");
    const auto body = item.find("body");
    const auto type = item.find("contenttype");
    if ((message != item.end()) == (body != item.end() || type != item.end())) {
        return Fail(error, "give either \"message\" or \"contenttype\" with \"body\"");
    }
    if (message != item.end()) {
        if (!message->is_string() || message->get<std::string>().empty()) {
            return Fail(error, "message: must be the text of a MIME message");
        }
        *parts = MessageParts(message->get<std::string>());
        return true;
    }
    if (type == item.end() || !type->is_string() || body == item.end() || !body->is_string()) {
        return Fail(error, "contenttype and body: must both be strings");
    }
    Part part;
    if (!BodyPart(type->get<std::string>(), body->get<std::string>(), &part, error)) {
        return false;
    }
    parts->push_back(std::move(part));
    return true;
}

bool EncodeAll(const std::vector<Part>& parts, std::vector<RawValue>* values, std::string* error) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!FitsInline(parts[i])) {
            return Fail(error, "message: part " + std::to_string(i + 1) +
                                   " is larger than one item holds (65535 bytes)");
        }
        std::vector<BYTE> value;
        if (EncodePartItem(parts[i], std::nullopt, value) != NOERROR) {
            return Fail(error, "message: part " + std::to_string(i + 1) + " can't be stored");
        }
        values->push_back(RawValue(value.begin(), value.end()));
    }
    return true;
}

bool ReadKind(const Json& item, const store::json::KindContext&, store::json::ItemPlan* plan,
              std::string* error) {
    std::vector<Part> parts;
    std::vector<RawValue> values;
    if (!ReadParts(item, &parts, error) || !EncodeAll(parts, &values, error)) {
        return false;
    }
    plan->value = std::move(values.front());
    plan->more_values.assign(std::make_move_iterator(values.begin() + 1),
                             std::make_move_iterator(values.end()));
    return true;
}

bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const BYTE c = BYTE(s[i]);
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((BYTE(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// CR LF -> LF, for a text that reads back through NormaliseLineEndings.
std::string Readable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

std::size_t WriteRun(const std::vector<const RawValue*>& run, const store::json::KindContext&,
                     Json* out) {
    std::vector<Part> parts;
    for (const RawValue* value : run) {
        Part part;
        if (ValueType(value->data(), value->size()) != TYPE_MIME_PART ||
            DecodePartItem(
                std::string_view(reinterpret_cast<const char*>(value->data()), value->size()),
                part) != NOERROR ||
            (part.flags & MIME_PART_BODY_IN_DBOBJECT)) {
            break;
        }
        parts.push_back(std::move(part));
    }
    if (parts.empty() || !parts.front().boundary.empty()) {
        return 0;
    }
    // The whole run, as the reader would give it back.
    auto same = [&](const Json& candidate) {
        std::vector<Part> again;
        std::vector<RawValue> values;
        std::string error;
        if (!ReadParts(candidate, &again, &error) || !EncodeAll(again, &values, &error) ||
            values.size() != parts.size()) {
            return false;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] != *run[i]) {
                return false;
            }
        }
        return true;
    };
    if (parts.size() == 1) {
        const std::string& h = parts.front().headers;
        const std::string prefix = "Content-Type: ";
        const std::size_t end = h.find("\r\n");
        if (h.compare(0, prefix.size(), prefix) == 0 && end != std::string::npos &&
            ValidUtf8(parts.front().content)) {
            Json candidate = Json::object();
            candidate["contenttype"] = h.substr(prefix.size(), end - prefix.size());
            candidate["body"] = Readable(parts.front().content);
            if (ValidUtf8(candidate["contenttype"].get<std::string>()) && same(candidate)) {
                (*out)["contenttype"] = candidate["contenttype"];
                (*out)["body"] = candidate["body"];
                return 1;
            }
        }
    }
    ParsedMessage m;
    m.parts = parts;
    const std::string text = SerializeMessage(m);
    if (!ValidUtf8(text)) {
        return 0;
    }
    Json candidate = Json::object();
    candidate["message"] = Readable(text);
    if (!same(candidate)) {
        return 0;
    }
    (*out)["message"] = candidate["message"];
    return parts.size();
}

// Registered when the platform library is loaded.
[[maybe_unused]] const bool registered = [] {
    store::json::ItemKind kind;
    kind.name = "mime";
    kind.default_flags = 0;
    kind.read = ReadKind;
    kind.write = [](const RawValue&, const store::json::KindContext&, Json*) { return false; };
    kind.write_run = WriteRun;
    store::json::RegisterItemKind(std::move(kind));
    return true;
}();

}  // namespace
}  // namespace notes::mime
