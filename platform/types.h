// Basic types of the platform interface: handles, identifiers, item types.
//
// Handles are small value types that name an object held by the platform;
// they are never pointers into it. A null handle is 0. Whoever receives a
// handle from an open or allocate operation closes or frees it (the RAII
// guards in platform/guards.h do so on every path).
#pragma once

#include <cstdint>

namespace notes {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using STATUS = std::uint16_t;
using NOTEID = std::uint32_t;
using HMODULE = std::uint32_t;

enum class DBHANDLE : std::uint32_t { Null = 0 };
enum class NOTEHANDLE : std::uint32_t { Null = 0 };
enum class MEMHANDLE : std::uint32_t { Null = 0 };
enum class HCOLLECTION : std::uint32_t { Null = 0 };

// Identifies a locked value inside a memory handle's pool (item values,
// look-up results). `offset` is the block's position in the pool.
struct BLOCKID {
    MEMHANDLE pool = MEMHANDLE::Null;
    DWORD offset = 0;
    bool IsNull() const { return pool == MEMHANDLE::Null; }
};

// A document's universal id: four 32-bit words, the same in every replica.
// Word order: words[0] the file part's high word, words[1] its low word,
// words[2] the note part's high word, words[3] its low word. The usual text
// form (32 hexadecimal digits, e.g. in content ids and message ids) prints
// them in index order: "%08x%08x%08x%08x" of words[0], [1], [2], [3]. A
// stored $Ref value keeps the words in index order too (item_values.h).
struct UNID {
    DWORD words[4] = {0, 0, 0, 0};
    friend bool operator==(const UNID&, const UNID&) = default;
};

// A point in time: Innards[0] hundredths of a second since midnight UTC,
// Innards[1] the Julian day number. Both zero is "no time".
struct TIMEDATE {
    DWORD Innards[2] = {0, 0};
    friend bool operator==(const TIMEDATE&, const TIMEDATE&) = default;
};

// Item value types: the first word of every raw item value.
// Stored in databases: can't be changed without breaking existing files.
enum : WORD {
    TYPE_ERROR = 0x0000,
    TYPE_COMPOSITE = 0x0001,  // rich text: a stream of CD records
    TYPE_OBJECT = 0x0003,     // reference to a database object (FILEOBJECT)
    TYPE_NOTEREF_LIST = 0x0007,
    TYPE_MIME_PART = 0x0019,
    TYPE_NUMBER = 0x0300,
    TYPE_NUMBER_RANGE = 0x0301,
    TYPE_TIME = 0x0400,
    TYPE_TIME_RANGE = 0x0401,
    TYPE_TEXT = 0x0500,
    TYPE_TEXT_LIST = 0x0501,
};

// Item flags. Stored in databases.
enum : WORD {
    ITEM_SIGN = 0x0001,
    ITEM_SEAL = 0x0002,
    ITEM_SUMMARY = 0x0004,
    ITEM_READWRITERS = 0x0020,
    ITEM_NAMES = 0x0040,
    ITEM_PLACEHOLDER = 0x0100,
    ITEM_PROTECTED = 0x0200,
    ITEM_READERS = 0x0400,
    ITEM_UNCHANGED = 0x1000,
};

}  // namespace notes
