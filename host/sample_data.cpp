/*
 * Fills a new data directory from a sample directory, taken from an environment variable or a
 * build-time default. Its notes.ini is copied in, then each *.json file in it is imported as a
 * database, in sorted file-name order. Progress and failures go to standard error and nothing is
 * returned, so a missing sample or a bad file leaves the directory partly or wholly empty rather
 * than stopping the caller.
 */
#include "host/sample_data.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "notes/store/json_database.h"

namespace zodo::host {

namespace fs = std::filesystem;

fs::path SampleDirectory() {
    const char* env = std::getenv("ZODO_EXAMPLES");
    // An unset variable and an empty one both fall back to the compiled-in default.
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return ZODO_EXAMPLES_DIR;
}

void SeedFromSample(const fs::path& dir) {
    const fs::path sample = SampleDirectory();
    std::error_code error;
    if (!fs::is_directory(sample, error)) {
        std::cerr << "zodo: no sample data at " << sample << "; " << dir << " starts empty\n";
        return;
    }
    std::cerr << "zodo: new data directory " << dir << ", filled from the sample " << sample
              << '\n';
    // skip_existing leaves a notes.ini already in dir untouched; a failed copy only sets error and
    // is not reported.
    fs::copy_file(sample / "notes.ini", dir / "notes.ini", fs::copy_options::skip_existing, error);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(sample, error)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    // Sorting makes the import order, and so the order of the progress lines, the same on every
    // run whatever order the directory listing gives.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        notes::store::json::ImportSummary summary;
        std::string message;
        if (notes::store::json::ImportDatabase(text.str(), sample, &summary, &message)) {
            std::cerr << "zodo:   " << summary.database << ": " << summary.documents
                      << " documents, " << summary.views << " views\n";
        } else {
            // A file that does not import is named with the importer's message, and the loop goes
            // on to the next file.
            std::cerr << "zodo:   " << file.filename().string() << ": " << message << '\n';
        }
    }
}

}  // namespace zodo::host
