#include "tests/support/pictures.h"

namespace zodo::test {
namespace {

void Le16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void Le32(std::string& out, unsigned v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
void Be16(std::string& out, unsigned v) {
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}
void Be32(std::string& out, unsigned v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}

std::string Filler(std::size_t n) {
    std::string out = "\r\n--RelBound12345678901234567890--\r\n";
    for (std::size_t i = 0; out.size() < n; ++i) {
        out += char(i & 0xFF);
    }
    out.resize(n);
    return out;
}

}  // namespace

std::string GifPicture(unsigned width, unsigned height, std::size_t filler) {
    std::string out = "GIF89a";
    Le16(out, width);
    Le16(out, height);
    out += std::string("\x80\x00\x00", 3);
    return out + Filler(filler) + ";";
}

std::string PngPicture(unsigned width, unsigned height, std::size_t filler) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    Be32(out, 13);
    out += "IHDR";
    Be32(out, width);
    Be32(out, height);
    out += std::string("\x08\x06\x00\x00\x00", 5);
    Be32(out, 0);  // CRC: not checked by anyone here
    return out + Filler(filler);
}

std::string JpegPicture(unsigned width, unsigned height, std::size_t filler) {
    std::string out("\xFF\xD8\xFF\xE0", 4);
    Be16(out, 16);
    out += std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
    out += std::string("\xFF\xC0", 2);
    Be16(out, 17);
    out += char(8);
    Be16(out, height);
    Be16(out, width);
    out += std::string(12, '\x01');
    return out + Filler(filler) + std::string("\xFF\xD9", 2);
}

std::string ExifJpegPicture(unsigned width, unsigned height, std::size_t filler) {
    std::string out("\xFF\xD8\xFF\xE1", 4);
    Be16(out, 8);
    out += std::string("Exif\0\0", 6);
    out += std::string("\xFF\xC2", 2);  // progressive frame
    Be16(out, 17);
    out += char(8);
    Be16(out, height);
    Be16(out, width);
    out += std::string(12, '\x01');
    return out + Filler(filler) + std::string("\xFF\xD9", 2);
}

std::string BmpPicture(unsigned width, unsigned height, std::size_t filler) {
    std::string out = "BM";
    Le32(out, unsigned(54 + filler));
    Le32(out, 0);
    Le32(out, 54);
    Le32(out, 40);
    Le32(out, width);
    Le32(out, height);
    Le16(out, 1);
    Le16(out, 24);
    out += std::string(24, '\0');
    return out + Filler(filler);
}

}  // namespace zodo::test
