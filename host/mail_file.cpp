/*
 * Reads mail files into memory under a size limit, takes off a leading mbox separator, and judges
 * whether the text opens with a mail header. ReadMailFile is ReadFileBytes with kMaxMailBytes.
 * TakeMboxFromLine must run before NotAMailReason, which would otherwise see the "From " line (a
 * space, not a colon, after its name) as a bad first field and refuse the file.
 */
#include "host/mail_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace zodo::host {

bool ReadFileBytes(const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // Only a regular file's size is trusted up front: one over the limit is refused before any
    // read, and the reserve avoids regrowing the buffer. Pipes and other files skip this step and
    // are bounded by the check in the loop.
    if (ok && S_ISREG(st.st_mode)) {
        if (static_cast<std::size_t>(st.st_size) > limit) {
            ::close(fd);
            return false;
        }
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    // Read to the end, whatever the size said: a pipe has none, and a file
    // may still be growing.
    char chunk[65536];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 is the end of the file and counts as success; a negative one is a read
        // error.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A file that grows past the limit is refused, not truncated; out is then cleared below,
        // so the caller never sees partial bytes.
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            ok = false;
            break;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        out.clear();
    }
    return ok;
}

bool ReadMailFile(const std::string& path, std::string& out) {
    return ReadFileBytes(path, out, kMaxMailBytes);
}

std::string TakeMboxFromLine(std::string& text) {
    if (text.compare(0, 5, "From ") != 0) {
        return {};
    }
    const std::size_t lf = text.find('\n');
    // A text with no line feed is a separator line alone: all of it is taken and text is left
    // empty.
    const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    std::string line = text.substr(0, end);
    text.erase(0, end);
    return line;
}

namespace {

bool IsFieldNameChar(unsigned char c) {
    // Printable ASCII other than the colon, as the field-name syntax allows: a space (32) or DEL
    // (127) ends the name.
    return c > 32 && c < 127 && c != ':';
}

constexpr std::string_view kMessageFields[] = {
    "from", "sender",     "to",       "cc",          "bcc",          "subject",
    "date", "message-id", "received", "return-path", "mime-version", "content-type"};

bool IsMessageField(std::string_view name) {
    for (std::string_view known : kMessageFields) {
        if (name.size() == known.size() &&
            std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
                // Only name is folded to lower case; the table's entries are already lower case.
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string NotAMailReason(std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return "not a mail: the file is empty";
    }
    bool known_field = false;
    bool first = true;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.find('\0') != std::string_view::npos) {
            return "not a mail: binary data in the header";
        }
        if (line.empty()) {
            break;  // the end of the header block
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (first) {
                return "not a mail: the file does not open with a header field";
            }
            continue;  // a folded line of the field before
        }
        std::size_t name_end = 0;
        while (name_end < line.size() &&
               IsFieldNameChar(static_cast<unsigned char>(line[name_end]))) {
            ++name_end;
        }
        std::size_t colon = name_end;
        while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) {
            ++colon;  // the obsolete syntax allows blanks before the colon
        }
        // For example, "Subject : hi" passes with the name "Subject", while "Hello world" stops at
        // the space. As the first line it is refused; later it is taken as the start of the body.
        if (name_end == 0 || colon >= line.size() || line[colon] != ':') {
            if (first) {
                return "not a mail: the file does not open with a header field";
            }
            break;  // the body begins without a blank line: the importer's business
        }
        known_field = known_field || IsMessageField(line.substr(0, name_end));
        first = false;
    }
    if (!known_field) {
        return "not a mail: the header has none of From, To, Subject, Date, Message-ID";
    }
    return {};
}

}  // namespace zodo::host
