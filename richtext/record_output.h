// RecordOutput: the record stream a rich-text rewrite writes, and how it
// is cut back into item values.
//
// Records are appended whole, each followed by a zero pad byte when its
// length is odd, so every record starts at an even offset. The buffer grows
// in steps of kOutputGrowth bytes (CheckMem). Segment starts mark where a
// new item should begin (each of the mail's `Body` items, after each
// signature); Items() cuts every segment further at record boundaries so
// that no item value exceeds what one item holds (kMaxItemRecords bytes
// after the type word).
//
// Errors: the first failure (memory, a record longer than one item holds)
// sets the error with its reason; every later write is a no-op, so a
// failed rewrite never leaves a half-written stream for anybody to store.
//
// Ownership: the output owns its bytes; pointers into them are valid until
// the next write.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/types.h"

namespace zodo {

inline constexpr std::size_t kOutputGrowth = 40000;
// The record bytes one item value holds (the item's limit after its type
// word).
inline constexpr std::size_t kMaxItemRecords = 65535;

class RecordOutput {
  public:
    // Makes room for `n` more bytes; false (error set, logged "unable to
    // increase RT Temp Buffer %d") when memory runs out.
    bool CheckMem(std::size_t n);
    // Appends one record of `length` bytes (its header included) and its
    // pad byte. A record longer than one item holds sets the error.
    void AppendRecord(const notes::BYTE* record, std::size_t length);
    void AppendRecord(const std::vector<notes::BYTE>& record) {
        AppendRecord(record.data(), record.size());
    }
    // A new item starts at the current end (no-op at the start of an
    // empty segment).
    void StartSegment();
    // Sets the error (the first reason wins).
    void Fail(const char* reason);

    bool error() const { return reason_ != nullptr; }
    const char* reason() const { return reason_; }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<notes::BYTE>& bytes() const { return bytes_; }

    // The output as item values (records only, no type word), segment by
    // segment, each cut at record boundaries to at most kMaxItemRecords
    // bytes (a final odd record of an item may then go without its pad
    // byte). Empty segments give no item.
    std::vector<std::vector<notes::BYTE>> Items() const;

  private:
    std::vector<notes::BYTE> bytes_;
    std::vector<std::size_t> segments_{0};
    const char* reason_ = nullptr;
};

}  // namespace zodo
