// Where a formula's field references go: the evaluator's view of a note.
//
// The evaluator never touches the store directly. It asks a FieldSource
// for an item's raw value by name and, for `FIELD x := ...` and
// @SetField, hands it a new raw value. The platform's NSFComputeEvaluate
// adapts a note of the store to this interface; tests and the `zodo
// formula` tool use MemoryFieldSource.
//
// Names are LMBCS and compared without regard to letter case. Raw values
// begin with the type word (see notes/formula/value_codec.h).
//
// Besides its items a source may know facts about the note (@Created,
// @Modified, the database that "" names in @DbLookup); a source that does
// not know them says so and the functions fall back as
// docs/formula-language.md describes.
//
// A FieldSource is used by one evaluation at a time; it need not be
// thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace notes::formula {

// What a note knows besides its items.
struct NoteFacts {
    std::optional<TIMEDATE> created;
    std::optional<TIMEDATE> modified;
    DBHANDLE db = DBHANDLE::Null;  // the database the note belongs to (not owned)
};

class FieldSource {
  public:
    virtual ~FieldSource() = default;
    // Copies the raw value of the first item called `name` into `raw`;
    // false when the note has no such item.
    virtual bool GetField(std::string_view name, std::string& raw) = 0;
    // Replaces every item called `name` by one holding `raw`; returns a
    // platform status. A source that cannot be written returns
    // ERR_NOT_IMPLEMENTED.
    virtual STATUS SetField(std::string_view name, std::string_view raw) = 0;
    // How many items are called `name` (several `$FILE` items, say). The
    // default counts the first one only.
    virtual std::size_t CountItems(std::string_view name);
    // The note's facts; a member left unset is unknown. The default knows
    // none. NOERROR, or the status that kept the source from asking.
    virtual STATUS Facts(NoteFacts& facts);
};

// A note held in memory: item name → raw value.
class MemoryFieldSource : public FieldSource {
  public:
    bool GetField(std::string_view name, std::string& raw) override;
    STATUS SetField(std::string_view name, std::string_view raw) override;

    // Conveniences that encode the value first.
    void SetText(std::string_view name, std::string_view lmbcs);
    void SetTextList(std::string_view name, const std::vector<std::string>& lmbcs);
    void SetNumber(std::string_view name, double number);
    void SetNumberList(std::string_view name, const std::vector<double>& numbers);
    void SetTime(std::string_view name, const TIMEDATE& time);
    // Several items of one name, for @Attachments (the items read as the
    // first one).
    void SetItemCount(std::string_view name, std::size_t count);
    // @Created and @Modified of the document held here.
    void SetFacts(const NoteFacts& facts) { facts_ = facts; }

    std::size_t CountItems(std::string_view name) override;
    STATUS Facts(NoteFacts& facts) override;

    // Names in upper case, for the `zodo formula` tool and tests.
    const std::map<std::string, std::string>& Items() const { return items_; }

  private:
    std::map<std::string, std::string> items_;   // upper-cased name → raw value
    std::map<std::string, std::size_t> counts_;  // upper-cased name → items, when not 1
    NoteFacts facts_;
};

}  // namespace notes::formula
