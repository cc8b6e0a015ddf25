#include "settings/processed_marker.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/note_text.h"
#include "codec/base64.h"
#include "platform/ini.h"
#include "platform/key_file.h"

namespace zodo {

namespace {

constexpr std::string_view kVersion = "1";
constexpr std::size_t kKeyFileMaxBytes = 4096;

std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string ItemUtf8(notes::NOTEHANDLE note, const char* name) {
    icu::UnicodeString text;
    if (!ReadItemText(note, name, text)) {
        return {};
    }
    return ToNative(text);
}

// The sender's address as every server of the way reads it from the
// header: the Internet address the import keeps in INetFrom, else the
// From text; the part in angle brackets when there is one.
std::string SenderAddress(notes::NOTEHANDLE note) {
    std::string from = ItemUtf8(note, "INetFrom");
    if (Trimmed(from).empty()) {
        from = ItemUtf8(note, "From");
    }
    const std::size_t open = from.find('<');
    const std::size_t close = open == std::string::npos ? open : from.find('>', open + 1);
    if (close != std::string::npos) {
        from = from.substr(open + 1, close - open - 1);
    }
    std::string address = Trimmed(from);
    for (char& c : address) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return address;
}

std::string Proof(const MarkerKey& key, notes::NOTEHANDLE note, std::string_view seconds) {
    std::string input = "zodo-marker-";
    input.append(kVersion).append("\n");
    input.append(seconds).append("\n");
    input.append(Trimmed(ItemUtf8(note, "$MessageID"))).append("\n");
    input.append(SenderAddress(note)).append("\n");
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac,
             &length) == nullptr) {
        return {};
    }
    return codec::Base64Encode(mac, length);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The "name=value" fields after the leading "Y" of a marker value.
bool MarkerField(std::string_view value, std::string_view name, std::string& out) {
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        const std::size_t next = value.find(';', at + 1);
        const std::string field =
            Trimmed(value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos && Trimmed(field.substr(0, equals)) == name) {
            out = Trimmed(std::string_view(field).substr(equals + 1));
            return true;
        }
        at = next;
    }
    return false;
}

}  // namespace

std::string MarkerKeyPath() {
    char directory[1024] = {};
    notes::OSGetEnvironmentString("Directory", directory, sizeof directory);
    std::string path(directory);
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + kMarkerKeyFile;
}

namespace {

MarkerKey ReadMarkerKey(const std::string& path);

// The key as last read, with the file's stamp then: every message asks for
// the key (twice), and a stat is far cheaper than reading and parsing.
struct KeyMemo {
    std::mutex mutex;
    std::string path;
    notes::KeyFileStamp stamp;
    MarkerKey key;
    bool filled = false;
};

KeyMemo& Memo() {
    static KeyMemo memo;
    return memo;
}

}  // namespace

MarkerKey LoadMarkerKey() {
    const std::string path = MarkerKeyPath();
    const notes::KeyFileStamp stamp = notes::StampKeyFile(path);
    KeyMemo& memo = Memo();
    if (stamp.known) {
        std::lock_guard hold(memo.mutex);
        if (memo.filled && memo.path == path && memo.stamp == stamp) {
            return memo.key;
        }
    }
    MarkerKey key = ReadMarkerKey(path);
    if (stamp.known) {
        std::lock_guard hold(memo.mutex);
        memo.path = path;
        memo.stamp = stamp;
        memo.key = key;
        memo.filled = true;
    }
    return key;
}

namespace {

MarkerKey ReadMarkerKey(const std::string& path) {
    MarkerKey key;
    const notes::KeyFile file = notes::ReadKeyFile(path, kKeyFileMaxBytes);
    key.readable_by_others = file.readable_by_others;
    switch (file.state) {
        case notes::KeyFileState::kMissing:
            return key;
        case notes::KeyFileState::kTooLarge:
            key.state = MarkerKey::State::kInvalid;
            key.problem = "larger than a key file is";
            return key;
        case notes::KeyFileState::kUnreadable:
            key.state = MarkerKey::State::kInvalid;
            key.problem = "cannot be read by this process (it must belong to zodo's user)";
            return key;
        case notes::KeyFileState::kRead:
            break;
    }
    const std::string digits = Trimmed(file.bytes);
    if (digits.size() != key.bytes.size() * 2) {
        key.state = MarkerKey::State::kInvalid;
        key.problem = "does not hold one line of 64 hexadecimal digits";
        return key;
    }
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        const int high = HexDigit(digits[2 * i]);
        const int low = HexDigit(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            key.state = MarkerKey::State::kInvalid;
            key.problem = "does not hold one line of 64 hexadecimal digits";
            return key;
        }
        key.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    key.state = MarkerKey::State::kReady;
    return key;
}

}  // namespace

std::string NewMarkerKeyText() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text + "\n";
}

std::string MarkerValue(const MarkerKey& key, notes::NOTEHANDLE note, std::int64_t now) {
    if (key.state != MarkerKey::State::kReady) {
        return "Y";
    }
    const std::string seconds = std::to_string(now);
    const std::string mac = Proof(key, note, seconds);
    if (mac.empty()) {
        LogLine(1, "HasEmailBeenProcessed-cannot compute the marker's proof", 0, 0);
        return "Y";
    }
    std::string value = "Y; zodo=";
    return value.append(kVersion).append("; t=").append(seconds).append("; mac=").append(mac);
}

bool MarkerIsGenuine(const MarkerKey& key, notes::NOTEHANDLE note, const std::string& value,
                     std::int64_t now) {
    if (key.state != MarkerKey::State::kReady) {
        return false;
    }
    std::string version, seconds, mac;
    if (!MarkerField(value, "zodo", version) || version != kVersion ||
        !MarkerField(value, "t", seconds) || !MarkerField(value, "mac", mac) || seconds.empty() ||
        seconds.size() > 18) {
        return false;
    }
    std::int64_t made = 0;
    for (char c : seconds) {
        if (c < '0' || c > '9') {
            return false;
        }
        made = made * 10 + (c - '0');
    }
    if (made > now + kMarkerClockSkewSeconds || now - made > kMarkerLifetimeSeconds) {
        return false;
    }
    const std::string expected = Proof(key, note, seconds);
    return !expected.empty() && expected.size() == mac.size() &&
           CRYPTO_memcmp(expected.data(), mac.data(), mac.size()) == 0;
}

}  // namespace zodo
