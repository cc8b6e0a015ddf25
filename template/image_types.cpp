/*
 * Recognises the four supported picture formats and reads pixel sizes from their headers.
 * ImageTypeFromName maps a file name to a type code, and IsPictureOfType checks that the leading
 * bytes agree with that code. GetImageSize runs that check first, because the minimum counts it
 * enforces cover the fixed offsets read for GIF, BMP and PNG. JPEG sizes come from a bounded
 * marker walk. GetJPegSize is a separate, narrower JPEG reader that logs why it gives up.
 */
#include "template/image_types.h"

#include <cstring>
#include <string>

#include "base/log.h"

namespace zodo {
namespace {

// The callers check the byte count before using these readers. For example, Le16 of {0x20, 0x01}
// is 288, and Be16 of the same bytes is 8193.
unsigned Le16(const notes::BYTE* p) {
    return p[0] | (p[1] << 8);
}
unsigned Be16(const notes::BYTE* p) {
    return (p[0] << 8) | p[1];
}
std::uint32_t Be32(const notes::BYTE* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}
std::uint32_t Le32(const notes::BYTE* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Compared byte for byte with memcmp against the start of a PNG file.
constexpr notes::BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool IsFrameMarker(notes::BYTE marker) {
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool AnyJpegSize(const notes::BYTE* bytes, std::size_t count, notes::WORD& width,
                 notes::WORD& height) {
    // Each segment is 0xFF, a marker byte and a big-endian length that counts itself but not the
    // marker. That is why the step is 2 + length. For example, at 2 with length 16, the next
    // marker is at 20.
    std::size_t at = 2;  // after the start-of-image marker
    while (at + 4 <= count) {
        if (bytes[at] != 0xFF) {
            return false;
        }
        const notes::BYTE marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Standalone markers have no length field, so only their two bytes are skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;  // markers without a length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return false;  // image end or scan data before any frame header
        }
        const std::size_t length = Be16(bytes + at + 2);
        if (IsFrameMarker(marker)) {
            // The frame header holds length (2 bytes), precision (1), height (2) and width (2). So
            // height is at +5, width at +7, and at + 9 bytes must be present.
            if (at + 9 > count || length < 7) {
                return false;
            }
            height = static_cast<notes::WORD>(Be16(bytes + at + 5));
            width = static_cast<notes::WORD>(Be16(bytes + at + 7));
            return true;
        }
        // A length under 2 cannot even cover its own field, so the data is treated as damaged.
        if (length < 2) {
            return false;
        }
        at += 2 + length;
    }
    return false;
}

}  // namespace

notes::WORD ImageTypeFromName(const char* name) {
    // A null name is treated as empty and gives kImageUnsupported.
    std::string upper(name == nullptr ? "" : name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    // Matches are substrings anywhere in the name, tested in this order, so "logo.bmp.png" gives
    // BMP. ".JPG" does not occur inside ".JPEG", so both spellings are tested.
    if (upper.find(".BMP") != std::string::npos) {
        return kImageBmp;
    }
    if (upper.find(".GIF") != std::string::npos) {
        return kImageGif;
    }
    if (upper.find(".JPG") != std::string::npos || upper.find(".JPEG") != std::string::npos) {
        return kImageJpeg;
    }
    if (upper.find(".PNG") != std::string::npos) {
        return kImagePng;
    }
    return kImageUnsupported;
}

bool IsPictureOfType(const notes::BYTE* bytes, std::size_t count, notes::WORD type) {
    if (bytes == nullptr) {
        return false;
    }
    switch (type) {
        case kImageGif:
            // Ten bytes cover the width and height read at offsets 6..9.
            return count >= 10 &&
                   (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
        case kImageJpeg:
            // Only the start-of-image marker and the next 0xFF are tested.
            return count >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
        case kImageBmp:
            // Twenty-six bytes cover the width and height read at offsets 18..25.
            return count >= 26 && bytes[0] == 'B' && bytes[1] == 'M';
        case kImagePng:
            // The IHDR type sits at offset 12. Twenty-four bytes cover its width and height at
            // 16..23.
            return count >= 24 && std::memcmp(bytes, kPngSignature, 8) == 0 &&
                   std::memcmp(bytes + 12, "IHDR", 4) == 0;
        default:
            return false;
    }
}

const char* ImageSubtype(notes::WORD type) {
    switch (type) {
        case kImageGif:
            return "gif";
        case kImageJpeg:
            return "jpeg";
        case kImageBmp:
            return "bmp";
        case kImagePng:
            return "png";
        default:
            return "";
    }
}

bool GetJPegSize(const notes::BYTE* bytes, std::size_t count, notes::WORD& width,
                 notes::WORD& height) {
    // Only a file whose start-of-image is followed directly by an APP0 segment is accepted.
    if (bytes == nullptr || count < 11 || bytes[0] != 0xFF || bytes[1] != 0xD8 ||
        bytes[2] != 0xFF || bytes[3] != 0xE0) {
        LogLine(1, "GetJPegSize- failed to detect header(1)", 0, 0);
        return false;
    }
    // Five bytes are compared, so the identifier's terminating NUL must match as well.
    if (std::memcmp(bytes + 6, "JFIF", 5) != 0) {
        LogLine(1, "GetJPegSize- failed to detect header(2)", 0, 0);
        return false;
    }
    // at starts on APP0's length field. Adding a length, which counts itself, lands on the next
    // marker; for example, 4 + 16 = 20.
    std::size_t at = 4;
    std::size_t block = Be16(bytes + at);
    for (;;) {
        at += block;
        if (at + 1 >= count) {
            LogLine(1, "GetJPegSize-Passed ond of datasize", 0, 0);
            return false;
        }
        if (bytes[at] != 0xFF) {
            LogLine(1, "GetJPegSize-Not Start of Block", 0, 0);
            return false;
        }
        // Only the baseline frame marker is accepted. Any other segment is skipped by its length.
        if (bytes[at + 1] == 0xC0) {
            if (at + 9 > count) {
                LogLine(1, "GetJPegSize-Passed ond of datasize", 0, 0);
                return false;
            }
            height = static_cast<notes::WORD>(Be16(bytes + at + 5));
            width = static_cast<notes::WORD>(Be16(bytes + at + 7));
            return true;
        }
        at += 2;
        if (at + 2 > count) {
            LogLine(1, "GetJPegSize-Passed ond of datasize", 0, 0);
            return false;
        }
        block = Be16(bytes + at);
        // A zero length would never move at forward, so it ends the walk.
        if (block == 0) {
            LogLine(1, "GetJPegSize-Not Start of Block", 0, 0);
            return false;
        }
    }
}

bool GetImageSize(const notes::BYTE* bytes, std::size_t count, notes::WORD type, notes::WORD& width,
                  notes::WORD& height) {
    // The type check comes first because it guarantees the byte counts the fixed offsets below
    // need.
    if (!IsPictureOfType(bytes, count, type)) {
        return false;
    }
    switch (type) {
        case kImageGif:
            width = static_cast<notes::WORD>(Le16(bytes + 6));
            height = static_cast<notes::WORD>(Le16(bytes + 8));
            return true;
        case kImageBmp: {
            // A bottom-up picture has a positive height, a top-down one a
            // negative: the size is its magnitude.
            const auto h = static_cast<std::int32_t>(Le32(bytes + 22));
            // BMP dimensions are cut to their low 16 bits.
            width = static_cast<notes::WORD>(Le32(bytes + 18) & 0xFFFF);
            height = static_cast<notes::WORD>((h < 0 ? -h : h) & 0xFFFF);
            return true;
        }
        case kImagePng: {
            const std::uint32_t w = Be32(bytes + 16);
            const std::uint32_t h = Be32(bytes + 20);
            // PNG dimensions above 65535 are refused instead of cut.
            if (w > 0xFFFF || h > 0xFFFF) {
                return false;
            }
            width = static_cast<notes::WORD>(w);
            height = static_cast<notes::WORD>(h);
            return true;
        }
        case kImageJpeg:
            return AnyJpegSize(bytes, count, width, height);
        default:
            return false;
    }
}

}  // namespace zodo
