// The FieldSource of an open note of the store: what NSFComputeEvaluate
// hands the evaluator. Reads go through NSFItemInfo and the value block;
// FIELD assignments replace every item of the name by one summary item.
// The note itself is not updated (the caller decides whether to keep the
// change, as with any change to an open note).
#pragma once

#include "notes/formula/field_source.h"

namespace notes::formula {

class NoteFieldSource : public FieldSource {
  public:
    explicit NoteFieldSource(NOTEHANDLE note) : note_(note) {}
    bool GetField(std::string_view name, std::string& raw) override;
    STATUS SetField(std::string_view name, std::string_view raw) override;

  private:
    NOTEHANDLE note_;
};

}  // namespace notes::formula
