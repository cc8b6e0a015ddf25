// The bundled sample: a data directory that works out of the box.
#pragma once

#include <filesystem>

namespace zodo::host {

// Where the sample lives: $ZODO_EXAMPLES, else the source tree's examples/.
std::filesystem::path SampleDirectory();

// Fills the new data directory `dir` from the sample: its notes.ini and
// every database described by its *.json files. Reports progress and
// problems on standard error; a sample file that does not import is named
// and skipped, so the rest of the directory is still usable.
void SeedFromSample(const std::filesystem::path& dir);

}  // namespace zodo::host
