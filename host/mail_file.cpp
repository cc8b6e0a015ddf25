#include "host/mail_file.h"

namespace zodo::host {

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
