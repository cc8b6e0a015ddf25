#include "notes/store/json_items.h"
#include "notes/core/fail.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "codec/base64.h"
#include "codec/civil_date.h"
#include "codec/lmbcs.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "platform/time.h"
#include "platform/translate.h"

namespace notes::store::json {

namespace {

// Attachments bigger than this are refused on import.
constexpr std::uintmax_t kMaxAttachmentSize = 256u * 1024 * 1024;

const Json* Field(const Json& item, const char* name) {
    auto it = item.find(name);
    return it == item.end() ? nullptr : &*it;
}

// Texts keep their line breaks as NUL bytes, as the platform stores them;
// in the JSON form they are "\n". Lines are translated one by one so that
// no byte of a multi-byte character is ever taken for a line break.
std::string JsonTextToItem(const std::string& utf8) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = utf8.find('\n', start);
        out += codec::Utf8ToLmbcs(utf8.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return out;
        }
        out += '\0';
        start = end + 1;
    }
}

std::string ItemTextToJson(std::string_view lmbcs) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = lmbcs.find('\0', start);
        out += codec::LmbcsToUtf8(
            lmbcs.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

bool ReadStringArray(const Json& item, std::vector<std::string>* out, std::string* error) {
    const Json* value = Field(item, "value");
    if (value == nullptr || !value->is_array()) {
        return Fail(error, "value: must be an array of strings");
    }
    for (std::size_t i = 0; i < value->size(); ++i) {
        if (!(*value)[i].is_string()) {
            return Fail(error, "value[" + std::to_string(i) + "]: must be a string");
        }
        out->push_back(JsonTextToItem((*value)[i].get<std::string>()));
        if (out->back().size() > 0xFFFF) {
            return Fail(error, "value[" + std::to_string(i) + "]: longer than 65535 bytes");
        }
    }
    if (out->size() > 0xFFFF) {
        return Fail(error, "value: more than 65535 entries");
    }
    return true;
}

bool ReadNumber(const Json& v, const std::string& where, double* out, std::string* error) {
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
        return Fail(error, where + ": must be a finite number");
    }
    *out = v.get<double>();
    return true;
}

bool ReadTimeText(const Json& v, const std::string& where, TIMEDATE* out, std::string* error) {
    if (!v.is_string() || !ParseTime(v.get<std::string>(), out)) {
        return Fail(error, where + ": must be a time \"YYYY-MM-DDTHH:MM:SS.hhZ\"");
    }
    return true;
}

Json TextsToJson(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const auto& t : texts) {
        array.push_back(ItemTextToJson(t));
    }
    return array;
}

bool ReadAttachment(const Json& item, const KindContext& context, ItemPlan* plan,
                    std::string* error) {
    const Json* file = Field(item, "file");
    const Json* base64 = Field(item, "base64");
    const Json* file_name = Field(item, "filename");
    if ((file == nullptr) == (base64 == nullptr)) {
        return Fail(error, "give exactly one of \"file\" and \"base64\"");
    }
    std::string name;
    if (file != nullptr) {
        if (!file->is_string() || file->get<std::string>().empty()) {
            return Fail(error, "file: must be a path");
        }
        const std::filesystem::path path = context.base_dir / file->get<std::string>();
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) {
            return Fail(error, "file: can't read \"" + path.string() + "\"");
        }
        if (size > kMaxAttachmentSize) {
            return Fail(error, "file: larger than 256 MiB");
        }
        std::ifstream in(path, std::ios::binary);
        plan->object_data.assign(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            return Fail(error, "file: can't read \"" + path.string() + "\"");
        }
        name = path.filename().string();
    } else {
        if (!base64->is_string() ||
            !codec::Base64Decode(base64->get<std::string>(), plan->object_data)) {
            return Fail(error, "base64: not valid base64");
        }
    }
    if (file_name != nullptr) {
        if (!file_name->is_string() || file_name->get<std::string>().empty()) {
            return Fail(error, "filename: must be a non-empty string");
        }
        name = file_name->get<std::string>();
    }
    if (name.empty()) {
        return Fail(error, "filename: required with \"base64\"");
    }
    plan->file_name = codec::Utf8ToLmbcs(name);
    if (plan->file_name.size() > 0xFFFF) {
        return Fail(error, "filename: too long");
    }
    FILEOBJECT header;
    header.Header.ObjectType = OBJECT_FILE;
    header.FileNameLength = static_cast<WORD>(plan->file_name.size());
    header.HostType = HOST_STREAM;
    header.CompressionType = COMPRESS_NONE;
    header.FileSize = static_cast<DWORD>(plan->object_data.size());
    OSCurrentTIMEDATE(&header.FileCreated);
    header.FileModified = header.FileCreated;
    for (const char* field : {"created", "modified"}) {
        if (const Json* t = Field(item, field)) {
            if (!ReadTimeText(
                    *t, field,
                    std::strcmp(field, "created") == 0 ? &header.FileCreated : &header.FileModified,
                    error)) {
                return false;
            }
        }
    }
    if (const Json* host = Field(item, "hosttype")) {
        if (!host->is_number_unsigned() || host->get<std::uint64_t>() > 0xFFFF) {
            return Fail(error, "hosttype: must be a number 0..65535");
        }
        header.HostType = host->get<WORD>();
    }
    if (const Json* flags = Field(item, "fileflags")) {
        if (!flags->is_number_unsigned() || flags->get<std::uint64_t>() > 0xFFFF) {
            return Fail(error, "fileflags: must be a number 0..65535");
        }
        header.Flags = flags->get<WORD>();
    }
    plan->has_object = true;
    plan->value.resize(2 + ODSLength(ODS_FILEOBJECT));
    plan->value[0] = static_cast<BYTE>(TYPE_OBJECT & 0xFF);
    plan->value[1] = static_cast<BYTE>(TYPE_OBJECT >> 8);
    BYTE* dst = plan->value.data() + 2;
    if (ODSWrite(dst, plan->value.data() + plan->value.size(), header) != NOERROR) {
        return Fail(error, "attachment: can't build its file object");
    }
    plan->value.insert(plan->value.end(), plan->file_name.begin(), plan->file_name.end());
    return true;
}

bool WriteAttachment(const RawValue& value, const KindContext& context, Json* out) {
    if (ValueType(value.data(), value.size()) != TYPE_OBJECT || !context.read_object) {
        return false;
    }
    const BYTE* src = value.data() + 2;
    const BYTE* end = value.data() + value.size();
    FILEOBJECT header;
    if (ODSRead(src, end, header) != NOERROR || header.Header.ObjectType != OBJECT_FILE ||
        header.CompressionType != COMPRESS_NONE || header.FileAttributes != 0 ||
        static_cast<std::size_t>(end - src) != header.FileNameLength ||
        header.FileNameLength == 0) {
        return false;
    }
    std::vector<BYTE> data;
    if (!context.read_object(header.Header.RRV, &data) || data.size() != header.FileSize) {
        return false;
    }
    (*out)["filename"] = codec::LmbcsToUtf8(
        std::string_view(reinterpret_cast<const char*>(src), header.FileNameLength));
    (*out)["base64"] = codec::Base64Encode(data.data(), data.size());
    (*out)["created"] = FormatTime(header.FileCreated);
    (*out)["modified"] = FormatTime(header.FileModified);
    if (header.HostType != HOST_STREAM) {
        (*out)["hosttype"] = header.HostType;
    }
    if (header.Flags != 0) {
        (*out)["fileflags"] = header.Flags;
    }
    return true;
}

std::vector<ItemKind>& Kinds() {
    static std::vector<ItemKind> kinds = [] {
        std::vector<ItemKind> k;
        k.push_back({"text", ITEM_SUMMARY,
                     [](const Json& item, const KindContext&, ItemPlan* plan, std::string* error) {
                         const Json* v = Field(item, "value");
                         if (v == nullptr || !v->is_string()) {
                             return Fail(error, "value: must be a string");
                         }
                         const std::string text = JsonTextToItem(v->get<std::string>());
                         if (text.size() > 65535) {
                             return Fail(error, "value: longer than 65535 bytes");
                         }
                         plan->value = MakeTextValue(text);
                         return true;
                     },
                     [](const RawValue& value, const KindContext&, Json* out) {
                         std::string text;
                         if (!ReadTextValue(value.data(), value.size(), &text)) {
                             return false;
                         }
                         (*out)["value"] = ItemTextToJson(text);
                         return true;
                     }});
        k.push_back({"textlist", ITEM_SUMMARY,
                     [](const Json& item, const KindContext&, ItemPlan* plan, std::string* error) {
                         std::vector<std::string> texts;
                         if (!ReadStringArray(item, &texts, error)) {
                             return false;
                         }
                         plan->value = MakeTextListValue(texts);
                         return true;
                     },
                     [](const RawValue& value, const KindContext&, Json* out) {
                         std::vector<std::string> texts;
                         if (ValueType(value.data(), value.size()) != TYPE_TEXT_LIST ||
                             !ReadTextListValue(value.data(), value.size(), &texts) ||
                             MakeTextListValue(texts) != value) {
                             return false;
                         }
                         (*out)["value"] = TextsToJson(texts);
                         return true;
                     }});
        k.push_back(
            {"number", ITEM_SUMMARY,
             [](const Json& item, const KindContext&, ItemPlan* plan, std::string* error) {
                 const Json* v = Field(item, "value");
                 double d;
                 if (v == nullptr || !ReadNumber(*v, "value", &d, error)) {
                     return v == nullptr ? Fail(error, "value: must be a finite number") : false;
                 }
                 plan->value = MakeNumberValue(d);
                 return true;
             },
             [](const RawValue& value, const KindContext&, Json* out) {
                 double d;
                 if (ValueType(value.data(), value.size()) != TYPE_NUMBER || value.size() != 10 ||
                     !ReadNumberValue(value.data(), value.size(), &d) || !std::isfinite(d)) {
                     return false;
                 }
                 (*out)["value"] = d;
                 return true;
             }});
        k.push_back(
            {"numberlist", ITEM_SUMMARY,
             [](const Json& item, const KindContext&, ItemPlan* plan, std::string* error) {
                 const Json* v = Field(item, "value");
                 if (v == nullptr || !v->is_array() || v->size() > 0xFFFF) {
                     return Fail(error, "value: must be an array of numbers");
                 }
                 std::vector<double> numbers;
                 for (std::size_t i = 0; i < v->size(); ++i) {
                     double d;
                     if (!ReadNumber((*v)[i], "value[" + std::to_string(i) + "]", &d, error)) {
                         return false;
                     }
                     numbers.push_back(d);
                 }
                 plan->value = MakeNumberListValue(numbers);
                 return true;
             },
             [](const RawValue& value, const KindContext&, Json* out) {
                 std::vector<double> numbers;
                 if (ValueType(value.data(), value.size()) != TYPE_NUMBER_RANGE ||
                     !ReadNumberListValue(value.data(), value.size(), &numbers) ||
                     MakeNumberListValue(numbers) != value) {
                     return false;
                 }
                 for (double d : numbers) {
                     if (!std::isfinite(d)) {
                         return false;
                     }
                 }
                 (*out)["value"] = numbers;
                 return true;
             }});
        k.push_back({"time", ITEM_SUMMARY,
                     [](const Json& item, const KindContext&, ItemPlan* plan, std::string* error) {
                         const Json* v = Field(item, "value");
                         TIMEDATE t;
                         if (v == nullptr) {
                             return Fail(error,
                                         "value: must be a time \"YYYY-MM-DDTHH:MM:SS.hhZ\"");
                         }
                         if (!ReadTimeText(*v, "value", &t, error)) {
                             return false;
                         }
                         plan->value = MakeTimeValue(t);
                         return true;
                     },
                     [](const RawValue& value, const KindContext&, Json* out) {
                         TIMEDATE t;
                         if (ValueType(value.data(), value.size()) != TYPE_TIME ||
                             value.size() != 10 || !ReadTimeValue(value.data(), value.size(), &t)) {
                             return false;
                         }
                         TIMEDATE back;
                         const std::string text = FormatTime(t);
                         if (!ParseTime(text, &back) || !(back == t)) {
                             return false;
                         }
                         (*out)["value"] = text;
                         return true;
                     }});
        k.push_back(
            {"timelist", ITEM_SUMMARY,
             [](const Json& item, const KindContext&, ItemPlan* plan, std::string* error) {
                 const Json* v = Field(item, "value");
                 if (v == nullptr || !v->is_array() || v->size() > 0xFFFF) {
                     return Fail(error, "value: must be an array of times");
                 }
                 std::vector<TIMEDATE> times;
                 for (std::size_t i = 0; i < v->size(); ++i) {
                     TIMEDATE t;
                     if (!ReadTimeText((*v)[i], "value[" + std::to_string(i) + "]", &t, error)) {
                         return false;
                     }
                     times.push_back(t);
                 }
                 plan->value = MakeTimeListValue(times);
                 return true;
             },
             [](const RawValue& value, const KindContext&, Json* out) {
                 std::vector<TIMEDATE> times;
                 if (ValueType(value.data(), value.size()) != TYPE_TIME_RANGE ||
                     !ReadTimeListValue(value.data(), value.size(), &times) ||
                     MakeTimeListValue(times) != value) {
                     return false;
                 }
                 Json array = Json::array();
                 for (const auto& t : times) {
                     TIMEDATE back;
                     const std::string text = FormatTime(t);
                     if (!ParseTime(text, &back) || !(back == t)) {
                         return false;
                     }
                     array.push_back(text);
                 }
                 (*out)["value"] = array;
                 return true;
             }});
        k.push_back({"attachment", ITEM_SIGN, ReadAttachment, WriteAttachment});
        k.push_back(
            {"raw", 0,
             [](const Json& item, const KindContext&, ItemPlan* plan, std::string* error) {
                 const Json* type = Field(item, "typeword");
                 const Json* data = Field(item, "base64");
                 if (type == nullptr || !type->is_number_unsigned() ||
                     type->get<std::uint64_t>() > 0xFFFF) {
                     return Fail(error, "typeword: must be a number 0..65535");
                 }
                 std::vector<BYTE> bytes;
                 if (data == nullptr || !data->is_string() ||
                     !codec::Base64Decode(data->get<std::string>(), bytes)) {
                     return Fail(error, "base64: not valid base64");
                 }
                 const WORD word = type->get<WORD>();
                 plan->value = {static_cast<BYTE>(word & 0xFF), static_cast<BYTE>(word >> 8)};
                 plan->value.insert(plan->value.end(), bytes.begin(), bytes.end());
                 return true;
             },
             [](const RawValue& value, const KindContext&, Json* out) {
                 (*out)["typeword"] = value.size() >= 2 ? ValueType(value.data(), value.size()) : 0;
                 (*out)["base64"] = value.size() >= 2
                                        ? codec::Base64Encode(value.data() + 2, value.size() - 2)
                                        : "";
                 return value.size() >= 2;
             }});
        return k;
    }();
    return kinds;
}

}  // namespace

void RegisterItemKind(ItemKind kind) {
    auto& kinds = Kinds();
    kinds.insert(kinds.end() - 1, std::move(kind));
}

const ItemKind* FindItemKind(const std::string& name) {
    for (const auto& kind : Kinds()) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

const std::vector<ItemKind>& ItemKinds() {
    return Kinds();
}

bool ParseTime(const std::string& given, TIMEDATE* time) {
    // Hundredths may be left out ("2026-12-12T10:00:00Z"), as most ISO
    // writers do; they are then 0.
    const std::string text =
        given.size() == 20 && given[19] == 'Z' ? given.substr(0, 19) + ".00Z" : given;
    int y, mo, d, h, mi, s, hs;
    char tail = 0;
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[22] != 'Z') {
        return false;
    }
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u, 20u, 21u}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%2dZ%c", &y, &mo, &d, &h, &mi, &s, &hs,
                    &tail) != 7) {
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > codec::DaysInMonth(y, mo) || h > 23 || mi > 59 ||
        s > 59) {
        return false;
    }
    time->Innards[1] = static_cast<DWORD>(codec::JulianDayFromCivil(y, mo, d));
    time->Innards[0] = static_cast<DWORD>(((h * 60 + mi) * 60 + s) * 100 + hs);
    return true;
}

std::string FormatTime(const TIMEDATE& time) {
    const codec::CivilDate date = codec::CivilFromJulianDay(time.Innards[1]);
    const long year = static_cast<long>(date.year);
    const long month = date.month;
    const long day = date.day;
    const DWORD ticks = time.Innards[0];
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ldT%02u:%02u:%02u.%02uZ", year, month, day,
                  ticks / 360000, ticks / 6000 % 60, ticks / 100 % 60, ticks % 100);
    return text;
}

}  // namespace notes::store::json
