#include "notes/formula/field_source.h"

#include <cstring>

#include "codec/little_endian.h"
#include "platform/status.h"

namespace notes::formula {

namespace {

std::string Key(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

void PutWord(std::string& out, WORD w) {
    codec::AppendLE16(out, w);
}

void PutDouble(std::string& out, double v) {
    char bytes[8];
    std::memcpy(bytes, &v, 8);  // the platform's values are little-endian, as this host
    out.append(bytes, 8);
}

}  // namespace

std::size_t FieldSource::CountItems(std::string_view name) {
    std::string raw;
    return GetField(name, raw) ? 1 : 0;
}

STATUS FieldSource::Facts(NoteFacts&) {
    return NOERROR;
}

std::size_t MemoryFieldSource::CountItems(std::string_view name) {
    const std::string key = Key(name);
    auto it = counts_.find(key);
    if (it != counts_.end()) {
        return it->second;
    }
    return items_.count(key);
}

STATUS MemoryFieldSource::Facts(NoteFacts& facts) {
    facts = facts_;
    return NOERROR;
}

void MemoryFieldSource::SetItemCount(std::string_view name, std::size_t count) {
    const std::string key = Key(name);
    if (count == 0) {
        items_.erase(key);
        counts_.erase(key);
        return;
    }
    if (items_.count(key) == 0) {
        SetText(name, "");
    }
    counts_[key] = count;
}

bool MemoryFieldSource::GetField(std::string_view name, std::string& raw) {
    auto it = items_.find(Key(name));
    if (it == items_.end()) {
        return false;
    }
    raw = it->second;
    return true;
}

STATUS MemoryFieldSource::SetField(std::string_view name, std::string_view raw) {
    // Like the store: the new item replaces every item of that name.
    counts_.erase(Key(name));
    items_[Key(name)] = std::string(raw);
    return NOERROR;
}

void MemoryFieldSource::SetText(std::string_view name, std::string_view lmbcs) {
    std::string raw;
    PutWord(raw, TYPE_TEXT);
    raw += lmbcs;
    items_[Key(name)] = std::move(raw);
}

void MemoryFieldSource::SetTextList(std::string_view name, const std::vector<std::string>& lmbcs) {
    std::string raw;
    PutWord(raw, TYPE_TEXT_LIST);
    PutWord(raw, static_cast<WORD>(lmbcs.size()));
    for (const auto& t : lmbcs) {
        PutWord(raw, static_cast<WORD>(t.size()));
    }
    for (const auto& t : lmbcs) {
        raw += t;
    }
    items_[Key(name)] = std::move(raw);
}

void MemoryFieldSource::SetNumber(std::string_view name, double number) {
    std::string raw;
    PutWord(raw, TYPE_NUMBER);
    PutDouble(raw, number);
    items_[Key(name)] = std::move(raw);
}

void MemoryFieldSource::SetNumberList(std::string_view name, const std::vector<double>& numbers) {
    std::string raw;
    PutWord(raw, TYPE_NUMBER_RANGE);
    PutWord(raw, static_cast<WORD>(numbers.size()));
    PutWord(raw, 0);
    for (double d : numbers) {
        PutDouble(raw, d);
    }
    items_[Key(name)] = std::move(raw);
}

void MemoryFieldSource::SetTime(std::string_view name, const TIMEDATE& time) {
    std::string raw;
    PutWord(raw, TYPE_TIME);
    for (DWORD d : time.Innards) {
        for (int i = 0; i < 4; ++i) {
            raw.push_back(static_cast<char>((d >> (8 * i)) & 0xFF));
        }
    }
    items_[Key(name)] = std::move(raw);
}

}  // namespace notes::formula
