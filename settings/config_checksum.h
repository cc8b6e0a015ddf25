// Checksums of the configuration database, written on this server's
// document of view "ServerLog" after every cache rebuild so that an
// administrator can see when each process last loaded which configuration.
// The add-in writes them and never reads them back.
//
// Checksum: the standard CRC-32 (reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, final complement) of byte ranges of item values, summed
// as doubles. Quirk kept for compatibility with the values already stored
// on server documents: text-list entries, rich text and MIME parts are
// checksummed without their last byte, and a range of 0 or 1 byte gives 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/types.h"

namespace zodo {

// CRC-32 of `length` bytes.
std::uint32_t Crc32(const void* data, std::size_t length);

// The checksum of every item named `item` of `note`, by type (see the
// header comment); unsupported types add nothing and log at level 1.
double GetCRCForDocSaved(notes::NOTEHANDLE note, const char* item, notes::WORD name_length);

// The checksum of the listed items of every document of view `view`; 0
// when the view cannot be opened.
double GenerateCRCForDBView(notes::DBHANDLE db, const char* view, const char* const* items,
                            int count);

// Computes the checksum of each configuration view, writes the CRCCheck_*
// items on `server_document` and returns their sum.
double GenerateCheckNumber(notes::NOTEHANDLE server_document);

// After a cache rebuild: CRCCheck and CRCCheckDate on this server's
// "ServerLog" document. A server without a document of its own (it runs
// on the "*" document or the defaults) is traced at level 0; any other
// failure is logged at level 1. Either way nothing changes.
void UpdateServerDocCRC();

// The items UpdateServerDocCRC writes (CRCCheck, CRCCheck_*, CRCCheckDate)
// and those the platform stamps on every save ($UpdatedBy, $Revisions):
// a process's bookkeeping, not configuration.
bool IsBookkeepingItem(const char* name, notes::WORD name_length);

// A digest of what an administrator wrote on `note`: every item except the
// bookkeeping ones, by name and value, independent of item order. Two
// saves that differ only in bookkeeping give the same digest.
std::uint64_t ConfigurationDigest(notes::NOTEHANDLE note);

// The ConfigurationDigest of every document of view "ServerLog" (the
// documents UpdateServerDocCRC may write), by note id; empty when the view
// cannot be read.
std::unordered_map<notes::NOTEID, std::uint64_t> ServerDocumentDigests(notes::DBHANDLE db);

}  // namespace zodo
