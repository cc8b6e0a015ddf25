// Throughput of the transfer encodings and of the platform's LMBCS
// translation, in bytes of input per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/unicode_conversion.h"
#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "platform/translate.h"

namespace {

constexpr size_t kSize = 1 << 20;

std::string RandomBytes(size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

// Mail-like text: mostly ASCII words and line breaks, some accents.
std::string MailText(size_t n) {
    const std::string line =
        "Mit freundlichen Gr\xC3\xBC\xC3\x9F"
        "en, Ann Lee - Sales, Acme Corp. "
        "Tel. +49 221 555 0100 \xE2\x80\x93 www.example.com\r\n";
    std::string s;
    while (s.size() < n) {
        s += line;
    }
    s.resize(n);
    return s;
}

// Mixed UTF-16: Latin, accented, Cyrillic and CJK.
std::u16string MixedUnits(size_t units) {
    const std::u16string piece =
        u"Signature caf\u00e9 \u0416\u0443\u0440\u043d\u0430\u043b "
        u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 ";
    std::u16string s;
    while (s.size() < units) {
        s += piece;
    }
    s.resize(units);
    return s;
}

void BM_Base64Encode(benchmark::State& state) {
    const std::string data = RandomBytes(kSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec::Base64EncodeLines(data, 76, false));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
    const std::string text = codec::Base64EncodeLines(RandomBytes(kSize), 76, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec::Base64DecodeLenient(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Base64Decode);

void BM_QuotedPrintableEncode(benchmark::State& state) {
    const std::string data = MailText(kSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec::QuotedPrintableEncodeStrict(data));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_QuotedPrintableEncode);

void BM_QuotedPrintableDecode(benchmark::State& state) {
    const std::string text = codec::QuotedPrintableEncodeStrict(MailText(kSize));
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec::QuotedPrintableDecode(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_QuotedPrintableDecode);

void BM_TranslateUTF16ToLMBCS(benchmark::State& state) {
    const std::u16string text = MixedUnits(kSize / 2);
    std::vector<char> out(text.size() * 3 + 64);
    for (auto _ : state) {
        notes::DWORD written = 0;
        notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                           notes::DWORD(text.size() * 2), out.data(), notes::DWORD(out.size()),
                           &written);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_TranslateUTF16ToLMBCS);

void BM_TranslateLMBCSToUTF16(benchmark::State& state) {
    const std::u16string text = MixedUnits(kSize / 2);
    std::vector<char> lmbcs(text.size() * 3 + 64);
    notes::DWORD n = 0;
    notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                       notes::DWORD(text.size() * 2), lmbcs.data(), notes::DWORD(lmbcs.size()), &n);
    std::u16string out(n + 1, u'\0');
    for (auto _ : state) {
        notes::DWORD written = 0;
        notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs.data(), n, out.data(),
                           notes::DWORD(out.size() * 2), &written);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_TranslateLMBCSToUTF16);

// The add-in's paths: DSUnicodeString to LMBCS, and LMBCS back in pieces.
void BM_GetLMBCSString(benchmark::State& state) {
    zodo::DSUnicodeString text(MixedUnits(kSize / 2).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.getLMBCSString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.length() * 2));
}
BENCHMARK(BM_GetLMBCSString);

void BM_LMBCSToUnicode(benchmark::State& state) {
    zodo::DSUnicodeString text(MixedUnits(kSize / 2).c_str());
    const std::string lmbcs = text.getLMBCSString();
    icu::UnicodeString out;
    for (auto _ : state) {
        zodo::LMBCSToUnicode(out, lmbcs.data(), lmbcs.size());
        benchmark::DoNotOptimize(out.length());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lmbcs.size()));
}
BENCHMARK(BM_LMBCSToUnicode);

}  // namespace
