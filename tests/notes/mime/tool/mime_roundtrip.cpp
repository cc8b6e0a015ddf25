// Test-only program for the Python check of exported mail:
//   mime_roundtrip roundtrip IN OUT   parse IN, write the serialized message to OUT
//   mime_roundtrip wrap IN OUT        the same after wrapping the message in a new
//                                     top-level multipart/mixed container, the way
//                                     the add-in inserts one at part index 1
// Exit status 0 on success, 2 when `wrap` does not apply (the first part has no
// Content-Type or no blank line), 1 on errors.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "notes/mime/parser.h"
#include "notes/mime/serializer.h"

using namespace notes::mime;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: mime_roundtrip roundtrip|wrap IN OUT\n";
        return 1;
    }
    std::string mode = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    ParsedMessage m = ParseMessage(text.str());
    if (mode == "wrap") {
        Part& top = m.parts.front();
        bool has_type = false;
        for (const HeaderField& f : SplitHeaderBytes(top.headers).fields) {
            has_type = has_type || EqualsIgnoreCase(f.name, "Content-Type");
        }
        if (!has_type || top.headers.size() < 2 ||
            top.headers.compare(top.headers.size() - 2, 2, "\r\n") != 0) {
            return 2;
        }
        const std::string b = "ThisIsAMixedBoundary";
        top.boundary = "--" + b + "\r\n";
        top.flags |= notes::MIME_PART_HAS_BOUNDARY;
        Part prolog;
        prolog.type = notes::MIME_PART_PROLOG;
        prolog.flags = notes::MIME_PART_HAS_HEADERS;
        prolog.headers = "Content-Type: multipart/mixed;boundary=\"" + b + "\"\r\n\r\n";
        m.parts.insert(m.parts.begin(), prolog);
        Part& last = m.parts.back();
        if (last.content.size() < 2 || last.content.compare(last.content.size() - 2, 2, "\r\n")) {
            last.content += "\r\n";
        }
        Part epilog;
        epilog.type = notes::MIME_PART_EPILOG;
        epilog.flags = notes::MIME_PART_HAS_BOUNDARY;
        epilog.boundary = "--" + b + "--\r\n";
        m.parts.push_back(epilog);
    } else if (mode != "roundtrip") {
        std::cerr << "unknown mode " << mode << "\n";
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << SerializeMessage(m);
    return out ? 0 : 1;
}
