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

}  // namespace zodo::host
