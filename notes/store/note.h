// An open note in memory, and the table of open notes.
//
// Block numbering in a note's pool: every item gets a serial number when it
// enters the note (1, 2, ...; never reused while the note is open). Its
// item block is {pool, serial * 2}, its value block {pool, serial * 2 + 1}.
// A block therefore stays valid until its own item is changed or deleted
// (a changed item gets a new serial) or the note is closed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notes/store/database.h"
#include "platform/item_values.h"
#include "platform/types.h"

namespace notes::store {

struct Item {
    DWORD serial = 0;
    std::string name;
    WORD flags = 0;
    RawValue value;  // type word first
};

struct Note {
    std::shared_ptr<Database> db;
    DBHANDLE db_handle = DBHANDLE::Null;
    NOTEHANDLE handle = NOTEHANDLE::Null;
    MEMHANDLE pool = MEMHANDLE::Null;
    NOTEID id = 0;
    UNID unid;
    WORD note_class = 0x0001;
    WORD flags = 0;
    TIMEDATE created;
    TIMEDATE modified;
    DWORD open_flags = 0;
    std::string profile;  // "name\x01user" (lower case) for a profile note
    std::vector<std::unique_ptr<Item>> items;
    DWORD next_serial = 1;

    // Index of the first item named `name` at or after `from`; -1 if none.
    int Find(std::string_view name, std::size_t from = 0) const;
    int FindSerial(DWORD serial) const;
    void Append(std::string_view name, WORD flags, RawValue value);
    // Removes every item of that name; returns how many.
    int Remove(std::string_view name);
};

bool SameName(std::string_view a, std::string_view b);

std::shared_ptr<Note> FindNote(NOTEHANDLE note);
// Registers a note read or made by the store itself and gives its handle.
NOTEHANDLE RegisterNote(std::shared_ptr<Note> note);
// Closes a note registered by the store.
void UnregisterNote(NOTEHANDLE note);

// Reads note `id` of `db` (caller holds db.conn.mutex()).
STATUS LoadNote(Database& db, NOTEID id, Note* note);
// Writes `note` (caller holds the mutex and a transaction): row, items,
// design names and view indexes.
STATUS WriteNote(Database& db, Note& note);

// Pointer for OSLockBlock on a note pool block.
void* LockItemBlock(NOTEHANDLE note, DWORD offset);

UNID NewUnid();

}  // namespace notes::store
