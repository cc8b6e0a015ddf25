// Canonical ⇄ host conversion of on-disk structures, and the rich-text
// record walk. Layouts come from layouts.cpp.
#include "platform/ods.h"

#include <algorithm>
#include <cstring>

#include "codec/little_endian.h"
#include "notes/ods/layouts.h"

namespace notes {

namespace {

// How far a long-form record whose length reads 0 steps.
constexpr DWORD kLongZeroStep = 8;

// Fields are 1, 2 or 4 bytes wide.
DWORD LoadLE(const BYTE* p, BYTE width) {
    return width == 1 ? p[0] : width == 2 ? codec::ReadLE16(p) : codec::ReadLE32(p);
}

void StoreLE(BYTE* p, DWORD v, BYTE width) {
    if (width == 1) {
        p[0] = static_cast<BYTE>(v);
    } else if (width == 2) {
        codec::WriteLE16(p, static_cast<WORD>(v));
    } else {
        codec::WriteLE32(p, v);
    }
}

// Host fields are stored through memcpy at their offset, in the host's own
// byte order, so this works on any host regardless of endianness.
void PutHost(BYTE* host, DWORD v, BYTE width) {
    if (width == 1) {
        BYTE b = static_cast<BYTE>(v);
        std::memcpy(host, &b, 1);
    } else if (width == 2) {
        WORD w = static_cast<WORD>(v);
        std::memcpy(host, &w, 2);
    } else {
        std::memcpy(host, &v, 4);
    }
}

DWORD GetHost(const BYTE* host, BYTE width) {
    if (width == 1) {
        return host[0];
    }
    if (width == 2) {
        WORD w;
        std::memcpy(&w, host, 2);
        return w;
    }
    DWORD d;
    std::memcpy(&d, host, 4);
    return d;
}

void ReadOne(const BYTE* src, const ods::Layout& layout, BYTE* host) {
    for (const ods::Field& f : layout.fields) {
        for (WORD i = 0; i < f.count; ++i) {
            if (f.host_offset != ods::kPad) {
                PutHost(host + f.host_offset + std::size_t(i) * f.width, LoadLE(src, f.width),
                        f.width);
            }
            src += f.width;
        }
    }
}

void WriteOne(BYTE* dst, const ods::Layout& layout, const BYTE* host) {
    for (const ods::Field& f : layout.fields) {
        for (WORD i = 0; i < f.count; ++i) {
            DWORD v = f.host_offset == ods::kPad
                          ? 0
                          : GetHost(host + f.host_offset + std::size_t(i) * f.width, f.width);
            StoreLE(dst, v, f.width);
            dst += f.width;
        }
    }
}

}  // namespace

WORD ODSLength(WORD type) {
    const ods::Layout* layout = ods::FindLayout(type);
    return layout != nullptr ? layout->canonical_length : 0;
}

STATUS ODSReadMemory(const BYTE** src, const BYTE* end, WORD type, void* out, WORD count) {
    const ods::Layout* layout = ods::FindLayout(type);
    if (layout == nullptr || src == nullptr || *src == nullptr || end == nullptr ||
        out == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (end < *src || std::size_t(end - *src) < std::size_t(layout->canonical_length) * count) {
        return ERR_ODS;
    }
    auto* host = static_cast<BYTE*>(out);
    for (WORD i = 0; i < count; ++i) {
        ReadOne(*src, *layout, host);
        *src += layout->canonical_length;
        host += layout->host_size;
    }
    return NOERROR;
}

STATUS ODSWriteMemory(BYTE** dst, BYTE* end, WORD type, const void* in, WORD count) {
    const ods::Layout* layout = ods::FindLayout(type);
    if (layout == nullptr || dst == nullptr || *dst == nullptr || end == nullptr || in == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (end < *dst || std::size_t(end - *dst) < std::size_t(layout->canonical_length) * count) {
        return ERR_ODS;
    }
    const auto* host = static_cast<const BYTE*>(in);
    for (WORD i = 0; i < count; ++i) {
        WriteOne(*dst, *layout, host);
        *dst += layout->canonical_length;
        host += layout->host_size;
    }
    return NOERROR;
}

// ---------------------------------------------------------------------------

STATUS CDReadRecordHeader(const BYTE* p, DWORD available, CDRecord& out) {
    if (p == nullptr || available < 2) {
        return ERR_ODS;
    }
    const WORD first = static_cast<WORD>(LoadLE(p, 2));
    const BYTE high = static_cast<BYTE>(first >> 8);
    CDRecord rec;
    rec.record = p;
    DWORD length = 0;
    if (high == 0x00) {
        rec.form = CDHeaderForm::Long;
        if (available < 6) {
            return ERR_ODS;
        }
        rec.signature = first;
        length = LoadLE(p + 2, 4);
    } else if (high == 0xFF) {
        rec.form = CDHeaderForm::Word;
        if (available < 4) {
            return ERR_ODS;
        }
        rec.signature = first;
        length = LoadLE(p + 2, 2);
    } else {
        rec.form = CDHeaderForm::Byte;
        rec.signature = static_cast<BYTE>(first & 0xFF);
        length = high;
    }
    const DWORD header = static_cast<BYTE>(rec.form);
    if (length == 0) {
        // A record whose length reads 0 is stepped over by its header as the
        // server's own walker sees it: a long-form header counts 8 bytes
        // there (its host size), not the 6 it takes in the stream. One at
        // the very end steps to the end.
        length =
            rec.form == CDHeaderForm::Long ? std::min<DWORD>(kLongZeroStep, available) : header;
    }
    if (length < header || length > available) {
        return ERR_ODS;
    }
    rec.length = length;
    out = rec;
    return NOERROR;
}

bool CDRecordWalker::Next(CDRecord& out) {
    if (status_ != NOERROR || pos_ >= length_ || base_ == nullptr) {
        return false;
    }
    CDRecord rec;
    STATUS s = CDReadRecordHeader(base_ + pos_, length_ - pos_, rec);
    if (s != NOERROR) {
        status_ = s;
        return false;
    }
    rec.offset = pos_;
    DWORD step = rec.length + (rec.length & 1);
    // A final odd record may lack its pad byte; the walk ends there.
    pos_ = step > length_ - pos_ ? length_ : pos_ + step;
    out = rec;
    return true;
}

STATUS EnumCompositeMemory(const BYTE* records, DWORD length, CDRecordAction action,
                           void* context) {
    if (action == nullptr || (records == nullptr && length != 0)) {
        return ERR_BAD_PARAM;
    }
    CDRecordWalker walker(records, length);
    CDRecord rec;
    while (walker.Next(rec)) {
        STATUS s = action(rec, context);
        if (s != NOERROR) {
            return s;
        }
    }
    return walker.status();
}

}  // namespace notes
