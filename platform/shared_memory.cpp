// POSIX shared memory for the shared state block; see shared_memory.h.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/console.h"
#include "platform/ini.h"

namespace zodo {

namespace {

constexpr std::size_t kMaxReadableName = 200;
constexpr int kAttachAttempts = 16;

std::atomic_ref<std::uint16_t> Count(void* block) {
    return std::atomic_ref<std::uint16_t>(*static_cast<std::uint16_t*>(block));
}

std::uint64_t Fnv1a(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325ULL) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Holds an advisory lock on a descriptor for the life of the scope.
class FileLock {
  public:
    explicit FileLock(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

// Whether `name` still names the object open on `fd` (it may have been
// removed, and perhaps created anew, since we opened it).
bool StillLinked(const std::string& name, int fd) {
    const int other = ::shm_open(name.c_str(), O_RDWR, 0);
    if (other < 0) {
        return false;
    }
    struct stat mine {};
    struct stat theirs {};
    const bool same = ::fstat(fd, &mine) == 0 && ::fstat(other, &theirs) == 0 &&
                      mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
    ::close(other);
    return same;
}

// Every attached SharedMemory holds a read lock on the object's first byte
// through its own open file description (F_OFD_SETLK): the system drops it
// when the descriptor closes, however the process ends. No such lock left
// means no process holds the block any more, whatever its count says.
bool HoldOwnerMark(int fd) {
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

// Whether any other open of the object still holds its owner mark. When the
// system cannot tell, the count is trusted as before.
bool OwnersAlive(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        return true;
    }
    return probe.l_type != F_UNLCK;
}

// Exactly "y" or "Y": reading three bytes tells "y" from "yes" or "y ".
bool IsLocalMemRequested() {
    char value[3] = {};
    if (!notes::OSGetEnvironmentString("LKLocalMem", value, sizeof value)) {
        return false;
    }
    return (value[0] == 'y' || value[0] == 'Y') && value[1] == '\0';
}

}  // namespace

std::string SharedMemory::MappingName() {
    char partition[kMaxMappingName + 1] = {};
    notes::OSGetEnvironmentString("PartitionNumber", partition, sizeof partition);
    std::string name = std::string(partition) + kMappingSuffix;
    if (name.size() > kMaxMappingName) {
        name.resize(kMaxMappingName);
    }
    return name;
}

std::string SharedMemory::ObjectName(std::string_view mapping_name,
                                     std::string_view data_directory) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string readable;
    for (unsigned char c : mapping_name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (safe) {
            readable += static_cast<char>(c);
        } else {
            readable += '%';
            readable += kHex[c >> 4];
            readable += kHex[c & 0xF];
        }
    }
    if (readable.size() > kMaxReadableName) {
        readable.resize(kMaxReadableName);
    }
    std::uint64_t hash = Fnv1a(data_directory);
    hash = Fnv1a(std::string_view("\0", 1), hash);
    hash = Fnv1a(mapping_name, hash);
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%016llX", static_cast<unsigned long long>(hash));
    return "/" + readable + suffix;
}

std::optional<SharedMemory> SharedMemory::CreateOrAttach(std::size_t size) {
    if (IsLocalMemRequested()) {
        notes::AddInLogMessageText("ZARurazOzi-Detected LKLocalMem setting", 0);
        return std::nullopt;
    }
    std::vector<char> directory(4097, '\0');
    notes::OSGetEnvironmentString("Directory", directory.data(),
                                  static_cast<notes::WORD>(directory.size()));
    SharedMemoryError error;
    auto block = CreateOrAttachObject(ObjectName(MappingName(), directory.data()), size, &error);
    if (block && block->Recovered()) {
        notes::AddInLogMessageText(
            "ZARurazOzi-Shared memory left behind by processes that ended without releasing it "
            "was made anew",
            0);
    }
    if (!block) {
        if (error.stage == SharedMemoryError::Stage::Map) {
            notes::AddInLogMessageText("ZARurazOzi-Unable to create MapViewOfFile - %d", 0,
                                       error.error);
        } else {
            notes::AddInLogMessageText("ZARurazOzi-Unable to create shared memory - %d", 0,
                                       error.error);
        }
    }
    return block;
}

std::optional<SharedMemory> SharedMemory::AttachOrPrivate(std::size_t size) {
    if (auto block = CreateOrAttach(size)) {
        return block;
    }
    return AllocatePrivate(size);
}

std::optional<SharedMemory> SharedMemory::CreateOrAttachObject(const std::string& object_name,
                                                               std::size_t size,
                                                               SharedMemoryError* error) {
    SharedMemoryError ignored;
    SharedMemoryError& failure = error != nullptr ? *error : ignored;
    failure = {};
    if (size < kMinSize) {
        failure = {SharedMemoryError::Stage::Open, EINVAL};
        return std::nullopt;
    }
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        bool created = true;
        int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::shm_open(object_name.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0 && errno == ENOENT) {
                continue;  // removed between the two opens: try again
            }
        }
        if (fd < 0) {
            failure = {SharedMemoryError::Stage::Open, errno};
            return std::nullopt;
        }
        SharedMemory block;
        block.fd_ = fd;  // closed by block's destructor on every path below
        block.object_name_ = object_name;
        {
            FileLock lock(fd);
            if (!StillLinked(object_name, fd)) {
                continue;  // the last holder removed it while we waited
            }
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                failure = {SharedMemoryError::Stage::Map, errno};
                return std::nullopt;
            }
            // A larger object (another build's layout) is used as it is;
            // growing one fills the new bytes with zeros.
            if (static_cast<std::size_t>(st.st_size) < size &&
                ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                failure = {SharedMemoryError::Stage::Map, errno};
                if (created) {
                    ::shm_unlink(object_name.c_str());
                }
                return std::nullopt;
            }
            void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (data == MAP_FAILED) {
                failure = {SharedMemoryError::Stage::Map, errno};
                if (created) {
                    ::shm_unlink(object_name.c_str());
                }
                return std::nullopt;
            }
            block.data_ = data;
            block.size_ = size;
            // Nobody holds a block whose count is 0: either we just created
            // it (the system zero-fills a new object, so there is nothing to
            // clear and no attacher's count to wipe), or its creator died
            // before counting itself in and what it left is not to be trusted.
            // A count above 0 with no owner mark left is the same: every
            // process that counted itself in has ended (a crash, a kill)
            // without releasing, and the block is made anew.
            const bool orphaned = !created && Count(data).load() != 0 && !OwnersAlive(fd);
            if (Count(data).load() == 0 || orphaned) {
                if (!created) {
                    std::memset(data, 0, size);
                }
                created = true;
                block.recovered_ = orphaned;
            }
            HoldOwnerMark(fd);
            auto count = Count(data);
            std::uint16_t current = count.load();
            while (current != 0xFFFF && !count.compare_exchange_weak(current, current + 1)) {
            }
            block.origin_ = created ? SharedOrigin::Created : SharedOrigin::Attached;
        }
        return block;
    }
    failure = {SharedMemoryError::Stage::Open, EAGAIN};
    return std::nullopt;
}

std::optional<SharedMemory> SharedMemory::AllocatePrivate(std::size_t size) {
    if (size < kMinSize) {
        return std::nullopt;
    }
    void* data = std::calloc(1, size);
    if (data == nullptr) {
        return std::nullopt;
    }
    SharedMemory block;
    block.data_ = data;
    block.size_ = size;
    block.origin_ = SharedOrigin::Private;
    Count(data).store(1);
    return block;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      origin_(other.origin_),
      fd_(other.fd_),
      recovered_(other.recovered_),
      object_name_(std::move(other.object_name_)) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.fd_ = -1;
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = other.data_;
        size_ = other.size_;
        origin_ = other.origin_;
        fd_ = other.fd_;
        recovered_ = other.recovered_;
        object_name_ = std::move(other.object_name_);
        other.data_ = nullptr;
        other.size_ = 0;
        other.fd_ = -1;
    }
    return *this;
}

SharedMemory::~SharedMemory() {
    Release();
}

std::uint16_t SharedMemory::ReferenceCount() const {
    return data_ == nullptr ? 0 : Count(data_).load();
}

void SharedMemory::Release() {
    if (data_ != nullptr) {
        if (origin_ == SharedOrigin::Private) {
            std::free(data_);
        } else {
            {
                FileLock lock(fd_);
                auto count = Count(data_);
                std::uint16_t current = count.load();
                while (current != 0 && !count.compare_exchange_weak(current, current - 1)) {
                }
                if (current == 1 && StillLinked(object_name_, fd_)) {
                    ::shm_unlink(object_name_.c_str());
                }
            }
            ::munmap(data_, size_);
        }
    }
    Reset();
}

void SharedMemory::Reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

}  // namespace zodo
