#include "notes/formula/value_codec.h"

#include <cstring>

#include "codec/little_endian.h"
#include "codec/lmbcs.h"
#include "notes/formula/time_value.h"
#include "platform/status.h"
#include "platform/types.h"

namespace notes::formula {

namespace {

void PutWord(std::string& out, WORD w) {
    codec::AppendLE16(out, w);
}

void PutDword(std::string& out, DWORD d) {
    codec::AppendLE32(out, d);
}

void PutDouble(std::string& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    codec::AppendLE64(out, bits);
}

void PutTime(std::string& out, Ticks t) {
    const TIMEDATE td = ToTimedate(t);
    PutDword(out, td.Innards[0]);
    PutDword(out, td.Innards[1]);
}

class Reader {
  public:
    explicit Reader(std::string_view raw) : raw_(raw) {}
    bool Word(WORD& w) {
        if (raw_.size() - pos_ < 2) {
            return false;
        }
        w = codec::ReadLE16(raw_.data() + pos_);
        pos_ += 2;
        return true;
    }
    bool Dword(DWORD& d) {
        if (raw_.size() - pos_ < 4) {
            return false;
        }
        d = codec::ReadLE32(raw_.data() + pos_);
        pos_ += 4;
        return true;
    }
    bool Double(double& v) {
        if (raw_.size() - pos_ < 8) {
            return false;
        }
        const std::uint64_t bits = codec::ReadLE64(raw_.data() + pos_);
        std::memcpy(&v, &bits, sizeof v);
        pos_ += 8;
        return true;
    }
    bool Time(Ticks& t) {
        TIMEDATE td;
        if (!Dword(td.Innards[0]) || !Dword(td.Innards[1])) {
            return false;
        }
        t = FromTimedate(td);
        return true;
    }
    bool Bytes(std::size_t n, std::string_view& out) {
        if (raw_.size() - pos_ < n) {
            return false;
        }
        out = raw_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    std::string_view Rest() const { return raw_.substr(pos_); }

  private:
    std::string_view raw_;
    std::size_t pos_ = 0;
};

Value DecodeTextList(Reader& r) {
    WORD count = 0;
    if (!r.Word(count)) {
        return Value::Text("");
    }
    std::vector<WORD> lengths(count);
    for (auto& len : lengths) {
        if (!r.Word(len)) {
            return Value::Text("");
        }
    }
    std::vector<std::string> texts;
    texts.reserve(count);
    for (WORD len : lengths) {
        std::string_view bytes;
        if (!r.Bytes(len, bytes)) {
            return Value::Text("");
        }
        texts.push_back(codec::LmbcsToUtf8(bytes));
    }
    return Value::TextList(std::move(texts));
}

}  // namespace

bool EncodeResult(const Value& value, std::string& raw) {
    raw.clear();
    const std::size_t n = value.size();
    if (n > 0xFFFF) {
        return false;
    }
    switch (value.type) {
        case Value::Type::Text: {
            std::vector<std::string> lmbcs;
            lmbcs.reserve(n);
            for (const auto& t : value.texts) {
                lmbcs.push_back(codec::Utf8ToLmbcs(t));
                if (lmbcs.back().size() > 0xFFFF) {
                    return false;
                }
            }
            PutWord(raw, TYPE_TEXT_LIST);
            PutWord(raw, static_cast<WORD>(n));
            for (const auto& t : lmbcs) {
                PutWord(raw, static_cast<WORD>(t.size()));
            }
            for (const auto& t : lmbcs) {
                raw += t;
            }
            return true;
        }
        case Value::Type::Number:
            if (n == 1) {
                PutWord(raw, TYPE_NUMBER);
            } else {
                PutWord(raw, TYPE_NUMBER_RANGE);
                PutWord(raw, static_cast<WORD>(n));
                PutWord(raw, 0);
            }
            for (double d : value.numbers) {
                PutDouble(raw, d);
            }
            return true;
        case Value::Type::Time:
            if (n == 1) {
                PutWord(raw, TYPE_TIME);
            } else {
                PutWord(raw, TYPE_TIME_RANGE);
                PutWord(raw, static_cast<WORD>(n));
                PutWord(raw, 0);
            }
            for (Ticks t : value.times) {
                PutTime(raw, t);
            }
            return true;
        case Value::Type::Error:
            PutWord(raw, TYPE_ERROR);
            PutWord(raw, value.status != 0 ? value.status : ERR_FORMULA_EVAL);
            return true;
    }
    return false;
}

Value DecodeItem(std::string_view raw) {
    Reader r(raw);
    WORD type = 0;
    if (!r.Word(type)) {
        return Value::Text("");
    }
    switch (type) {
        case TYPE_TEXT:
            return Value::Text(codec::LmbcsToUtf8(r.Rest()));
        case TYPE_TEXT_LIST:
            return DecodeTextList(r);
        case TYPE_NUMBER: {
            double d = 0;
            return r.Double(d) ? Value::Number(d) : Value::Text("");
        }
        case TYPE_NUMBER_RANGE: {
            WORD count = 0, ranges = 0;
            if (!r.Word(count) || !r.Word(ranges) || count == 0) {
                return Value::Text("");
            }
            std::vector<double> numbers(count);
            for (auto& d : numbers) {
                if (!r.Double(d)) {
                    return Value::Text("");
                }
            }
            return Value::NumberList(std::move(numbers));
        }
        case TYPE_TIME: {
            Ticks t = 0;
            return r.Time(t) ? Value::Time(t) : Value::Text("");
        }
        case TYPE_TIME_RANGE: {
            WORD count = 0, ranges = 0;
            if (!r.Word(count) || !r.Word(ranges) || count == 0) {
                return Value::Text("");
            }
            std::vector<Ticks> times(count);
            for (auto& t : times) {
                if (!r.Time(t)) {
                    return Value::Text("");
                }
            }
            return Value::TimeList(std::move(times));
        }
        default:
            return Value::Text("");
    }
}

}  // namespace notes::formula
