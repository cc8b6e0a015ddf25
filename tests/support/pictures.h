// Small pictures of every supported type for the image tests: a valid
// header carrying the given size, then `filler` bytes (every byte value
// occurs, CR LF and a delimiter-like "--" line included), so that a part
// that loses or changes a byte on its way is noticed.
#pragma once

#include <cstddef>
#include <string>

namespace zodo::test {

std::string GifPicture(unsigned width, unsigned height, std::size_t filler = 64);
std::string PngPicture(unsigned width, unsigned height, std::size_t filler = 64);
// A JFIF file with a baseline frame header.
std::string JpegPicture(unsigned width, unsigned height, std::size_t filler = 64);
// An Exif JPEG: the frame header follows an APP1 segment.
std::string ExifJpegPicture(unsigned width, unsigned height, std::size_t filler = 64);
std::string BmpPicture(unsigned width, unsigned height, std::size_t filler = 64);

}  // namespace zodo::test
