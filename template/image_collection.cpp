/*
 * Keeps copies of the pictures collected during one signature expansion and hands them out by
 * number. BinaryData::AddImage has a new BinaryDataStruct copy the bytes and appends it only when
 * that copy succeeded. A picture's number is its vector index plus one, and At maps it back. Each
 * getter goes through At, so a number outside 1..count gives null, 0, kImageUnsupported or empty
 * text instead of a picture.
 */
#include "template/image_collection.h"

#include <new>

#include "base/log.h"

namespace zodo {

bool BinaryDataStruct::AddImage(const notes::BYTE* bytes, const icu::UnicodeString& attrs,
                                notes::DWORD count, notes::WORD imageType) {
    // Cleared first, so a failed copy leaves the struct marked unusable.
    valid = false;
    try {
        data.assign(bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        LogLine(1, "BinaryDataStruct::AddImage-Failed to allocate memory", 0, 0);
        return false;
    }
    size = count;
    type = imageType;
    attributes = attrs;
    valid = true;
    return true;
}

notes::WORD BinaryData::AddImage(const notes::BYTE* bytes, const icu::UnicodeString& attributes,
                                 notes::DWORD size, notes::WORD type) {
    if (bytes == nullptr || images_.size() >= kMaxImages) {
        return kNoImage;
    }
    auto image = std::make_unique<BinaryDataStruct>();
    if (!image->AddImage(bytes, attributes, size, type)) {
        return kNoImage;
    }
    images_.push_back(std::move(image));
    // The number is the new count, so the first picture is 1. The cap check keeps the count at or
    // below 65534, so this cast never yields kNoImage.
    return static_cast<notes::WORD>(images_.size());
}

const BinaryDataStruct* BinaryData::At(notes::WORD n) const {
    // Zero and any number above the count give null. n - 1 is only formed after n >= 1 has been
    // tested.
    return n >= 1 && n <= images_.size() ? images_[n - 1].get() : nullptr;
}

const notes::BYTE* BinaryData::GetData(notes::WORD n) const {
    const BinaryDataStruct* image = At(n);
    return image == nullptr ? nullptr : image->data.data();
}

notes::DWORD BinaryData::GetSize(notes::WORD n) const {
    const BinaryDataStruct* image = At(n);
    return image == nullptr ? 0 : image->size;
}

notes::WORD BinaryData::GetType(notes::WORD n) const {
    const BinaryDataStruct* image = At(n);
    return image == nullptr ? notes::WORD(kImageUnsupported) : image->type;
}

void BinaryData::GetAttributes(notes::WORD n, icu::UnicodeString& out) const {
    const BinaryDataStruct* image = At(n);
    if (image == nullptr) {
        out.remove();
    } else {
        out = image->attributes;
    }
}

}  // namespace zodo
