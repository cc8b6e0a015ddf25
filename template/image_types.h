// What kind of picture an attachment holds, and how large it is.
//
// The type comes from the attachment's name (ImageTypeFromName); the bytes
// must then be that picture (IsPictureOfType), so a renamed file or an
// attachment that is not a picture at all never reaches a mail. Sizes are
// read from the picture's own header.
//
// Limits: only the header is read, never the picture data; every read is
// checked against the byte count, so a damaged or truncated file gives "no
// size" rather than a read past its end.
#pragma once

#include <cstddef>

#include "platform/types.h"
#include "template/image_collection.h"

namespace zodo {

// The type code from a file name, by substring of its upper-cased form in
// this order: ".BMP" 3, ".GIF" 1, ".JPG" or ".JPEG" 2, ".PNG" 4; otherwise
// 0 (unsupported).
notes::WORD ImageTypeFromName(const char* name);

// True when `bytes` begin as a picture of `type` does: "GIF87a"/"GIF89a",
// JPEG's start-of-image marker, "BM", or PNG's eight signature bytes.
bool IsPictureOfType(const notes::BYTE* bytes, std::size_t count, notes::WORD type);

// The MIME subtype: "gif", "jpeg", "bmp", "png"; "" for another code.
const char* ImageSubtype(notes::WORD type);

// Width and height of a JFIF file whose baseline frame header carries them
// (the rich-text picture header's rule). False, with a level-1 line, for
// any other file.
bool GetJPegSize(const notes::BYTE* bytes, std::size_t count, notes::WORD& width,
                 notes::WORD& height);

// Width and height from the picture's header, quietly: GIF's logical
// screen, BMP's info header (low 16 bits), PNG's IHDR chunk, and the first
// frame header of any JPEG (JFIF or Exif, baseline or progressive). False
// when the header does not give them.
bool GetImageSize(const notes::BYTE* bytes, std::size_t count, notes::WORD type, notes::WORD& width,
                  notes::WORD& height);

}  // namespace zodo
