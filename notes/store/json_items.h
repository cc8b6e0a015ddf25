// Item kinds of the database JSON form (docs/database-json.md): how one
// item's JSON ("type": "text", "number", ...) becomes a raw value and back.
//
// Each kind is an entry in a table: a name, a reader (JSON -> item) and a
// writer (item -> JSON) that says whether it can represent a given value.
// Export asks the kinds in table order and falls back to "raw" (type word
// and base64 bytes), so every item can be written. Other parts of the
// platform add kinds (rich text, MIME) with RegisterItemKind before the
// built-in "raw" fallback is reached.
//
// Readers take administrator input: every field is checked and an error
// names the field ("value: must be an array of strings"); the caller
// prefixes the item's place. Texts are UTF-8 in JSON and LMBCS in items.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/item_values.h"
#include "platform/types.h"

namespace notes::store::json {

using Json = nlohmann::ordered_json;

// What a reader produces: the item's value, its default flags and, for an
// attachment, the bytes to store in a new database object (the value then
// refers to it once the importer knows the object's id).
struct ItemPlan {
    std::string name;
    WORD flags = 0;
    RawValue value;
    bool has_object = false;
    std::vector<BYTE> object_data;  // attachment content
    std::string file_name;          // attachment file name (LMBCS)
    // Further items of the same name and flags, appended right after this
    // one (a MIME message is one `body` item per part).
    std::vector<RawValue> more_values;
};

// Context a reader or writer may need.
struct KindContext {
    std::filesystem::path base_dir;  // where "file" paths of the JSON file start
    // Export: reads database object `id` (false when it can't).
    std::function<bool(DWORD id, std::vector<BYTE>* data)> read_object;
    // Export for people (`zodo db export --readable`): a kind may describe
    // a value it could not build back byte for byte; such an export is not
    // for importing again. `fonts` then holds the note's `$Fonts` value
    // (without its type word), which names rich text's faces.
    bool readable = false;
    std::string fonts;
};

struct ItemKind {
    std::string name;
    WORD default_flags = ITEM_SUMMARY;
    // Fills `plan->value` (and object fields) from the item's JSON; false
    // with `*error` on malformed input.
    std::function<bool(const Json& item, const KindContext& context, ItemPlan* plan,
                       std::string* error)>
        read;
    // Writes the value's fields ("value", "base64", ...) into `out` when the
    // kind represents `value`; false to let the next kind try.
    std::function<bool(const RawValue& value, const KindContext& context, Json* out)> write;
    // Optional, for kinds that stand for several items at once: export
    // offers the item with the items right after it that share its name
    // and flags (`run`, at least one), and the kind answers how many of
    // them it wrote into `out` (0: let the next kind try). Used instead of
    // `write` when set.
    std::function<std::size_t(const std::vector<const RawValue*>& run, const KindContext& context,
                              Json* out)>
        write_run = nullptr;
};

// Adds a kind ahead of the built-in fallback. Not thread-safe: call at
// start-up.
void RegisterItemKind(ItemKind kind);
const ItemKind* FindItemKind(const std::string& name);
// The kinds in the order export tries them ("raw" last).
const std::vector<ItemKind>& ItemKinds();

// Times as "YYYY-MM-DDTHH:MM:SS.hhZ" (UTC, hundredths).
bool ParseTime(const std::string& text, TIMEDATE* time);
std::string FormatTime(const TIMEDATE& time);

}  // namespace notes::store::json
