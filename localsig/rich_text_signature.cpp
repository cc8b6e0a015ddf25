#include "localsig/rich_text_signature.h"

#include <string>

#include "base/item_values.h"
#include "base/mail_items.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"
#include "platform/richtext.h"
#include "platform/status.h"
#include "richtext/record_output.h"

namespace zodo {

namespace {

using Record = std::vector<notes::BYTE>;

// Appends every record of `length` bytes at `stream`, header included, pad
// byte excluded. False when a record does not walk.
bool AppendRecords(const notes::BYTE* stream, notes::DWORD length, std::vector<Record>& records) {
    notes::CDRecordWalker walker(stream, length);
    notes::CDRecord rec;
    while (walker.Next(rec)) {
        records.emplace_back(rec.record, rec.record + rec.length);
    }
    return walker.status() == notes::NOERROR;
}

// Every record of the items `name` of `note`, in order. Each item is walked
// on its own: the last record of an item may go without its pad byte.
// False when an item is not rich text or a record does not walk.
bool ReadRecords(notes::NOTEHANDLE note, const char* name, std::vector<Record>& records) {
    return ForEachItemValue(
        note, name, [&](notes::WORD type, const notes::BYTE* data, notes::DWORD length) {
            return type == notes::TYPE_COMPOSITE && AppendRecords(data, length, records);
        });
}

bool RecordsOf(const std::vector<notes::BYTE>& stream, std::vector<Record>& records) {
    return AppendRecords(stream.data(), static_cast<notes::DWORD>(stream.size()), records);
}

bool IsEmptyParagraph(const Record& record) {
    return record.size() == 2 && record[0] == notes::SIG_CD_PARAGRAPH && record[1] == 2;
}

// The signature's records: the signed body without the scratch mail's
// own. The scratch body is a paragraph definition, a reference and one
// text run; the body step leaves the first two at the head (a signature
// at the top goes in before the text run, followed by a paragraph restart
// of an empty paragraph record and the reference) and the run once.
bool CutOutRecords(const std::vector<Record>& body, const std::vector<Record>& own,
                   std::vector<Record>& signature, std::string& why) {
    if (own.size() != 3) {
        why = "the scratch mail's rich text is not the one it was written with";
        return false;
    }
    const Record& definition = own[0];
    const Record& reference = own[1];
    const Record& sample = own[2];
    if (body.size() < 3 || body[0] != definition || body[1] != reference) {
        why = "the scratch mail's paragraph was rewritten";
        return false;
    }
    bool found = false;
    for (std::size_t i = 2; i < body.size(); ++i) {
        if (body[i] != sample) {
            signature.push_back(body[i]);
            continue;
        }
        if (found) {
            why = "the signature holds the scratch mail's sample text";
            return false;
        }
        found = true;
        const std::size_t n = signature.size();
        if (n >= 2 && signature[n - 1] == reference && IsEmptyParagraph(signature[n - 2])) {
            signature.resize(n - 2);
        }
    }
    if (!found) {
        // A modifier rewrote the sample: what is left is no signature alone.
        why = "the scratch mail's sample text was rewritten";
        return false;
    }
    return true;
}

}  // namespace

bool TakeRichTextSignature(notes::NOTEHANDLE scratch, const std::vector<notes::BYTE>& original,
                           std::vector<std::vector<notes::BYTE>>& items, std::string* why) {
    items.clear();
    std::string reason;
    auto fail = [&](const std::string& text) {
        if (why != nullptr) {
            *why = text;
        }
        return false;
    };
    notes::WORD type = 0;
    if (notes::NSFItemInfo(scratch, kBodyItem, 0, nullptr, &type, nullptr, nullptr) !=
            notes::NOERROR ||
        type != notes::TYPE_COMPOSITE) {
        return fail({});  // converted to MIME, or no body: no rich-text signature
    }
    std::vector<Record> body;
    std::vector<Record> own;
    std::vector<Record> signature;
    if (!ReadRecords(scratch, kBodyItem, body) || !RecordsOf(original, own)) {
        return fail("the scratch mail's rich text does not walk");
    }
    if (!CutOutRecords(body, own, signature, reason)) {
        return fail(reason);
    }
    if (signature.empty()) {
        return fail({});  // the body step put nothing in
    }
    std::vector<Record> fonts;
    if (notes::NSFItemIsPresent(scratch, "$Fonts", 0) && !ReadRecords(scratch, "$Fonts", fonts)) {
        return fail("the scratch mail's font table does not walk");
    }
    RecordOutput out;
    for (const Record& table : fonts) {
        if (table.size() >= 2 && table[0] == (notes::SIG_CD_FONTTABLE & 0xFF) &&
            table[1] == (notes::SIG_CD_FONTTABLE >> 8)) {
            out.AppendRecord(table);
        }
    }
    for (const Record& record : signature) {
        out.AppendRecord(record);
    }
    if (out.error()) {
        return fail(out.reason());
    }
    items = out.Items();
    return !items.empty();
}

notes::STATUS RichTextFromHtml(notes::NOTEHANDLE note, const char* item,
                               const icu::UnicodeString& html) {
    std::string utf8;
    html.toUTF8String(utf8);
    return notes::MIMEConvertHTMLToCD(note, item, utf8.data(),
                                      static_cast<notes::DWORD>(utf8.size()));
}

}  // namespace zodo
