// The block of memory the server processes of one partition share
// (SharedState), or a private stand-in for it.
//
// CreateOrAttach maps the block named after notes.ini PartitionNumber
// followed by "ESIGSHAREDMEMORYPART", creating it (all zero) when no process
// holds it yet, and tells whether this call created it. A SharedMemory
// holds one reference on the block: the first two bytes of every block are
// its reference count (unsigned 16-bit), kept by this class and changed
// atomically in the mapping, since other processes change it too. The
// caller's layout (SharedState) therefore begins with that count and leaves
// it alone. Destroying a SharedMemory (or Release) drops the reference and
// unmaps; the last reference removes the block's name, so the next process
// starts from zero again.
//
// Which system object: POSIX shared memory named
//   "/" + mapping name (bytes other than letters, digits, "-", "_" and "."
//          written as "%XX", cut to 200 bytes) + "." +
//   16 hex digits of a 64-bit FNV-1a hash of the data directory (notes.ini
//          Directory) and the full mapping name.
// So servers (and test runs) with different data directories never share a
// block even without a PartitionNumber, and a long or odd PartitionNumber
// can neither overflow the system's name limit nor inject a "/".
//
// Cross-process safety: creating, attaching and releasing are serialised
// among processes by an advisory lock on the object, so a process that
// attaches while the last holder removes the name starts a fresh block
// instead of keeping a dead one. A block found with reference count 0
// (its creator died before counting itself in) is zeroed and reported as
// created. The other fields of the block are not locked: the caller decides
// how it writes them.
//
// Processes that end without releasing (a crash, kill -9) leave their
// references in the count. So that such a block does not outlive them until
// the machine restarts, each attachment also holds an owner mark that the
// system drops with the process (an open-file-description lock on the
// object's first byte); a process that attaches to a block with a count
// but no owner mark left makes it anew (zeroed, reported as created,
// Recovered() true, and CreateOrAttach says so on the console).
//
// BUGS: the count saturates at 65535. A process of an older build holds no
// owner mark: while only such processes hold a block, a newer one takes it
// for abandoned and makes it anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zodo {

enum class SharedOrigin {
    Created,   // this process created the shared block
    Attached,  // another process had created it
    Private,   // private memory of this process only
};

// Why a shared block could not be had: the stage that failed and the
// system's error number.
struct SharedMemoryError {
    enum class Stage { None, Open, Map } stage = Stage::None;
    int error = 0;
};

class SharedMemory {
  public:
    static constexpr std::size_t kMinSize = sizeof(std::uint16_t);
    static constexpr std::size_t kMaxMappingName = 255;
    static constexpr char kMappingSuffix[] = "ESIGSHAREDMEMORYPART";

    // Reads notes.ini LKLocalMem: "y" or "Y" refuses with the console line
    // "ZARurazOzi-Detected LKLocalMem setting". Otherwise creates or attaches
    // the partition's block of `size` bytes; a failure prints
    // "ZARurazOzi-Unable to create shared memory - %d" or
    // "ZARurazOzi-Unable to create MapViewOfFile - %d" with the system error
    // and refuses. Refused is std::nullopt; the caller then falls back to
    // AllocatePrivate. On success the block holds this process's reference.
    static std::optional<SharedMemory> CreateOrAttach(std::size_t size);

    // CreateOrAttach, falling back to AllocatePrivate when it refuses:
    // origin() then reports Private, for the caller to log the fallback.
    // std::nullopt only when not even private memory can be had.
    static std::optional<SharedMemory> AttachOrPrivate(std::size_t size);

    // The same without notes.ini or console: the system object
    // `object_name` ("/name"). On failure fills `*error` when given.
    static std::optional<SharedMemory> CreateOrAttachObject(const std::string& object_name,
                                                            std::size_t size,
                                                            SharedMemoryError* error = nullptr);

    // A zeroed private block of `size` bytes with reference count 1;
    // std::nullopt when the memory cannot be had.
    static std::optional<SharedMemory> AllocatePrivate(std::size_t size);

    // notes.ini PartitionNumber + "ESIGSHAREDMEMORYPART", cut to 255 bytes.
    static std::string MappingName();

    // The system object's name for `mapping_name` in `data_directory`.
    static std::string ObjectName(std::string_view mapping_name, std::string_view data_directory);

    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    // The block; valid until Release or destruction. Null after Release.
    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    SharedOrigin origin() const { return origin_; }
    bool IsPrivate() const { return origin_ == SharedOrigin::Private; }
    bool Created() const { return origin_ == SharedOrigin::Created; }
    // Created from a block that ended processes had left behind.
    bool Recovered() const { return recovered_; }

    // The reference count as it is now (other processes may change it at
    // any moment); 0 after Release.
    std::uint16_t ReferenceCount() const;

    // Drops this reference and unmaps (or frees) the block. Safe to call
    // twice.
    void Release();

  private:
    SharedMemory() = default;
    void Reset() noexcept;

    void* data_ = nullptr;
    std::size_t size_ = 0;
    SharedOrigin origin_ = SharedOrigin::Private;
    int fd_ = -1;  // the shared object, kept for the release lock and the owner mark
    bool recovered_ = false;
    std::string object_name_;
};

}  // namespace zodo
