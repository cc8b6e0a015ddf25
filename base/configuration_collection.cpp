/*
 * Holds note handles and their options in fixed arrays, refusing any beyond kMaxDocuments, and
 * closes them on release only when from_database is set.
 */
#include "base/configuration_collection.h"

#include "platform/nsf_note.h"

namespace zodo {

ConfigurationCollection::~ConfigurationCollection() {
    Release();
}

bool ConfigurationCollection::Append(notes::NOTEHANDLE document,
                                     const CollectionDocumentOptions& options) {
    if (count_ >= kMaxDocuments) {
        return false;
    }
    documents_[count_] = document;
    options_[count_] = options;
    ++count_;
    return true;
}

void ConfigurationCollection::Release() {
    if (from_database) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (documents_[i] != notes::NOTEHANDLE{}) {
                notes::NSFNoteClose(documents_[i]);
            }
        }
    }
    // Slots are cleared even when nothing was closed, so a second Release closes nothing.
    documents_.fill(notes::NOTEHANDLE{});
    count_ = 0;
}

}  // namespace zodo
