// The platform's name operations (platform/names.h) over the parsers of
// this folder. Texts cross into UTF-8 for parsing so that no byte of a
// multi-byte LMBCS character is taken for a "/" or "@".
#include <cstring>
#include <string>

#include "codec/lmbcs.h"
#include "notes/names/distinguished_name.h"
#include "notes/names/mail_address.h"
#include "platform/names.h"
#include "platform/status.h"

namespace notes {

namespace {

using codec::LmbcsToUtf8;
using codec::Utf8ToLmbcs;

// Converts the UTF-8 result to LMBCS and copies it with a terminator, where `size` counts that
// terminator. A 5-byte LMBCS text needs `size` of at least 6, and `size` 5 gives
// ERR_BUFFER_TOO_SMALL. `length` is zeroed first, so every failing path reports 0.
STATUS Put(const std::string& utf8, char* out, WORD size, WORD* length) {
    if (length != nullptr)
        *length = 0;
    if (out == nullptr || size == 0) {
        return ERR_BAD_PARAM;
    }
    const std::string lmbcs = Utf8ToLmbcs(utf8);
    if (lmbcs.size() + 1 > size) {
        // On overflow the caller still gets a valid, empty string rather than a partial copy.
        out[0] = '\0';
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, lmbcs.data(), lmbcs.size());
    out[lmbcs.size()] = '\0';
    if (length != nullptr)
        *length = static_cast<WORD>(lmbcs.size());
    return NOERROR;
}

}  // namespace

STATUS DNCanonicalize(const char* name, char* out, WORD size, WORD* length) {
    if (name == nullptr) {
        return ERR_BAD_PARAM;
    }
    // The name is decoded to UTF-8 before parsing and encoded back by Put, so the caller sees
    // LMBCS on both sides.
    return Put(names::Canonicalize(LmbcsToUtf8(name)), out, size, length);
}

STATUS DNAbbreviate(const char* name, char* out, WORD size, WORD* length) {
    if (name == nullptr) {
        return ERR_BAD_PARAM;
    }
    return Put(names::Abbreviate(LmbcsToUtf8(name)), out, size, length);
}

STATUS DNParse(const char* name, DN_COMPONENTS* c) {
    if (name == nullptr || c == nullptr) {
        return ERR_BAD_PARAM;
    }
    // Zeroing first leaves every field that an early Put failure skips as an empty string with
    // OUCount 0.
    std::memset(c, 0, sizeof *c);
    names::DistinguishedName dn;
    // `flat` is set when ParseName fails, and the fields are still filled from whatever `dn`
    // holds.
    c->flat = !names::ParseName(LmbcsToUtf8(name), dn);
    STATUS status = Put(dn.Get("CN"), c->CN, sizeof c->CN, nullptr);
    // OUCount ends as the position of the last non-empty unit, not a count of them. If units 1 and
    // 3 are set, it is 3. The loop stops at the first Put failure.
    for (int i = 0; i < 4 && status == NOERROR; ++i) {
        const std::string unit = dn.OrgUnit(i + 1);
        if (!unit.empty()) {
            c->OUCount = static_cast<WORD>(i + 1);
        }
        status = Put(unit, c->OU[i], sizeof c->OU[i], nullptr);
    }
    if (status == NOERROR)
        status = Put(dn.Get("O"), c->O, sizeof c->O, nullptr);
    if (status == NOERROR)
        status = Put(dn.Get("C"), c->C, sizeof c->C, nullptr);
    if (status == NOERROR)
        status = Put(dn.domain, c->Domain, sizeof c->Domain, nullptr);
    return status;
}

// Both outputs are optional and both are attempted. The first error is the one returned.
STATUS MailParseAddress(const char* address, char* name_part, WORD name_size, char* domain_part,
                        WORD domain_size) {
    if (address == nullptr) {
        return ERR_BAD_PARAM;
    }
    const names::MailAddress parsed = names::ParseAddress(LmbcsToUtf8(address));
    STATUS status = NOERROR;
    if (name_part != nullptr) {
        status = Put(parsed.local, name_part, name_size, nullptr);
    }
    if (domain_part != nullptr) {
        const STATUS s = Put(parsed.domain, domain_part, domain_size, nullptr);
        if (status == NOERROR)
            status = s;
    }
    return status;
}

}  // namespace notes
