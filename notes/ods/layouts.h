// The canonical layouts of the on-disk structures as field tables.
//
// Each structure type is a list of fields in canonical order: where the
// field sits in the host structure, how wide one element is (1, 2 or 4
// bytes, stored little-endian) and how many elements follow each other
// (arrays). A field whose host offset is kPad is canonical padding: written
// as zeros, skipped on read. The conversion code in ods.cpp is generic over
// these tables, so a layout is stated in exactly one place.
//
// STORAGE CONTRACT: these tables define bytes stored in databases. Change
// none of them; tests/ods pins every canonical length and sample layouts.
#pragma once

#include <cstddef>
#include <span>

#include "platform/types.h"

namespace notes::ods {

constexpr std::size_t kPad = static_cast<std::size_t>(-1);

struct Field {
    std::size_t host_offset;  // kPad for canonical padding
    BYTE width;               // bytes per element: 1, 2 or 4
    WORD count;               // elements
};

struct Layout {
    WORD type;
    std::size_t host_size;  // sizeof the host structure
    std::span<const Field> fields;
    WORD canonical_length;  // sum of width * count over the fields
};

// The layout of structure type `type`, or nullptr when the type is unknown.
const Layout* FindLayout(WORD type);

// All known layouts, for tests.
std::span<const Layout> AllLayouts();

}  // namespace notes::ods
