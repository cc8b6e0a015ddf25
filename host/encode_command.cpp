// `zodo encode` and `zodo decode`: an administrator's view of how the engine
// puts a signature on the wire.
//
//   zodo encode --charset NAME [--encoding base64|quoted-printable] [--strict]
//   zodo decode --charset NAME [--encoding base64|quoted-printable] [--strict]
//
// encode reads UTF-8 text on standard input and writes it in charset NAME
// and the transfer encoding through Translate::ConvertToCharset, the call
// the signature insertion makes. decode reads such bytes and writes the
// text back in UTF-8. NAME is any ICU charset name ("GB2312" meaning
// GB18030, as for mail); "LMBCS" (any case) is the platform's own set and
// goes through the platform's character translation.
//
// Bytes are taken and written exactly: nothing is added or removed, so a
// trailing newline on standard input is part of the text and comes back
// from a round trip, and encode writes no newline of its own (base64 ends
// with CR LF only after a full 76-character line; quoted-printable always
// ends with a soft line break). When decoding, base64 ignores line breaks;
// quoted-printable keeps a bare line break as text.
//
// --strict: encode fails on a character the charset cannot hold, or on
// input that is not valid UTF-8; decode fails on bytes that are not valid
// in the charset. Without it such characters are substituted. LMBCS holds
// every Unicode character, so --strict changes nothing for it.
//
// Charsets whose bytes contain zeros (UTF-16, UTF-32) can only be written
// with a transfer encoding: the engine hands unencoded output on as a
// zero-terminated text. encode refuses them without --encoding.
//
// Exit status: 0 success; 1 the text could not be converted; 2 an unknown
// charset or an unusable combination. Messages go to standard error; the
// engine's own diagnostics are sent there too while the command runs, so
// standard output carries only the result.
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/charset_converter.h"
#include "base/translate.h"
#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "host/command_registry.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace zodo::host {
namespace {

struct EncodeOptions {
    std::string charset;
    std::string encoding;
    bool strict = false;
};

// While alive, whatever the engine prints on standard output goes to
// standard error instead.
class StdoutToStderr {
  public:
    StdoutToStderr() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ >= 0) {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }
    ~StdoutToStderr() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

  private:
    int saved_ = -1;
};

std::string ReadStandardInput() {
    std::string data;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        data.append(buffer, n);
    }
    return data;
}

void WriteStandardOutput(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

bool IsLMBCS(const std::string& charset) {
    std::string lower;
    for (char c : charset) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return lower == "lmbcs";
}

bool IsValidUTF8(const std::string& bytes) {
    UErrorCode error = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, bytes.data(), static_cast<int32_t>(bytes.size()), &error);
    return error == U_BUFFER_OVERFLOW_ERROR || error == U_STRING_NOT_TERMINATED_WARNING ||
           U_SUCCESS(error);
}

// The platform's translation into an exact-length byte string.
bool PlatformTranslate(notes::WORD mode, const void* source, size_t length, std::string& out) {
    notes::DWORD needed = 0;
    if (notes::OSTranslate(mode, source, static_cast<notes::DWORD>(length), nullptr, 0, &needed) !=
        notes::NOERROR) {
        return false;
    }
    out.assign(needed, '\0');
    notes::DWORD written = 0;
    const notes::STATUS status = notes::OSTranslate(mode, source, static_cast<notes::DWORD>(length),
                                                    out.data(), needed, &written);
    out.resize(written);
    return status == notes::NOERROR;
}

std::string TransferEncode(const std::string& bytes, const std::string& encoding) {
    if (encoding == "base64") {
        return codec::Base64EncodeLines(bytes, 76, false);
    }
    if (encoding == "quoted-printable") {
        return codec::QuotedPrintableEncode(bytes);
    }
    return bytes;
}

int RunEncode(const EncodeOptions& options) {
    const std::string input = ReadStandardInput();
    if (options.strict && !IsValidUTF8(input)) {
        std::cerr << "zodo encode: the input is not valid UTF-8\n";
        return 1;
    }
    std::string result;
    {
        StdoutToStderr engine_diagnostics;
        icu::UnicodeString text;
        if (!Translate::ConvertFromUTF8(text, input.data(), input.size())) {
            std::cerr << "zodo encode: the input could not be read as UTF-8\n";
            return 1;
        }
        if (IsLMBCS(options.charset)) {
            std::string lmbcs;
            if (!PlatformTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.getBuffer(),
                                   static_cast<size_t>(text.length()) * sizeof(char16_t), lmbcs)) {
                std::cerr << "zodo encode: the platform could not translate the text to LMBCS\n";
                return 1;
            }
            if (options.encoding.empty() && lmbcs.find('\0') != std::string::npos) {
                std::cerr << "zodo encode: the text holds U+0000, which LMBCS writes as a zero "
                             "byte; add --encoding base64 or quoted-printable\n";
                return 2;
            }
            result = TransferEncode(lmbcs, options.encoding);
        } else {
            UErrorCode error = U_ZERO_ERROR;
            ConverterPtr converter = OpenConverter(options.charset.c_str(), &error);
            if (!converter) {
                std::cerr << "zodo encode: unknown charset '" << options.charset << "'\n";
                return 2;
            }
            if (options.encoding.empty() && MinCharSize(converter.get()) > 1) {
                std::cerr << "zodo encode: charset '" << options.charset
                          << "' writes zero bytes; add --encoding base64 or quoted-printable\n";
                return 2;
            }
            // Room for the worst case: the charset's own bound, tripled by
            // quoted-printable, plus its line breaks.
            const size_t charset_bound = static_cast<size_t>(
                UCNV_GET_MAX_BYTES_FOR_STRING(text.length(), ucnv_getMaxCharSize(converter.get())));
            std::vector<char> out(charset_bound * 4 + 16, '\0');
            if (!Translate::ConvertToCharset(text, options.charset.c_str(),
                                             options.encoding.c_str(), out.data(), out.size(),
                                             options.strict)) {
                std::cerr << "zodo encode: the text cannot be encoded in '" << options.charset
                          << "'" << (options.strict ? " (--strict)" : "") << "\n";
                return 1;
            }
            result = out.data();
        }
    }
    WriteStandardOutput(result);
    return 0;
}

int RunDecode(const EncodeOptions& options) {
    const std::string input = ReadStandardInput();
    std::string utf8;
    {
        StdoutToStderr engine_diagnostics;
        std::string bytes = input;
        if (!options.encoding.empty()) {
            std::vector<char> out(input.size() + 1, '\0');
            const size_t n =
                Translate::ConvertToBinary(icu::UnicodeString::fromUTF8(options.encoding),
                                           input.data(), input.size(), out.data(), out.size());
            bytes.assign(out.data(), n);
        }
        if (IsLMBCS(options.charset)) {
            if (!PlatformTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, bytes.data(), bytes.size(),
                                   utf8)) {
                std::cerr << "zodo decode: the platform could not translate the LMBCS bytes\n";
                return 1;
            }
        } else {
            UErrorCode error = U_ZERO_ERROR;
            ConverterPtr converter = OpenConverter(options.charset.c_str(), &error);
            if (!converter) {
                std::cerr << "zodo decode: unknown charset '" << options.charset << "'\n";
                return 2;
            }
            if (options.strict) {
                ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr,
                                    nullptr, &error);
                icu::UnicodeString checked(bytes.data(), static_cast<int32_t>(bytes.size()),
                                           converter.get(), error);
                if (U_FAILURE(error)) {
                    std::cerr << "zodo decode: the bytes are not valid in '" << options.charset
                              << "' (--strict)\n";
                    return 1;
                }
            }
            icu::UnicodeString text;
            if (!Translate::ConvertUnencodedDataToUnicode(options.charset.c_str(), text,
                                                          bytes.data(), bytes.size())) {
                std::cerr << "zodo decode: the bytes cannot be decoded from '" << options.charset
                          << "'\n";
                return 1;
            }
            text.toUTF8String(utf8);
        }
    }
    WriteStandardOutput(utf8);
    return 0;
}

void AddOptions(CLI::App* command, EncodeOptions& options) {
    command
        ->add_option("--charset", options.charset,
                     "charset name (ICU's names; LMBCS is the platform's own)")
        ->required();
    command
        ->add_option("--encoding", options.encoding,
                     "transfer encoding: base64 or quoted-printable")
        ->check(CLI::IsMember({"base64", "quoted-printable"}));
    command->add_flag("--strict", options.strict, "fail instead of substituting characters");
}

void AddEncodeCommands(CLI::App& app, Context& context) {
    auto encode_options = std::make_shared<EncodeOptions>();
    auto* encode = app.add_subcommand(
        "encode", "write UTF-8 text from standard input in a mail charset and transfer encoding");
    AddOptions(encode, *encode_options);
    encode->callback(
        [&context, encode_options] { context.exit_code = RunEncode(*encode_options); });

    auto decode_options = std::make_shared<EncodeOptions>();
    auto* decode = app.add_subcommand(
        "decode", "turn bytes in a mail charset and transfer encoding back into UTF-8");
    AddOptions(decode, *decode_options);
    decode->callback(
        [&context, decode_options] { context.exit_code = RunDecode(*decode_options); });
}

const bool registered = RegisterCommand(AddEncodeCommands);

}  // namespace
}  // namespace zodo::host
