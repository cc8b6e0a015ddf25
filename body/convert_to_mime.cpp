/*
 * Converts a rich-text body to MIME with the platform's converter, first in place. When the
 * platform answers ERR_CONVERT_VIA_TEMP_DB, it converts a copy instead, held in a scratch note in
 * a scratch database. ConvertRichTextToHTML creates the conversion controls once, passes them on
 * to the scratch route, and ConversionControls destroys them on every return. The scratch route
 * copies the body, $Fonts and attachments over and saves the note. It then converts, copies the
 * body and attachments back, frees the scratch note's attachment objects and deletes the note.
 */
#include "body/convert_to_mime.h"

#include "base/log.h"
#include "base/mail_items.h"
#include "body/note_copy.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo {

namespace {

constexpr const char* kFontsItem = "$Fonts";

// Conversion controls destroyed on every path.
class ConversionControls {
  public:
    ConversionControls() = default;
    ~ConversionControls() {
        if (handle_ != notes::CCHANDLE::Null &&
            notes::MMDestroyConvControls(handle_) != notes::NOERROR) {
            LogLine(1, "ConvertRichTextToHTML: Failed to destroy CCHANDLE", 0, 0);
        }
    }
    ConversionControls(const ConversionControls&) = delete;
    ConversionControls& operator=(const ConversionControls&) = delete;
    notes::CCHANDLE* out() { return &handle_; }
    notes::CCHANDLE get() const { return handle_; }

  private:
    notes::CCHANDLE handle_ = notes::CCHANDLE::Null;
};

// The canonical flag and whether the note already has MIME parts come from the note itself, so the
// same call serves the mail and the scratch copy.
notes::STATUS Convert(notes::NOTEHANDLE note, notes::CCHANDLE controls) {
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(note, &info);
    const bool canonical = (info.Flags & notes::NOTE_FLAG_CANONICAL) != 0;
    return notes::MIMEConvertCDParts(note, canonical, notes::NSFNoteHasMIMEPart(note), controls);
}

// The scratch database, created when it does not exist yet. Another
// thread may create it at the same moment: a create that finds it made
// already is as good as our own.
notes::STATUS OpenTempDb(const std::string& path, notes::DatabaseGuard& db) {
    notes::STATUS s = notes::NSFDbOpen(path.c_str(), db.out());
    // Any outcome other than "does not exist", success included, is returned as it is.
    if (notes::ERR(s) != notes::ERR_NOEXIST) {
        if (s != notes::NOERROR) {
            LogLine(1, "CConvertRichTextToHTMLWithTmpDB: Failed to open TempDB", 0, s);
        }
        return s;
    }
    s = notes::NSFDbCreate(path.c_str(), notes::DBCLASS_NOTEFILE, false);
    // ERR_DB_EXISTS means another creator got there first; the open below then proceeds as usual.
    if (s != notes::NOERROR && notes::ERR(s) != notes::ERR_DB_EXISTS) {
        LogLine(1, "CConvertRichTextToHTMLWithTmpDB: Failed to create TempDB(2)", 0, s);
        return s;
    }
    s = notes::NSFDbOpen(path.c_str(), db.out());
    if (s != notes::NOERROR) {
        LogLine(1, "ConvertRichTextToHTMLWithTmpDB: Failed to create TempDB", 0, s);
    }
    return s;
}

}  // namespace

std::string GetTempDBPath() {
    // An unset or empty variable falls back to the relative default name.
    char path[256] = {};
    if (notes::OSGetEnvironmentString("LKZodoTempDB", path, sizeof path) && path[0] != '\0') {
        LogLine(0, "GetTempDBPath:Found Ini variable", 0, 0);
        return path;
    }
    LogLine(0, "GetTempDBPath:Getting TMP Dir", 0, 0);
    return "convert.tmp";
}

bool ConvertRichTextToHTML(notes::NOTEHANDLE note) {
    ConversionControls controls;
    if (notes::MMCreateConvControls(controls.out()) != notes::NOERROR) {
        LogLine(1, "ConvertRichTextToHTML: Failed to create CCHANDLE", 0, 0);
        return false;
    }
    notes::MMSetMessageContentEncoding(controls.get(), notes::MM_ENCODING_QUOTED_PRINTABLE);
    notes::MMSetAttachmentEncoding(controls.get(), notes::MM_ENCODING_BASE64);
    notes::MMSetMessageFormat(controls.get(), notes::MM_FORMAT_PLAIN_AND_HTML);

    const notes::STATUS s = Convert(note, controls.get());
    if (s == notes::NOERROR) {
        LogLine(0, "ConvertRichTextToHTML: CONVERTED OK!", 0, 0);
        return true;
    }
    if (notes::ERR(s) == notes::ERR_CONVERT_VIA_TEMP_DB) {
        return CConvertRichTextToHTMLWithTmpDB(note, controls.get());
    }
    LogLine(1, "ConvertRichTextToHTML: Failed to convert document", 0, s);
    return false;
}

bool CConvertRichTextToHTMLWithTmpDB(notes::NOTEHANDLE note, notes::CCHANDLE controls) {
    const std::string path = GetTempDBPath();
    notes::DatabaseGuard db;
    if (OpenTempDb(path, db) != notes::NOERROR) {
        return false;
    }
    notes::NoteGuard temp;
    notes::STATUS s = notes::NSFNoteCreate(db.get(), temp.out());
    if (s != notes::NOERROR) {
        LogLine(1, "CConvertRichTextToHTMLWithTmpDB: Failed to creat temp doc", 0, s);
        return false;
    }
    // The scratch note gets the mail's body items, and its $Fonts only when the mail has them.
    ReplaceEmailFields(temp.get(), note, kBodyItem);
    if (notes::NSFItemIsPresent(note, kFontsItem, 0)) {
        ReplaceEmailFields(temp.get(), note, kFontsItem);
    }
    CopyAttachments(temp.get(), note);
    // The note must be saved so that the NoteID read next can be used to delete it from the
    // scratch database at the end.
    s = notes::NSFNoteUpdate(temp.get(), 0);
    if (s != notes::NOERROR) {
        LogLine(1, "CConvertRichTextToHTMLWithTmpDB: Failed to save temp doc", 0, s);
        return false;
    }
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(temp.get(), &info);

    bool converted = false;
    s = Convert(temp.get(), controls);
    if (s != notes::NOERROR) {
        LogLine(1, "ConvertRichTextToHTML: Failed to convert document", 0, s);
    } else {
        // The converted body items replace the mail's own.
        ReplaceEmailFields(note, temp.get(), kBodyItem);
        // A mail without attachments has nothing to delete: no failure.
        if (!notes::NSFItemIsPresent(note, kFileItem, 0) ||
            notes::NSFItemDelete(note, kFileItem, 0) == notes::NOERROR) {
            LogLine(0, "CConvertRichTextToHTMLWithTmpDB-delete $FILE field", 0, 0);
        } else {
            LogLine(1, "CConvertRichTextToHTMLWithTmpDB-Failed to delete field %s.", 0, 0,
                    kFileItem);
        }
        CopyAttachments(note, temp.get());
        LogLine(0, "ConvertRichTextToHTML: CONVERTED OK!", 0, 0);
        converted = true;
    }
    // The attachment objects copied into the scratch database are freed before the note is closed
    // and deleted; this happens whether or not the conversion succeeded.
    FreeAttachmentObjects(temp.get());
    temp.reset();
    s = notes::NSFNoteDelete(db.get(), info.NoteID, 0);
    if (s != notes::NOERROR) {
        LogLine(1, "ConvertRichTextToHTML: Failed to delete tmp document", 0, s);
    }
    db.reset();
    LogLine(0, "CConvertRichTextToHTMLWithTmpDB: End", 0, 0);
    return converted;
}

}  // namespace zodo
