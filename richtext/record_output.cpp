/*
 * Implements the append, growth, error and cutting rules of RecordOutput. AppendRecord and
 * StartSegment write the shared state `bytes_` and `segments_`, and Items reads it.
 */
#include "richtext/record_output.h"

#include <cstring>
#include <new>

#include "base/log.h"
#include "platform/ods.h"

namespace zodo {

bool RecordOutput::CheckMem(std::size_t n) {
    if (error()) {
        return false;
    }
    // Growth adds the larger of `n` and kOutputGrowth, plus half the current size. For example,
    // 100000 bytes held with n = 10 reserves 190000.
    if (bytes_.size() + n <= bytes_.capacity()) {
        return true;
    }
    try {
        bytes_.reserve(bytes_.size() + (n > kOutputGrowth ? n : kOutputGrowth) + bytes_.size() / 2);
    } catch (const std::bad_alloc&) {
        LogLine(1, "unable to increase RT Temp Buffer %d", 0, 0, static_cast<int>(n));
        Fail("out of memory while rewriting the rich text");
        return false;
    }
    return true;
}

void RecordOutput::AppendRecord(const notes::BYTE* record, std::size_t length) {
    if (error() || length == 0) {
        return;
    }
    if (length > kMaxItemRecords) {
        Fail("a rich-text record longer than one item holds");
        return;
    }
    // One extra byte is reserved for a possible pad byte.
    if (!CheckMem(length + 1)) {
        return;
    }
    bytes_.insert(bytes_.end(), record, record + length);
    if (length & 1) {
        bytes_.push_back(0);
    }
}

void RecordOutput::StartSegment() {
    // `segments_` starts as {0}, so back() always exists. A start equal to the current end is not
    // added, so no empty segment is recorded.
    if (!error() && segments_.back() != bytes_.size()) {
        segments_.push_back(bytes_.size());
    }
}

void RecordOutput::Fail(const char* reason) {
    // Later reasons are ignored, and nothing clears the error.
    if (reason_ == nullptr) {
        reason_ = reason;
    }
}

std::vector<std::vector<notes::BYTE>> RecordOutput::Items() const {
    std::vector<std::vector<notes::BYTE>> items;
    for (std::size_t s = 0; s < segments_.size(); ++s) {
        const std::size_t begin = segments_[s];
        const std::size_t end = s + 1 < segments_.size() ? segments_[s + 1] : bytes_.size();
        if (begin >= end) {
            continue;
        }
        // Our own records: the walk over them is clean by construction.
        notes::CDRecordWalker walker(bytes_.data() + begin, static_cast<notes::DWORD>(end - begin));
        notes::CDRecord rec;
        std::size_t item_start = begin;
        std::size_t at = begin;
        while (walker.Next(rec)) {
            const std::size_t next =
                begin + walker.position() < end ? begin + walker.position() : end;
            // When this record would push the item past the limit, the item closes at `at`, the
            // end of the previous record, and this record starts the next item.
            if (next - item_start > kMaxItemRecords) {
                if (at > item_start) {
                    items.emplace_back(bytes_.begin() + item_start, bytes_.begin() + at);
                    item_start = at;
                }
                // For example, a 65535-byte record plus its pad byte is 65536 bytes, which is over
                // the limit even when the record stands alone.
                if (next - item_start > kMaxItemRecords) {
                    // One record of odd length at the limit: its item ends
                    // without the pad byte, which the walk does not need.
                    items.emplace_back(bytes_.begin() + item_start,
                                       bytes_.begin() + item_start + rec.length);
                    item_start = next;
                }
            }
            at = next;
        }
        if (at < end) {
            at = end;  // unreachable for our records; never drop a byte
        }
        if (at > item_start) {
            items.emplace_back(bytes_.begin() + item_start, bytes_.begin() + at);
        }
    }
    return items;
}

}  // namespace zodo
