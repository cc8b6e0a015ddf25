// Notes: the documents and design elements of a database.
//
// A note handle names a copy of the note in memory: opening reads the note
// and all its items; changes stay in memory until NSFNoteUpdate writes the
// whole note back in one transaction (and brings the views' indexes up to
// date in that same transaction). The receiver of a NOTEHANDLE closes it
// with NSFNoteClose (NoteGuard in platform/guards.h). A note handle is used
// by one thread at a time.
//
// Responses: a note whose `$Ref` item (TYPE_NOTEREF_LIST) names another
// note's UNID is a response to it. NSFNoteMakeResponse writes that item.
#pragma once

#include "platform/types.h"

namespace notes {

// Note classes. Stored in databases.
constexpr WORD NOTE_CLASS_DATA = 0x0001;  // a document
constexpr WORD NOTE_CLASS_INFO = 0x0002;
constexpr WORD NOTE_CLASS_FORM = 0x0004;
constexpr WORD NOTE_CLASS_VIEW = 0x0008;
constexpr WORD NOTE_CLASS_ICON = 0x0010;
constexpr WORD NOTE_CLASS_FILTER = 0x0200;  // agents
constexpr WORD NOTE_CLASS_ALL = 0x7FFF;

// Note flags (NOTE_INFO::Flags). Stored in databases.
constexpr WORD NOTE_FLAG_SIGNED = 0x0001;     // carries a signature ($Signature)
constexpr WORD NOTE_FLAG_SEALED = 0x0002;     // encrypted
constexpr WORD NOTE_FLAG_CANONICAL = 0x4000;  // items are in canonical (on-disk) form

// NSFNoteOpen flags. Accepted and kept for the Extension Manager record;
// every open reads the whole note.
constexpr DWORD OPEN_SUMMARY = 0x0001;
constexpr DWORD OPEN_EXPAND = 0x0004;
constexpr DWORD OPEN_NOOBJECTS = 0x0008;
constexpr DWORD OPEN_RAW_RFC822_TEXT = 0x01000000;
constexpr DWORD OPEN_RAW_MIME_PART = 0x02000000;
constexpr DWORD OPEN_RAW_MIME = OPEN_RAW_RFC822_TEXT | OPEN_RAW_MIME_PART;

// NSFNoteUpdate flags.
constexpr WORD UPDATE_FORCE = 0x0001;
constexpr WORD UPDATE_NOCOMMIT = 0x0004;

struct NOTE_INFO {
    DBHANDLE Db = DBHANDLE::Null;  // the database handle it was opened through
    NOTEID NoteID = 0;             // 0 until a new note is first updated
    UNID Unid;
    WORD Class = NOTE_CLASS_DATA;
    WORD Flags = 0;
    NOTEID Parent = 0;  // the note its `$Ref` names, 0 for a main document
    TIMEDATE Created;
    TIMEDATE Modified;  // of the last update that was written
};

// A new, empty document of `db` with a fresh UNID; nothing is written
// until NSFNoteUpdate.
STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* note);

// Opens note `id`. ERR_NOTE_NOT_FOUND when there is none,
// ERR_NOTE_DELETED when it was deleted. Raises EM_NSFNOTEOPEN (after).
STATUS NSFNoteOpen(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* note);
STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, DWORD flags, NOTEHANDLE* note);

// Writes the note back (a new note gets its id). In `mail.box`,
// EM_NSFNOTEUPDATEMAILBOX (before) runs first; a handler's refusal ends the
// update with that status and writes nothing. The write is one
// transaction; a note changed by another handle since this one opened it
// is overwritten (last writer wins).
STATUS NSFNoteUpdate(NOTEHANDLE note, WORD flags);

STATUS NSFNoteClose(NOTEHANDLE note);

// Deletes note `id` with its items and its view entries; a stub stays
// (opening the id gives ERR_NOTE_DELETED). In `mail.box`,
// EM_NSFNOTEUPDATEMAILBOX (before) runs with UPDATE_DELETED, and stubs
// older than an hour are removed with the deletion (the id then gives
// ERR_NOTE_NOT_FOUND): a mailbox's messages pass through by the thousand.
STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD flags);

STATUS NSFNoteGetInfo(NOTEHANDLE note, NOTE_INFO* info);

// What the database knows of note `id` without opening it: when it was
// last written (*modified) and its class (*note_class); either pointer may
// be null. One read of the note's header, no items: the cheap way to tell
// whether a note changed since a caller last read it. ERR_NOTE_NOT_FOUND
// when there is no such note, ERR_NOTE_DELETED when it was deleted.
STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID id, TIMEDATE* modified, WORD* note_class);
STATUS NSFNoteSetClass(NOTEHANDLE note, WORD note_class);
STATUS NSFNoteSetFlags(NOTEHANDLE note, WORD flags);

// Whether the note is signed (flag or `$Signature` item) and sealed.
STATUS NSFNoteIsSignedOrSealed(NOTEHANDLE note, bool* is_signed, bool* is_sealed);
// Removes the signature: deletes the `$Signature` items and clears the
// signed flag; a MIME body that is multipart/signed (S/MIME or PGP/MIME)
// becomes its first part, the signed content, and the signature part goes
// with the database object it may have held. In memory; NSFNoteUpdate
// writes it. On an error of the store the note may be half changed: close
// it without updating.
STATUS NSFNoteUnsign(NOTEHANDLE note);

// Makes `note` a response to the note with UNID `parent`.
STATUS NSFNoteMakeResponse(NOTEHANDLE note, const UNID* parent);

// The responses of note `parent` in note-id order: a new memory handle
// holding a DWORD count followed by count NOTEIDs (the caller frees it).
STATUS NSFNoteGetResponses(DBHANDLE db, NOTEID parent, DWORD* count, MEMHANDLE* id_table);

}  // namespace notes
