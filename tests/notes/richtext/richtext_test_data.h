// Small pictures and helpers shared by the rich-text tests.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace richtext_test {

// A PNG signature and header chunk saying `width` x `height`: enough for
// type and size detection (the pixels are never decoded).
inline std::vector<notes::BYTE> TinyPng(unsigned width, unsigned height, std::size_t pad = 16) {
    std::vector<notes::BYTE> d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                  0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (unsigned v : {width, height}) {
        d.push_back(notes::BYTE(v >> 24));
        d.push_back(notes::BYTE(v >> 16));
        d.push_back(notes::BYTE(v >> 8));
        d.push_back(notes::BYTE(v));
    }
    for (std::size_t i = 0; i < pad; ++i) {
        d.push_back(notes::BYTE(i * 7));
    }
    return d;
}

}  // namespace richtext_test
