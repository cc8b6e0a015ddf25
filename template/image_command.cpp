// "!image db= view= key= file= [attributes=]": a picture for the
// signature, taken from an attachment of a document of any database.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/note_text.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "template/commands.h"
#include "template/expansion_values.h"
#include "template/image_collection.h"
#include "template/image_types.h"
#include "template/tags.h"
#include "template/trace.h"
#include "template/view_lookup.h"

namespace zodo {
namespace {

// Compared with the masked status of NSFItemInfoNext, only to log the ordinary end of the $FILE
// items.
constexpr notes::STATUS kNoMoreItems = 0x222;

// The largest picture a signature takes, in bytes.
unsigned long MaxImageBytes() {
    // A setting of zero or below falls back to kDefaultMaxImageKB. For example, 512 gives 524288
    // bytes.
    long kb = notes::OSGetEnvironmentLong("LKMaxImageKB");
    if (kb <= 0) {
        kb = kDefaultMaxImageKB;
    }
    return static_cast<unsigned long>(kb) * 1024UL;
}

icu::UnicodeString FromLmbcs(const char* bytes, std::size_t length) {
    return LmbcsLinesToUnicode(bytes, length);
}

}  // namespace

// Tests one $FILE item against the wanted file name. When it matches and holds an acceptable
// picture, the function copies the picture into images and sets tag to its placeholder. Every
// rejection returns false with tag untouched, so the caller can go on to the next item.
bool CopyAttachment(notes::DBHANDLE db, const char* wanted, const icu::UnicodeString& attributes,
                    notes::BLOCKID value, notes::DWORD length, notes::NOTEHANDLE /*doc*/,
                    BinaryData& images, icu::UnicodeString& tag, const ImageSource& source) {
    // The item value stays locked while block lives. Both src and end point into it.
    notes::LockedBlock block(value);
    if (block.get() == nullptr) {
        LogLine(1, "CopyAttachment-Failed Lock BLOCKID for $FILE Field", 0, 0);
        return false;
    }
    // The leading two bytes of the value are skipped before the file object is read.
    const notes::BYTE* src = block.bytes() + 2;
    const notes::BYTE* end = block.bytes() + length;
    notes::FILEOBJECT file;
    // ODSRead advances src past the file object. The file name follows it directly, so the bytes
    // that remain must cover FileNameLength.
    if (length < 2 || notes::ODSRead(src, end, file) != notes::NOERROR ||
        static_cast<std::size_t>(end - src) < file.FileNameLength) {
        return false;
    }
    // The name in the item has no terminator, so its length comes from the file object.
    const std::string name(reinterpret_cast<const char*>(src), file.FileNameLength);
    // The whole name is compared, however long: a cut name could match
    // another file.
    const icu::UnicodeString have = FromLmbcs(name.data(), name.size());
    const icu::UnicodeString want = FromLmbcs(wanted, std::char_traits<char>::length(wanted));
    // Both names are converted from LMBCS and compared without case, so "Logo.PNG" matches
    // "logo.png".
    if (have.caseCompare(want, U_FOLD_CASE_DEFAULT) != 0) {
        return false;
    }
    // The type comes from the attachment's own name, and the bytes are checked against it further
    // down.
    const notes::WORD type = ImageTypeFromName(ToNative(have).c_str());
    if (type == kImageUnsupported) {
        LogLine(1, "CopyAttachment:Unsupported image type BMP,GIF and JPG only  - file %s", 0, 0,
                source.file.c_str());
        return false;
    }
    // The bytes are copied as stored, so a compressed attachment would not be a usable picture.
    if (file.CompressionType != notes::COMPRESS_NONE) {
        LogLine(1,
                "CopyAttachment:The file is compressed - Larkspur mail signature is unable to "
                "uncompress attachments %s",
                0, 0, source.file.c_str());
        return false;
    }
    notes::DWORD size = 0;
    // The stored size is asked for before anything is read, so the LKMaxImageKB limit can be
    // applied first.
    notes::STATUS status = notes::NSFDbGetObjectSize(db, file.Header.RRV, file.Header.ObjectType,
                                                     &size, nullptr, nullptr);
    if (status != notes::NOERROR) {
        LogLine(1, "CopyAttachment-Failed to read Object Size", 0, status);
        return false;
    }
    // Checked before reading: a huge attachment is never loaded.
    if (size > MaxImageBytes()) {
        LogLine(1,
                "CopyAttachment:Image of %lu bytes is larger than LKMaxImageKB allows - left out "
                "- %s - %s - %s - %s",
                0, 0, static_cast<unsigned long>(size), source.db.c_str(), source.view.c_str(),
                source.key.c_str(), source.file.c_str());
        return false;
    }
    // The buffer read here is held only for the rest of this call. AddImage copies the bytes out
    // of it, so the collection does not depend on it.
    notes::MemoryGuard memory;
    status = notes::NSFDbReadObject(db, file.Header.RRV, 0, notes::MAXDWORD, memory.out());
    if (status != notes::NOERROR) {
        LogLine(1, "CopyAttachment-Failed to read Object", 0, status);
        return false;
    }
    notes::DWORD read = 0;
    // What is validated and stored is the size of the block actually read, not the size reported
    // earlier.
    notes::OSMemGetSize(memory.get(), &read);
    notes::LockedObject bytes(memory.get());
    // A null lock counts as a failure only when the block has bytes. An empty object goes on to
    // IsPictureOfType, which rejects null.
    if (bytes.get() == nullptr && read != 0) {
        LogLine(1, "CopyAttachment-Failed to read Object", 0, 0);
        return false;
    }
    // This catches a renamed file, such as a text file called "logo.png".
    if (!IsPictureOfType(bytes.bytes(), read, type)) {
        LogLine(1,
                "CopyAttachment:The file is not the %s picture its name says - left out - %s - %s "
                "- %s - %s",
                0, 0, ImageSubtype(type), source.db.c_str(), source.view.c_str(),
                source.key.c_str(), source.file.c_str());
        return false;
    }
    // kNoImage means the collection is full or the copy failed; nothing has been stored in either
    // case.
    const notes::WORD number = images.AddImage(bytes.bytes(), attributes, read, type);
    if (number == BinaryData::kNoImage) {
        LogLine(1, "CopyAttachment:Failed to add the image - left out - %s - %s - %s - %s", 0, 0,
                source.db.c_str(), source.view.c_str(), source.key.c_str(), source.file.c_str());
        return false;
    }
    char placeholder[32];
    // The third picture gives "<<image3>>". The buffer fits any 16-bit number.
    std::snprintf(placeholder, sizeof placeholder, "<<image%d>>", static_cast<int>(number));
    tag = icu::UnicodeString::fromUTF8(placeholder);
    return true;
}

// Expands an "!image" tag. It reads four required parameters and an optional attributes=
// parameter, then finds documents by key in the view. It opens the first one and walks its $FILE
// items until CopyAttachment accepts one, leaving the placeholder in tag. Each failure is reported
// through ReportTagFailure and returns false.
bool DoImageLookup(notes::NOTEHANDLE /*note*/, icu::UnicodeString& tag, OutputFormat /*format*/,
                   BinaryData* images) {
    // Without a collection the tag expands to nothing but still succeeds, so the rest of the
    // signature is built.
    if (images == nullptr) {
        tag.remove();
        LogLine(0, "DoImageLookup-Param-NULL CACHE - ignoring", 0, 0);
        return true;
    }
    icu::UnicodeString db, view, key, file, attributes;
    // Parameters are checked in order, and only the first missing one is reported.
    if (!GETNAMEDPARAM(u"db=", tag, db)) {
        LogLine(0, "DoImageLookup-Param-db-FAILED", 0, 0);
        ReportTagFailure("db=", "missing (the tag needs db=)");
        return false;
    }
    if (!GETNAMEDPARAM(u"view=", tag, view)) {
        LogLine(0, "DoImageLookup-Param-view-FAILED", 0, 0);
        ReportTagFailure("view=", "missing (the tag needs view=)");
        return false;
    }
    if (!GETNAMEDPARAM(u"key=", tag, key)) {
        LogLine(0, "DoImageLookup-Param-key-FAILED", 0, 0);
        ReportTagFailure("key=", "missing (the tag needs key=)");
        return false;
    }
    if (!GETNAMEDPARAM(u"file=", tag, file)) {
        LogLine(0, "DoImageLookup-Param-image-FAILED", 0, 0);
        ReportTagFailure("file=", "missing (the tag needs file=)");
        return false;
    }
    // attributes stays empty when the parameter is absent.
    if (GetParamFlat(u"attributes=", tag, attributes)) {
        // The attributes go into the picture's HTML element: a value from
        // the mail or a look-up in them is escaped there.
        attributes = RenderFlat(UnescapeFlat(attributes), ValueContext::kHtml);
    }
    // Native-charset copies, used only in log lines.
    const ImageSource source{ToNative(db), ToNative(view), ToNative(key), ToNative(file)};

    // LookupByKey leaves the database open in this guard. It is used again to open the document
    // and read its objects.
    notes::DatabaseGuard database;
    const ViewLookupResult found =
        LookupByKey(ToLmbcs(db).c_str(), ToLmbcs(view).c_str(), ToLmbcs(key).c_str(), database);
    // kFindKey is not reported inside the switch. It joins the empty-result case below, so both
    // report "found nothing".
    switch (found.failed) {
        case ViewLookupStep::kNone:
            break;
        case ViewLookupStep::kOpenDatabase:
            LogLine(1, "DoImageLookup-LookupDB Opened FAILED-%s", 0, found.status,
                    source.db.c_str());
            ReportTagFailure("db=", "database ", db,
                             " cannot be opened (a path relative to the data directory)");
            return false;
        case ViewLookupStep::kFindView:
            LogLine(1, "DoImageLookup-Lookup View Opened FAILED - %s - %s", 0, found.status,
                    source.db.c_str(), source.view.c_str());
            ReportTagFailure("view=", "database ", db, " has no view ", view,
                             " (zodo db views lists its views)");
            return false;
        case ViewLookupStep::kOpenCollection:
            LogLine(1, "DoImageLookup-Lookup View Collection Opened FAILED - %s - %s", 0,
                    found.status, source.db.c_str(), source.view.c_str());
            ReportTagFailure("view=", "view ", view, " of database ", db, " cannot be read");
            return false;
        case ViewLookupStep::kFindKey:
            break;  // no match: below
        case ViewLookupStep::kReadEntries:
            LogLine(1, "DODBLOOKUP-NIF READ ENTRIED FAILED.", 0, found.status);
            ReportTagFailure("view=", "the entries of view ", view, " of database ", db,
                             " cannot be read");
            return false;
    }
    if (found.failed == ViewLookupStep::kFindKey || found.note_ids.empty()) {
        LogLine(1, "DoImageLookup-No Documents found(2)! - %s - %s - %s", 0, found.status,
                source.db.c_str(), source.view.c_str(), source.key.c_str());
        ReportTagFailure("key=", "found nothing: no document under key ", key, " in view ", view,
                         " of database ", db);
        return false;
    }
    // Several matches are only logged; the first note id is used.
    if (found.note_ids.size() > 1) {
        LogLine(0, "DODBLOOKUP-WARNING Multiple documents found - using first one!.", 0, 0);
    }
    notes::NoteGuard doc;
    notes::STATUS status = notes::NSFNoteOpen(database.get(), found.note_ids.front(),
                                              notes::OPEN_RAW_MIME_PART, doc.out());
    if (status != notes::NOERROR) {
        LogLine(1, "DODBLOOKUP-Open Document FAILED.", 0, status);
        ReportTagFailure("key=", "the document under key ", key, " cannot be opened");
        return false;
    }
    // LMBCS, because CopyAttachment converts it back with FromLmbcs before comparing.
    const std::string wanted = ToLmbcs(file);
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    // If there is no first $FILE item, the loop below does not run and the tag is reported as
    // having no usable picture.
    status = notes::NSFItemInfo(doc.get(), "$FILE", 0, &item, &type, &value, &length);
    if (status != notes::NOERROR) {
        LogLine(1, "CopyAttachments:NSFItemInfo Failed", 0, status);
    }
    bool taken = false;
    // The loop stops at the first accepted attachment, or at the first failing status from
    // NSFItemInfoNext, which includes the end of the items.
    while (status == notes::NOERROR && !taken) {
        // $FILE items that are not objects are passed over without calling CopyAttachment.
        taken = type == notes::TYPE_OBJECT &&
                CopyAttachment(database.get(), wanted.c_str(), attributes, value, length, doc.get(),
                               *images, tag, source);
        if (!taken) {
            status =
                notes::NSFItemInfoNext(doc.get(), item, "$FILE", 0, &item, &type, &value, &length);
            // The status is masked to its low bits before the comparison. This only chooses the
            // log line.
            if ((status & 0x3FFF) == kNoMoreItems) {
                LogLine(0, "CopyAttachments:NSFItemInfoNext - no more Itens", 0, 0);
            }
        }
    }
    // CopyAttachment has already logged why each candidate was refused, and the report points
    // there.
    if (!taken) {
        LogLine(1, "CopyAttachments:Failed to find image in document %s - %s - %s - %s ", 0, 0,
                source.db.c_str(), source.view.c_str(), source.key.c_str(), source.file.c_str());
        ReportTagFailure("file=", "no usable picture ", file,
                         " attached to the document under key ", key,
                         " (the console lines above say why)");
        return false;
    }
    return true;
}

}  // namespace zodo
