// Unreferenced `$FILE` attachments as attachment parts (see attachments.h).
#include "notes/mime/attachments.h"
#include "codec/base64.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "notes/mime/header_syntax.h"
#include "notes/mime/note_items.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"

namespace notes::mime {

namespace {

struct FileItem {
    std::string name;  // LMBCS, as stored
    FILEOBJECT object;
};

STATUS CollectFile(WORD, WORD, const char* name, WORD name_length, const void* value,
                   DWORD value_length, void* context) {
    if (!EqualsIgnoreCase(std::string_view(name, name_length), kFileItem)) {
        return NOERROR;
    }
    const auto* v = static_cast<const BYTE*>(value);
    if (ValueType(v, value_length) != TYPE_OBJECT) {
        return NOERROR;
    }
    const BYTE* p = v + 2;
    const BYTE* end = v + value_length;
    FileItem file;
    if (ODSRead(p, end, file.object) != NOERROR ||
        std::size_t(end - p) < file.object.FileNameLength ||
        file.object.Header.ObjectType != OBJECT_FILE) {
        return NOERROR;
    }
    file.name.assign(reinterpret_cast<const char*>(p), file.object.FileNameLength);
    static_cast<std::vector<FileItem>*>(context)->push_back(std::move(file));
    return NOERROR;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(BYTE(text[i + 1])) &&
            std::isxdigit(BYTE(text[i + 2]))) {
            out += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The file names a part's headers give it, in UTF-8 where an RFC 2231
// form says so, else as written.
void NamesOfPart(std::string_view headers, std::vector<std::string>* names) {
    for (const HeaderField& f : SplitHeaderBytes(headers).fields) {
        std::string value = Unfold(f.Value());
        if (EqualsIgnoreCase(f.name, "Content-Disposition")) {
            // Same parameter syntax as Content-Type, behind a disposition
            // type instead of a media type.
            const std::size_t semi = value.find(';');
            value = "x/x" + (semi == std::string::npos ? std::string() : value.substr(semi));
        } else if (!EqualsIgnoreCase(f.name, "Content-Type")) {
            continue;
        }
        for (const auto& [param, text] : ParseContentType(value).params) {
            if (param == "name" || param == "filename") {
                names->push_back(text);
            } else if (param == "name*" || param == "filename*") {
                const std::size_t q = text.find('\'', text.find('\'') + 1);
                names->push_back(PercentDecode(q == std::string::npos ? text : text.substr(q + 1)));
            }
        }
    }
}

std::string MediaType(std::string_view name) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"txt", "text/plain"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"csv", "text/csv"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"bmp", "image/bmp"},
        {"ics", "text/calendar"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        for (const auto& t : kTypes) {
            if (EqualsIgnoreCase(name.substr(dot + 1), t.extension)) {
                return t.type;
            }
        }
    }
    return "application/octet-stream";
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string AttachmentHeaders(const std::string& utf8_name) {
    const std::string type = MediaType(utf8_name);
    if (IsPlainAscii(utf8_name)) {
        return "Content-Type: " + type + "; name=" + Quoted(utf8_name) +
               "\r\nContent-Disposition: attachment; filename=" + Quoted(utf8_name) +
               "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : utf8_name) {
        const BYTE b = BYTE(c);
        if (std::isalnum(b) || c == '.' || c == '-' || c == '_') {
            encoded += c;
        } else {
            encoded += {'%', kHex[b >> 4], kHex[b & 15]};
        }
    }
    const std::string word = "=?UTF-8?B?" + codec::Base64Encode(utf8_name) + "?=";
    return "Content-Type: " + type + ";\r\n name=\"" + word +
           "\"\r\nContent-Disposition: attachment;\r\n filename*=UTF-8''" + encoded +
           "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
}

std::string Base64Lines(const std::vector<BYTE>& data) {
    return codec::Base64EncodeLines(data.data(), data.size(), kBase64Line);
}

STATUS ReadObject(DBHANDLE db, DWORD id, std::vector<BYTE>* out) {
    MemoryGuard data;
    STATUS s = NSFDbReadObject(db, id, 0, MAXDWORD, data.out());
    if (s != NOERROR) {
        return s;
    }
    DWORD size = 0;
    OSMemGetSize(data.get(), &size);
    LockedObject locked(data.get());
    if (locked.get() == nullptr && size != 0) {
        return ERR_NO_MEMORY;
    }
    out->assign(locked.bytes(), locked.bytes() + size);
    return NOERROR;
}

bool OccursIn(const ParsedMessage& m, std::string_view text) {
    for (const Part& p : m.parts) {
        if (p.boundary.find(text) != std::string::npos ||
            p.headers.find(text) != std::string::npos ||
            p.content.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string FreshBoundary(const ParsedMessage& m, const std::vector<Part>& added) {
    std::size_t seed = added.size();
    for (const Part& p : added) {
        seed = seed * 31 + std::hash<std::string>{}(p.headers);
    }
    for (unsigned attempt = 0;; ++attempt) {
        char b[64];
        std::snprintf(b, sizeof b, "=_zodo_mixed_%08zX_%u", seed & 0xFFFFFFFFu, attempt);
        bool used = OccursIn(m, b);
        for (const Part& p : added) {
            used = used || p.content.find(b) != std::string::npos;
        }
        if (!used) {
            return b;
        }
    }
}

void EndWithLineBreak(std::string& content) {
    if (content.size() < 2 || content.compare(content.size() - 2, 2, "\r\n") != 0) {
        content += "\r\n";
    }
}

// The index of the epilog that closes the top multipart/mixed, or 0.
std::size_t TopMixedEpilog(const ParsedMessage& m, std::string* boundary) {
    const Part& top = m.parts.front();
    if (top.type != MIME_PART_PROLOG) {
        return 0;
    }
    for (const HeaderField& f : SplitHeaderBytes(top.headers).fields) {
        if (!EqualsIgnoreCase(f.name, "Content-Type")) {
            continue;
        }
        const ContentType type = ParseContentType(Unfold(f.Value()));
        const std::string* b = type.Param("boundary");
        if (type.type != "multipart" || type.subtype != "mixed" || b == nullptr) {
            return 0;
        }
        *boundary = *b;
        const std::string close = "--" + *b + "--";
        for (std::size_t i = 1; i < m.parts.size(); ++i) {
            if (m.parts[i].type == MIME_PART_EPILOG &&
                m.parts[i].boundary.compare(0, close.size(), close) == 0) {
                return i;
            }
        }
        return 0;
    }
    return 0;
}

}  // namespace

STATUS AddUnreferencedAttachments(DBHANDLE db, NOTEHANDLE note,
                                  const std::vector<std::string>& object_names,
                                  ParsedMessage& message) {
    std::vector<FileItem> files;
    STATUS s = NSFItemScan(note, CollectFile, &files);
    if (s != NOERROR || files.empty() || message.parts.empty()) {
        return s;
    }
    std::vector<std::string> named = object_names;
    for (const Part& p : message.parts) {
        if (p.type == MIME_PART_BODY) {
            NamesOfPart(p.headers, &named);
        }
    }
    std::vector<Part> added;
    for (const FileItem& file : files) {
        const std::string utf8 = FromLmbcs(file.name);
        if (file.object.CompressionType != COMPRESS_NONE ||
            std::find(named.begin(), named.end(), file.name) != named.end() ||
            std::find(named.begin(), named.end(), utf8) != named.end()) {
            continue;
        }
        std::vector<BYTE> data;
        s = ReadObject(db, file.object.Header.RRV, &data);
        if (s != NOERROR) {
            return s;
        }
        Part part;
        part.type = MIME_PART_BODY;
        part.flags = MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS;
        part.headers = AttachmentHeaders(utf8);
        part.content = Base64Lines(data);
        added.push_back(std::move(part));
        named.push_back(file.name);  // the same attachment twice goes out once
    }
    if (added.empty()) {
        return NOERROR;
    }
    std::string boundary;
    std::size_t at = TopMixedEpilog(message, &boundary);
    if (at == 0) {
        boundary = FreshBoundary(message, added);
        Part& first = message.parts.front();
        if (first.headers.size() < 2 ||
            first.headers.compare(first.headers.size() - 2, 2, "\r\n") != 0) {
            first.headers += "\r\n";
        }
        first.boundary = "--" + boundary + "\r\n";
        first.flags |= MIME_PART_HAS_BOUNDARY;
        Part prolog;
        prolog.type = MIME_PART_PROLOG;
        prolog.flags = MIME_PART_HAS_HEADERS;
        prolog.headers = "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
        message.parts.insert(message.parts.begin(), std::move(prolog));
        Part epilog;
        epilog.type = MIME_PART_EPILOG;
        epilog.flags = MIME_PART_HAS_BOUNDARY;
        epilog.boundary = "--" + boundary + "--\r\n";
        message.parts.push_back(std::move(epilog));
        at = message.parts.size() - 1;
    }
    EndWithLineBreak(message.parts[at - 1].content);
    for (Part& p : added) {
        p.boundary = "--" + boundary + "\r\n";
    }
    message.parts.insert(message.parts.begin() + std::ptrdiff_t(at),
                         std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
    return NOERROR;
}

}  // namespace notes::mime
