// BinaryData: the pictures that the "!image" tags of one signature
// expansion collected, and BinaryDataStruct, one picture in it.
//
// The template engine adds a picture and writes the placeholder
// "<<image%d>>" with its number in the tag's place; the output side (MIME:
// mime/mime_images.h) later turns each placeholder into a picture of its
// own kind. Pictures are numbered from 1 in the order they were added;
// numbers never change, so a placeholder always finds its own picture.
//
// Ownership: the collection owns copies of the bytes; pointers it hands out
// stay valid until the collection is destroyed. One collection belongs to
// one signature expansion on one thread.
//
// Limits: at most kMaxImages pictures (the placeholder number is 16 bits);
// AddImage returns kNoImage past that or when a copy cannot be made.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/types.h"

namespace zodo {

// Picture type codes, the same as the platform's rich-text picture types.
// Stored in rich text: can't be changed without breaking existing notes.
enum ImageType : notes::WORD {
    kImageUnsupported = 0,
    kImageGif = 1,
    kImageJpeg = 2,
    kImageBmp = 3,
    kImagePng = 4,
};

struct BinaryDataStruct {
    notes::DWORD size = 0;
    std::vector<notes::BYTE> data;
    notes::WORD type = kImageUnsupported;
    icu::UnicodeString attributes;  // extra HTML attribute text, may be empty
    bool valid = false;

    // Copies `size` bytes; false (logged) when they cannot be stored.
    bool AddImage(const notes::BYTE* bytes, const icu::UnicodeString& attrs, notes::DWORD count,
                  notes::WORD imageType);
};

class BinaryData {
  public:
    static constexpr notes::WORD kNoImage = 65535;
    static constexpr notes::WORD kMaxImages = 65534;

    BinaryData() = default;
    BinaryData(const BinaryData&) = delete;
    BinaryData& operator=(const BinaryData&) = delete;

    // Stores a copy of the picture; its number (from 1), or kNoImage.
    notes::WORD AddImage(const notes::BYTE* bytes, const icu::UnicodeString& attributes,
                         notes::DWORD size, notes::WORD type);

    notes::WORD GetCount() const { return static_cast<notes::WORD>(images_.size()); }
    // Picture `n` (1 .. GetCount()); null / 0 / kImageUnsupported / empty
    // for any other number.
    const notes::BYTE* GetData(notes::WORD n) const;
    notes::DWORD GetSize(notes::WORD n) const;
    notes::WORD GetType(notes::WORD n) const;
    void GetAttributes(notes::WORD n, icu::UnicodeString& out) const;

  private:
    const BinaryDataStruct* At(notes::WORD n) const;
    std::vector<std::unique_ptr<BinaryDataStruct>> images_;
};

}  // namespace zodo
