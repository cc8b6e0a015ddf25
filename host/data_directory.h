// Data directories: the empty server `zodo init` makes and the bundled
// sample `zodo init --sample` adds to it.
//
// An administrator's databases never receive sample documents: only a new
// (or empty) directory is ever filled, and every other command refuses a
// directory that does not exist (Context::OpenDataDirectory) instead of
// making one.
//
// What a new server holds comes from files shipped with the program
// (ExamplesDirectory, host/install_paths.h: found beside the program), so
// that its design is kept in one place and read by people as well:
//   design/notes.ini    notes.ini, its settings commented
//   design/*.json       one database each (names.nsf, zodo.nsf), views and
//                       no documents, in the `zodo db import` form
//   *.json, notes.ini   the sample: documents imported on top of the design,
//                       variables set in notes.ini
// plus an empty router mailbox, mail.box, and a new marker key (marker.key,
// mode 600: settings/processed_marker.h).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace zodo::host {

// Makes the data directory `dir` (which must not exist, or be an empty
// directory) a new server, with the sample's documents and settings when
// `sample` is true. Reports each database made on `log`. Returns false
// with `*error` when `dir` holds anything already (nothing is touched
// then) or when a shipped file is missing or does not import; in that case
// whatever it wrote is removed again, so `dir` is as it was.
// Points the platform at `dir` (notes::server::SetDataDirectory).
bool InitDataDirectory(const std::filesystem::path& dir, bool sample, std::ostream& log,
                       std::string* error);

// Adds a new marker key to the existing data directory `dir` (one made
// before servers had keys). A key already there is never replaced: it is
// left as it is and reported on `log`. False with `*error` when `dir` is
// not a data directory or the key cannot be written.
bool AddMarkerKey(const std::filesystem::path& dir, std::ostream& log, std::string* error);

}  // namespace zodo::host
