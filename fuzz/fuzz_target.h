// The entry point libFuzzer calls, declared once so that every fuzz target
// defines it against a declaration (as -Wmissing-declarations asks).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
