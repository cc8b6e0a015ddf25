/*
 * Turns the numbered picture placeholders of an expanded HTML signature into `<img>` elements and
 * plans, then inserts, the body parts they refer to. ParseHTMLImages walks the placeholders from
 * the highest picture number down. Pictures with equal type and bytes share the lowest-numbered
 * one's content id, and a binary image part already in the message is reused by its id. Only
 * pictures that need a new part are recorded in PlacedImages. AddImageParts later turns each
 * record into a part placed just before the closing part of the related container of
 * `parts.signed_html`, so it must run after the merge that sets that index.
 */
#include "mime/mime_images.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "mime/mime_driver_steps.h"
#include "mime/mime_structure.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "template/image_types.h"

namespace zodo {
namespace {

// The `LKDummyUNID` text is read into a buffer of this many bytes plus one, so longer item text is
// cut to fit.
constexpr std::size_t kMaxDummyUnid = 1023;

// Picture 3 gives "<<image3>>"; the same text is searched for, replaced and removed elsewhere in
// this file.
icu::UnicodeString Placeholder(notes::WORD n) {
    char text[32];
    std::snprintf(text, sizeof text, "<<image%d>>", static_cast<int>(n));
    return icu::UnicodeString(text, -1, US_INV);
}

// A view of picture `n`'s bytes without a copy, valid only while `images` is.
std::string_view Bytes(const BinaryData& images, notes::WORD n) {
    return {reinterpret_cast<const char*>(images.GetData(n)), images.GetSize(n)};
}

// A picture part of the message: its content id and where its bytes are.
struct CarriedImage {
    // The part's number in `parts`, counted from 1 as GetMimeStruct takes it.
    std::size_t index = 0;
    // The text between the angle brackets of the part's Content-ID header, in its own letter case.
    icu::UnicodeString content_id;
};

// The message's own binary picture parts with a content id: those this
// module wrote, for this or an earlier configuration.
std::vector<CarriedImage> CarriedImages(MimeParts& parts) {
    std::vector<CarriedImage> found;
    icu::UnicodeString header;
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        // Only body parts whose header can be read are looked at.
        if (part == nullptr || part->Header().cPartType != notes::MIME_PART_BODY ||
            !parts.GetHeader(i, header)) {
            continue;
        }
        icu::UnicodeString lower(header);
        lower.toLower();
        const int32_t id = lower.indexOf(u"content-id:");
        // A part qualifies only with an image content type, a content id and the binary transfer
        // encoding, the form AddImageParts writes.
        if (lower.indexOf(u"content-type: image/") < 0 || id < 0 ||
            TransferEncodingOf(header) != u"binary") {
            continue;
        }
        const int32_t open = header.indexOf(u'<', id);
        const int32_t close = open < 0 ? -1 : header.indexOf(u'>', open);
        if (close < 0) {
            continue;
        }
        found.push_back({i, icu::UnicodeString(header, open + 1, close - open - 1)});
    }
    return found;
}

// Whether carried part `carried` holds exactly `bytes`.
bool SameBytes(notes::NOTEHANDLE mail, MimeParts& parts, MimeStructureInfo& info,
               const CarriedImage& carried, std::string_view bytes) {
    MIMESTRUCT* part = parts.GetMimeStruct(carried.index);
    if (part == nullptr) {
        return false;
    }
    const notes::MIME_PART header = part->Header();
    if ((header.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0 && part->pObjectData.empty()) {
        // Written by an earlier configuration as an attachment: read it
        // once (only a large picture gets here).
        const std::string_view name = parts.Content(carried.index);
        notes::DWORD objectId = 0;
        std::vector<notes::BYTE> data;
        // A picture at or below kMaxInlineImage bytes cannot equal an object-held part, so no
        // object is read for it; a read object is kept on the part, so later comparisons do not
        // read it again.
        if (bytes.size() <= kMaxInlineImage ||
            !GetDBObjectData(mail, info, std::string(name), data, objectId)) {
            return false;
        }
        part->SetObjectData(std::move(data));
    }
    std::string_view content = parts.Content(carried.index);
    // An inline part stores the picture followed by CR LF, so picture bytes "AB" are stored as
    // "AB\r\n" and the two bytes are dropped before comparing.
    if ((header.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) == 0 && content.size() >= 2 &&
        content.substr(content.size() - 2) == "\r\n") {
        content.remove_suffix(2);
    }
    return content == bytes;
}

// Whether `attributes` size the picture already.
bool HasSize(const icu::UnicodeString& attributes) {
    icu::UnicodeString lower(attributes);
    lower.toLower();
    return lower.indexOf(u"width") >= 0 || lower.indexOf(u"height") >= 0;
}

icu::UnicodeString ImageElement(const BinaryData& images, notes::WORD n,
                                const icu::UnicodeString& contentId) {
    icu::UnicodeString attributes;
    images.GetAttributes(n, attributes);
    icu::UnicodeString element = icu::UnicodeString(u"<img src=cid:") + contentId;
    if (!attributes.isEmpty()) {
        element += u" ";
        element += attributes;
    }
    notes::WORD width = 0;
    notes::WORD height = 0;
    // Mail readers lay out a picture they have not decoded yet at a guessed
    // size; the picture's own size keeps the signature from jumping.
    if (!HasSize(attributes) &&
        GetImageSize(images.GetData(n), images.GetSize(n), images.GetType(n), width, height) &&
        width != 0 && height != 0) {
        char size[48];
        std::snprintf(size, sizeof size, " width=%u height=%u", unsigned(width), unsigned(height));
        element += icu::UnicodeString(size, -1, US_INV);
    }
    element += u">";
    return element;
}

// Removes every placeholder from 1 to the picture count; with no pictures the loop never runs.
void RemovePlaceholders(icu::UnicodeString& html, const BinaryData& images) {
    for (notes::WORD n = images.GetCount(); n >= 1; --n) {
        html.findAndReplace(Placeholder(n), icu::UnicodeString());
    }
}

}  // namespace

void GetImageContentId(notes::NOTEHANDLE mail, notes::WORD image, std::size_t position,
                       icu::UnicodeString& out) {
    char text[kMaxDummyUnid + 1] = {};
    icu::UnicodeString dummy;
    // The item's presence is checked before its text is read; without it the note's UNID is used.
    if (notes::NSFItemInfo(mail, "LKDummyUNID", 0, nullptr, nullptr, nullptr, nullptr) ==
        notes::NOERROR) {
        const notes::WORD length = notes::NSFItemGetText(mail, "LKDummyUNID", text, sizeof text);
        LMBCSToUnicode(dummy, text, length);
        char number[32];
        // Example: picture 2 at position 3 with item text "abc" gives "image2_3@abc"; at position
        // 1 "image2@abc".
        if (position != 1) {
            std::snprintf(number, sizeof number, "image%d_%d@", int(image), int(position));
        } else {
            std::snprintf(number, sizeof number, "image%d@", int(image));
        }
        out = icu::UnicodeString(number, -1, US_INV) + dummy;
        return;
    }
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(mail, &info);
    const notes::DWORD* w = info.Unid.words;
    char id[96];
    if (position != 1) {
        std::snprintf(id, sizeof id, "image%d_%d@%8.8x%8.8x%8.8x%8.8x", int(image), int(position),
                      unsigned(w[0]), unsigned(w[1]), unsigned(w[2]), unsigned(w[3]));
    } else {
        std::snprintf(id, sizeof id, "image%d@%8.8x%8.8x%8.8x%8.8x", int(image), unsigned(w[0]),
                      unsigned(w[1]), unsigned(w[2]), unsigned(w[3]));
    }
    out = icu::UnicodeString(id, -1, US_INV);
}

void ParseHTMLImages(notes::NOTEHANDLE mail, MimeParts& parts, MimeStructureInfo& info,
                     const ConfigurationCollection& collection, icu::UnicodeString& html,
                     const BinaryData& images, PlacedImages& placed) {
    // Cleared first, so a call that returns early leaves nothing for AddImageParts to insert.
    placed.parts.clear();
    if (html.isEmpty() || images.GetCount() == 0) {
        return;
    }
    bool any = false;
    // Stops at the first placeholder found; none found leaves the text untouched.
    for (notes::WORD n = 1; n <= images.GetCount() && !any; ++n) {
        any = html.indexOf(Placeholder(n)) >= 0;
    }
    if (!any) {
        return;
    }
    if (!info.bHtml) {
        LogLine(1, "ParseHTMLImages: unable to determine Image insertion point", 0, 0);
        RemovePlaceholders(html, images);
        return;
    }
    // Collected once; `decided` then keeps one content id per first picture, so the carried parts
    // are compared at most once per distinct picture.
    const std::vector<CarriedImage> carried = CarriedImages(parts);
    std::map<notes::WORD, icu::UnicodeString> decided;  // first picture of its bytes -> id
    for (notes::WORD n = images.GetCount(); n >= 1; --n) {
        const icu::UnicodeString placeholder = Placeholder(n);
        if (html.indexOf(placeholder) < 0) {
            continue;
        }
        const char* subtype = ImageSubtype(images.GetType(n));
        // A picture whose type has no known subtype loses its placeholder and gets no element.
        if (*subtype == '\0') {
            html.findAndReplace(placeholder, icu::UnicodeString());
            continue;
        }
        // The first picture with these bytes stands for all of them.
        notes::WORD first = n;
        // Example: pictures 2 and 5 of one type with equal bytes both map to `first` = 2, so both
        // elements refer to one id and at most one part is planned.
        for (notes::WORD k = 1; k < n; ++k) {
            if (images.GetType(k) == images.GetType(n) && Bytes(images, k) == Bytes(images, n)) {
                first = k;
                break;
            }
        }
        auto known = decided.find(first);
        if (known == decided.end()) {
            icu::UnicodeString contentId;
            // A carried id already holds its subtype, so nothing is appended and no part is
            // planned.
            for (const CarriedImage& c : carried) {
                if (SameBytes(mail, parts, info, c, Bytes(images, first))) {
                    contentId = c.content_id;
                    break;
                }
            }
            if (contentId.isEmpty()) {
                // The id is built from `first`, so duplicates share it, and the configuration's
                // position keeps ids of different configurations apart.
                GetImageContentId(mail, first, collection.current, contentId);
                contentId += u".";
                contentId += icu::UnicodeString(subtype, -1, US_INV);
                placed.parts.push_back({first, contentId});
            }
            known = decided.emplace(first, contentId).first;
        }
        // The element uses picture `n`'s own attributes, even when the id belongs to another
        // picture number.
        html.findAndReplace(placeholder, ImageElement(images, n, known->second));
    }
}

void AddImageParts(notes::NOTEHANDLE /*mail*/, MimeParts& parts, MimeStructureInfo& info,
                   const ConfigurationCollection& /*collection*/, const BinaryData& images,
                   const PlacedImages& placed) {
    // Only a signature that went into an HTML part brings its pictures,
    // and they go beside that part.
    if (placed.parts.empty() || parts.ReplyNoCopy() || parts.HasError() || parts.signed_html == 0) {
        return;
    }
    // `index` is the related container's closing part; each new part is inserted at it, ahead of
    // the closing delimiter.
    std::size_t index = RelatedContainerFor(parts, info, parts.signed_html);
    if (index == 0) {
        LogLine(1, "ParseHTMLImages: unable to determine Image insertion point", 0, 0);
        return;
    }
    const std::string boundary =
        ToLmbcs(icu::UnicodeString(u"--") + info.RelatedBoundary + u"\r\n");
    for (const PlacedImages::Part& image : placed.parts) {
        const char* subtype = ImageSubtype(images.GetType(image.image));
        const std::string headers = "Content-Transfer-Encoding: binary\r\nContent-Type: image/" +
                                    std::string(subtype) + "\r\nContent-ID: <" +
                                    ToLmbcs(image.content_id) + ">\r\n\r\n";
        const std::string_view bytes = Bytes(images, image.image);
        notes::MIME_PART header;
        header.wVersion = notes::MIME_PART_VERSION;
        header.cPartType = notes::MIME_PART_BODY;
        std::vector<notes::BYTE> buffer;
        std::vector<notes::BYTE> object;
        std::string attachment;
        // A part's data (boundary, headers, content) must fit its item.
        if (bytes.size() > kMaxInlineImage ||
            boundary.size() + headers.size() + bytes.size() + 2 > 0xFFFF) {
            LogLine(1, "ParseHTMLImages -WARNING you are adding a 60K inline image!", 0, 0);
            header.dwFlags = notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS |
                             notes::MIME_PART_BODY_IN_DBOBJECT | notes::MIME_PART_SHARED_DBOBJECT;
            // The part's content is then this attachment name, and the picture's bytes go into
            // `object`.
            attachment = ToLmbcs(image.content_id + u"." + icu::UnicodeString(subtype, -1, US_INV));
            buffer = BuildHostMimePart(header, boundary, headers, attachment);
            object.assign(bytes.begin(), bytes.end());
        } else {
            header.dwFlags = notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS;
            // The CR LF before the next delimiter belongs to the delimiter.
            buffer = BuildHostMimePart(header, boundary, headers, std::string(bytes) + "\r\n");
        }
        // A part that could not be built is skipped; the other pictures are still added.
        if (buffer.empty()) {
            LogLine(1, "ParseHTMLImages -INTERNAL ERROR - Failed to allocate buffer", 0, 0);
            continue;
        }
        // A failed insertion stops all further insertions, since the container's closing part may
        // no longer be at `index`.
        if (!parts.InsertMimePart(index, buffer.data(), 0, std::move(object))) {
            LogLine(1, "ParseHTMLImages -INTERNAL ERROR - Failed to allocate buffer", 0, 0);
            return;
        }
        if (!attachment.empty()) {
            // Records the attachment name on the new part, which after insertion sits at `index`.
            parts.GetMimeStruct(index)->sNewAttachment = attachment;
        }
        ++index;  // the closing part moved on by one
    }
}

}  // namespace zodo
