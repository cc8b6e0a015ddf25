#include "host/mail_file.h"

#include <fstream>
#include <sstream>

namespace zodo::host {

bool ReadMailFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return static_cast<bool>(in) && out.size() <= kMaxMailBytes;
}

std::string TakeMboxFromLine(std::string& text) {
    if (text.compare(0, 5, "From ") != 0) {
        return {};
    }
    const std::size_t lf = text.find('\n');
    const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    std::string line = text.substr(0, end);
    text.erase(0, end);
    return line;
}

}  // namespace zodo::host
