// Raw item values: the byte layouts the platform stores and hands out, with
// helpers to build and read them.
//
// Every raw value begins with its 2-byte type word (TYPE_* of
// platform/types.h). All integers and doubles are little-endian; nothing is
// padded. These layouts are a storage contract: databases hold them as they
// are, so they can't be changed without breaking existing files.
//
//   TYPE_TEXT        type word, then the LMBCS bytes (no terminator)
//   TYPE_TEXT_LIST   type word, WORD count, count WORD lengths, then the
//                    texts one after the other (no terminators)
//   TYPE_NUMBER      type word, IEEE 754 double (8 bytes)
//   TYPE_NUMBER_RANGE  type word, WORD count, WORD 0 (no ranges), then
//                    count doubles
//   TYPE_TIME        type word, TIMEDATE (Innards[0], Innards[1]: 8 bytes)
//   TYPE_TIME_RANGE  type word, WORD count, WORD 0, then count TIMEDATEs
//   TYPE_NOTEREF_LIST  type word, WORD count, then count UNIDs (16 bytes
//                    each); the `$Ref` item of a response names its parent
// Other types (rich text, MIME parts, object references) carry their own
// on-disk records after the type word.
//
// The readers take untrusted bytes: they check every length against the
// buffer and answer false for a value that is short, of another type, or
// whose counts run past its end. A text read as a list is a list of one.
// Builders refuse nothing; a caller that stores the result in an item must
// keep it within the item limit (65535 bytes for text, see nsf_item.h).
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace notes {

using RawValue = std::vector<BYTE>;

namespace value_detail {
inline void PutWord(RawValue& out, WORD w) {
    out.push_back(static_cast<BYTE>(w & 0xFF));
    out.push_back(static_cast<BYTE>(w >> 8));
}
inline void PutBytes(RawValue& out, const void* p, std::size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    out.insert(out.end(), b, b + n);
}
inline WORD GetWord(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD GetDword(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline void PutDword(RawValue& out, DWORD d) {
    PutWord(out, static_cast<WORD>(d & 0xFFFF));
    PutWord(out, static_cast<WORD>(d >> 16));
}
inline void PutDouble(RawValue& out, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    PutDword(out, static_cast<DWORD>(bits));
    PutDword(out, static_cast<DWORD>(bits >> 32));
}
inline double GetDouble(const BYTE* p) {
    std::uint64_t bits = GetDword(p) | (std::uint64_t(GetDword(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
}  // namespace value_detail

// The type word of a raw value; TYPE_ERROR when it is shorter than 2 bytes.
inline WORD ValueType(const BYTE* value, std::size_t length) {
    return length < 2 ? WORD{TYPE_ERROR} : value_detail::GetWord(value);
}

inline RawValue MakeTextValue(std::string_view text) {
    RawValue out;
    out.reserve(2 + text.size());
    value_detail::PutWord(out, TYPE_TEXT);
    value_detail::PutBytes(out, text.data(), text.size());
    return out;
}

// Entries longer than 65535 bytes or more than 65535 entries can't be
// represented; the builder cuts them (callers stay far below).
inline RawValue MakeTextListValue(const std::vector<std::string>& entries) {
    RawValue out;
    const std::size_t count = entries.size() > 0xFFFF ? 0xFFFF : entries.size();
    value_detail::PutWord(out, TYPE_TEXT_LIST);
    value_detail::PutWord(out, static_cast<WORD>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = entries[i].size() > 0xFFFF ? 0xFFFF : entries[i].size();
        value_detail::PutWord(out, static_cast<WORD>(n));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = entries[i].size() > 0xFFFF ? 0xFFFF : entries[i].size();
        value_detail::PutBytes(out, entries[i].data(), n);
    }
    return out;
}

inline RawValue MakeNumberValue(double number) {
    RawValue out;
    value_detail::PutWord(out, TYPE_NUMBER);
    value_detail::PutDouble(out, number);
    return out;
}

inline RawValue MakeNumberListValue(const std::vector<double>& numbers) {
    RawValue out;
    const std::size_t count = numbers.size() > 0xFFFF ? 0xFFFF : numbers.size();
    value_detail::PutWord(out, TYPE_NUMBER_RANGE);
    value_detail::PutWord(out, static_cast<WORD>(count));
    value_detail::PutWord(out, 0);
    for (std::size_t i = 0; i < count; ++i) {
        value_detail::PutDouble(out, numbers[i]);
    }
    return out;
}

inline RawValue MakeTimeValue(const TIMEDATE& time) {
    RawValue out;
    value_detail::PutWord(out, TYPE_TIME);
    value_detail::PutDword(out, time.Innards[0]);
    value_detail::PutDword(out, time.Innards[1]);
    return out;
}

inline RawValue MakeTimeListValue(const std::vector<TIMEDATE>& times) {
    RawValue out;
    const std::size_t count = times.size() > 0xFFFF ? 0xFFFF : times.size();
    value_detail::PutWord(out, TYPE_TIME_RANGE);
    value_detail::PutWord(out, static_cast<WORD>(count));
    value_detail::PutWord(out, 0);
    for (std::size_t i = 0; i < count; ++i) {
        value_detail::PutDword(out, times[i].Innards[0]);
        value_detail::PutDword(out, times[i].Innards[1]);
    }
    return out;
}

inline RawValue MakeNoteRefValue(const UNID& parent) {
    RawValue out;
    value_detail::PutWord(out, TYPE_NOTEREF_LIST);
    value_detail::PutWord(out, 1);
    for (DWORD w : parent.words) {
        value_detail::PutDword(out, w);
    }
    return out;
}

// Text of a TYPE_TEXT value.
inline bool ReadTextValue(const BYTE* value, std::size_t length, std::string* text) {
    if (ValueType(value, length) != TYPE_TEXT) {
        return false;
    }
    text->assign(reinterpret_cast<const char*>(value + 2), length - 2);
    return true;
}

// Entries of a TYPE_TEXT_LIST value, or the one entry of a TYPE_TEXT value.
inline bool ReadTextListValue(const BYTE* value, std::size_t length,
                              std::vector<std::string>* entries) {
    entries->clear();
    const WORD type = ValueType(value, length);
    if (type == TYPE_TEXT) {
        entries->emplace_back(reinterpret_cast<const char*>(value + 2), length - 2);
        return true;
    }
    if (type != TYPE_TEXT_LIST || length < 4) {
        return false;
    }
    const std::size_t count = value_detail::GetWord(value + 2);
    std::size_t pos = 4 + 2 * count;
    if (pos > length) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = value_detail::GetWord(value + 4 + 2 * i);
        if (pos + n > length) {
            entries->clear();
            return false;
        }
        entries->emplace_back(reinterpret_cast<const char*>(value + pos), n);
        pos += n;
    }
    return true;
}

// The number of a TYPE_NUMBER value, or the first of a non-empty number list.
inline bool ReadNumberValue(const BYTE* value, std::size_t length, double* number) {
    const WORD type = ValueType(value, length);
    if (type == TYPE_NUMBER && length >= 10) {
        *number = value_detail::GetDouble(value + 2);
        return true;
    }
    if (type == TYPE_NUMBER_RANGE && length >= 14 && value_detail::GetWord(value + 2) > 0) {
        *number = value_detail::GetDouble(value + 6);
        return true;
    }
    return false;
}

// The numbers of a TYPE_NUMBER_RANGE value, or the one of a TYPE_NUMBER.
inline bool ReadNumberListValue(const BYTE* value, std::size_t length,
                                std::vector<double>* numbers) {
    numbers->clear();
    const WORD type = ValueType(value, length);
    if (type == TYPE_NUMBER) {
        double d;
        if (!ReadNumberValue(value, length, &d)) {
            return false;
        }
        numbers->push_back(d);
        return true;
    }
    if (type != TYPE_NUMBER_RANGE || length < 6) {
        return false;
    }
    const std::size_t count = value_detail::GetWord(value + 2);
    if (6 + 8 * count > length) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        numbers->push_back(value_detail::GetDouble(value + 6 + 8 * i));
    }
    return true;
}

// The time of a TYPE_TIME value, or the first of a non-empty time list.
inline bool ReadTimeValue(const BYTE* value, std::size_t length, TIMEDATE* time) {
    const WORD type = ValueType(value, length);
    std::size_t at = 0;
    if (type == TYPE_TIME && length >= 10) {
        at = 2;
    } else if (type == TYPE_TIME_RANGE && length >= 14 && value_detail::GetWord(value + 2) > 0) {
        at = 6;
    } else {
        return false;
    }
    time->Innards[0] = value_detail::GetDword(value + at);
    time->Innards[1] = value_detail::GetDword(value + at + 4);
    return true;
}

// The times of a TYPE_TIME_RANGE value, or the one of a TYPE_TIME.
inline bool ReadTimeListValue(const BYTE* value, std::size_t length, std::vector<TIMEDATE>* times) {
    times->clear();
    const WORD type = ValueType(value, length);
    if (type == TYPE_TIME) {
        TIMEDATE t;
        if (!ReadTimeValue(value, length, &t)) {
            return false;
        }
        times->push_back(t);
        return true;
    }
    if (type != TYPE_TIME_RANGE || length < 6) {
        return false;
    }
    const std::size_t count = value_detail::GetWord(value + 2);
    if (6 + 8 * count > length) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        TIMEDATE t;
        t.Innards[0] = value_detail::GetDword(value + 6 + 8 * i);
        t.Innards[1] = value_detail::GetDword(value + 10 + 8 * i);
        times->push_back(t);
    }
    return true;
}

// The first UNID of a TYPE_NOTEREF_LIST value.
inline bool ReadNoteRefValue(const BYTE* value, std::size_t length, UNID* unid) {
    if (ValueType(value, length) != TYPE_NOTEREF_LIST || length < 20 ||
        value_detail::GetWord(value + 2) == 0) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        unid->words[i] = value_detail::GetDword(value + 4 + 4 * i);
    }
    return true;
}

}  // namespace notes
