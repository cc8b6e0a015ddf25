// The proof a processed marker carries.
//
// Every message the hook passes is marked (LKeSigProcessed) so that no
// other server of the organisation signs it twice; the marker travels over
// SMTP as the header X-LKeSigProcessed. Anybody can write that header, so
// a marker alone proves nothing: with a key, its value carries a keyed
// hash that only the organisation's servers can make,
//
//   Y; zodo=1; t=SECONDS; mac=BASE64
//
// SECONDS is when it was made (Unix time), and BASE64 the HMAC-SHA-256,
// under the key, of "zodo-marker-1", SECONDS, the message's Message-ID
// ($MessageID, trimmed) and its sender (the address of INetFrom, else of
// From, lower-cased), each followed by a line feed. A server that checks
// only whether the marker is there (an older one) still leaves the message
// alone; one with the key verifies it.
//
// The key: 32 random bytes, written as 64 hexadecimal digits on one line
// in the file marker.key of the data directory (kMarkerKeyFile), made by
// `zodo init`, readable by zodo's user only. Servers of one organisation
// share it: the same file on each. Without the file a server writes the
// bare "Y" and takes any marker for genuine, as servers always did.
//
// The value format is read by other servers: it must not change without a
// new "zodo=" version.
//
// Limits: a marker is genuine for kMarkerLifetimeSeconds after it was made
// (and kMarkerClockSkewSeconds before, for servers whose clocks differ), so
// a captured marker cannot be replayed later than that.
//
// BUGS: within its lifetime, a marker copied together with its message's
// Message-ID and sender onto another message makes that one pass as
// signed; only the sender of the original (who could read its header)
// can do that. A message whose Message-ID or sender address changes in
// transit (a relay adding a missing Message-ID, a Notes name without an
// Internet address) no longer verifies and is signed again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace zodo {

constexpr const char* kMarkerKeyFile = "marker.key";
constexpr std::int64_t kMarkerLifetimeSeconds = 3 * 24 * 3600;
constexpr std::int64_t kMarkerClockSkewSeconds = 3600;

struct MarkerKey {
    enum class State {
        kNone,     // no key file: markers are taken on their presence
        kReady,    // `bytes` holds the key
        kInvalid,  // a key file that cannot be used (`problem` says why)
    };
    State state = State::kNone;
    std::array<std::uint8_t, 32> bytes{};
    bool readable_by_others = false;  // the file's permissions give it away
    std::string problem;              // kInvalid: why, in an administrator's words
};

// The path of the key file: the data directory (notes.ini Directory) and
// kMarkerKeyFile.
std::string MarkerKeyPath();

// Reads the key file. A file that is there but unusable (unreadable, not
// 64 hexadecimal digits) is kInvalid; the hook then verifies nothing and
// marks with the bare "Y", and logs why at level 1.
MarkerKey LoadMarkerKey();

// A new key file's text: 64 hexadecimal digits of 32 random bytes and a
// line feed. Empty when the system gives no randomness.
std::string NewMarkerKeyText();

// The value to mark `note` with at time `now` (Unix seconds): with a
// ready key the proof above, else "Y".
std::string MarkerValue(const MarkerKey& key, notes::NOTEHANDLE note, std::int64_t now);

// True when `value` (a marker item's text) carries a proof of `key` for
// `note` made within the lifetime around `now`. False for a bare "Y", a
// value of another form, another key or another message.
bool MarkerIsGenuine(const MarkerKey& key, notes::NOTEHANDLE note, const std::string& value,
                     std::int64_t now);

}  // namespace zodo
