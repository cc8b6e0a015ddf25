// The FieldSource of an open note of the store: what NSFComputeEvaluate
// hands the evaluator. Reads go through NSFItemInfo and the value block;
// FIELD assignments replace every item of the name by one summary item.
// The note itself is not updated (the caller decides whether to keep the
// change, as with any change to an open note).
//
// Facts come from NSFNoteGetInfo. A view's formula runs while the store
// holds the note's database (notes/store/views/formula_seam.h), and
// NSFNoteGetInfo of a response document reads that database to find the
// parent: with `in_view` set, Facts of a response document (one with a
// `$Ref` item) gives ERR_NOT_IMPLEMENTED instead of waiting for itself.
#pragma once

#include "notes/formula/field_source.h"

namespace notes::formula {

class NoteFieldSource : public FieldSource {
  public:
    explicit NoteFieldSource(NOTEHANDLE note, bool in_view = false)
        : note_(note), in_view_(in_view) {}
    bool GetField(std::string_view name, std::string& raw) override;
    STATUS SetField(std::string_view name, std::string_view raw) override;
    std::size_t CountItems(std::string_view name) override;
    STATUS Facts(NoteFacts& facts) override;

  private:
    NOTEHANDLE note_;
    bool in_view_;
};

}  // namespace notes::formula
