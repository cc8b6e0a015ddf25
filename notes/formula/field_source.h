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
// A FieldSource is used by one evaluation at a time; it need not be
// thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace notes::formula {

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

    // Names in upper case, for the `zodo formula` tool and tests.
    const std::map<std::string, std::string>& Items() const { return items_; }

  private:
    std::map<std::string, std::string> items_;  // upper-cased name → raw value
};

}  // namespace notes::formula
