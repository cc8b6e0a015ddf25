// The "richtext" item kind of the database JSON form: a TYPE_COMPOSITE
// value written as the readable description of notes/richtext/description.h.
//
// Export uses it only when the description gives back the very same bytes;
// any other rich text is exported as "raw", so nothing is lost.
#include <nlohmann/json.hpp>
#include <string>

#include "notes/richtext/description.h"
#include "notes/richtext/document.h"
#include "notes/store/json_items.h"
#include "platform/item_values.h"

namespace notes::richtext {
namespace {

constexpr std::size_t kMaxItemValue = 65535;

bool ReadKind(const store::json::Json& item, const store::json::KindContext& context,
              store::json::ItemPlan* plan, std::string* error) {
    if (!item.contains("value")) {
        *error = "value: missing (a list of paragraphs)";
        return false;
    }
    Document document;
    if (!ReadDescription(item["value"], context.base_dir, &document, error)) {
        *error = "value: " + *error;
        return false;
    }
    const std::vector<BYTE> records = BuildRecords(document);
    if (records.size() + 2 > kMaxItemValue) {
        *error = "value: the rich text takes " + std::to_string(records.size() + 2) +
                 " bytes, more than one item holds (65535); split it into several "
                 "richtext items of the same name";
        return false;
    }
    plan->value.clear();
    plan->value.push_back(static_cast<BYTE>(TYPE_COMPOSITE & 0xFF));
    plan->value.push_back(static_cast<BYTE>(TYPE_COMPOSITE >> 8));
    plan->value.insert(plan->value.end(), records.begin(), records.end());
    return true;
}

bool WriteKind(const RawValue& value, const store::json::KindContext&, store::json::Json* out) {
    if (ValueType(value.data(), value.size()) != TYPE_COMPOSITE) {
        return false;
    }
    Document document;
    if (ParseRecords(value.data() + 2, value.size() - 2, &document) != NOERROR) {
        return false;
    }
    const std::vector<BYTE> again = BuildRecords(document);
    if (again.size() != value.size() - 2 ||
        !std::equal(again.begin(), again.end(), value.begin() + 2)) {
        return false;
    }
    (*out)["value"] = WriteDescription(document);
    return true;
}

// For people: every value of the run as one stream, described whatever it
// holds (records the description has no words for come out as raw runs).
std::size_t WriteReadable(const std::vector<const RawValue*>& run,
                          const store::json::KindContext& context, store::json::Json* out) {
    if (!context.readable) {
        return 0;
    }
    std::vector<BYTE> records;
    for (const RawValue* value : run) {
        if (ValueType(value->data(), value->size()) != TYPE_COMPOSITE) {
            return 0;
        }
        records.insert(records.end(), value->begin() + 2, value->end());
        if (records.size() & 1) {
            records.push_back(0);
        }
    }
    Document document;
    if (ParseRecords(records.data(), records.size(), &document, context.fonts) != NOERROR) {
        return 0;
    }
    // Paragraph styles have no words in the description and no text: left
    // out for the reader.
    for (Paragraph& paragraph : document.paragraphs) {
        std::erase_if(paragraph.runs, [](const Run& r) {
            CDRecord rec;
            return r.kind == Run::Kind::Raw &&
                   CDReadRecordHeader(r.record.data(), DWORD(r.record.size()), rec) == NOERROR &&
                   (rec.signature == SIG_CD_PABDEFINITION || rec.signature == SIG_CD_PABREFERENCE);
        });
    }
    (*out)["value"] = WriteDescription(document);
    (*out)["readable"] = true;
    return run.size();
}

// Registered when the platform library is loaded.
[[maybe_unused]] const bool registered = [] {
    store::json::ItemKind kind;
    kind.name = "richtext";
    kind.default_flags = 0;
    kind.read = ReadKind;
    kind.write = WriteKind;
    kind.write_run = [](const std::vector<const RawValue*>& run,
                        const store::json::KindContext& context, store::json::Json* out) {
        if (const std::size_t taken = WriteReadable(run, context, out)) {
            return taken;
        }
        return WriteKind(*run.front(), context, out) ? std::size_t{1} : std::size_t{0};
    };
    store::json::RegisterItemKind(std::move(kind));
    return true;
}();

}  // namespace
}  // namespace notes::richtext
