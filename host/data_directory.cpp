#include "host/data_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/install_paths.h"
#include "notes/core/runtime.h"
#include "notes/names/mail_files.h"
#include "notes/store/json_database.h"
#include "platform/ini.h"
#include "platform/key_file.h"
#include "platform/mail.h"
#include "platform/nsf_db.h"
#include "platform/status.h"
#include "settings/processed_marker.h"

namespace zodo::host {

namespace fs = std::filesystem;

namespace {

bool ReadText(const fs::path& file, std::string* text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    *text = content.str();
    return static_cast<bool>(in) || in.eof();
}

std::string StatusText(notes::STATUS status) {
    char text[256];
    notes::OSLoadString(0, status, text, sizeof text);
    return text;
}

// The *.json files of `folder`, in name order so that a server is always
// made the same way.
std::vector<fs::path> JsonFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool ImportFile(const fs::path& file, std::ostream& log, std::string* error) {
    std::string text;
    if (!ReadText(file, &text)) {
        *error = "can't read " + file.string();
        return false;
    }
    notes::store::json::ImportSummary summary;
    std::string message;
    if (!notes::store::json::ImportDatabase(text, file.parent_path(), &summary, &message)) {
        *error = file.string() + ": " + message;
        return false;
    }
    log << "  " << summary.database << ": " << summary.views << " views, " << summary.documents
        << " documents (" << file.string() << ")\n";
    return true;
}

// Sets the sample's variables in the new notes.ini, each in place of the
// design's line of that name.
bool ApplySampleIni(const fs::path& file, std::string* error) {
    std::string text;
    if (!ReadText(file, &text)) {
        *error = "can't read " + file.string();
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto eq = line.find('=');
        if (line.empty() || line[0] == ';' || line[0] == '[' || eq == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, eq);
        const notes::STATUS status =
            notes::OSSetEnvironmentVariable(name.c_str(), line.c_str() + eq + 1);
        if (status != notes::NOERROR) {
            *error = "notes.ini: can't set " + name + ": " + StatusText(status);
            return false;
        }
    }
    return true;
}

// The marker key (settings/processed_marker.h): new, owner-only. Never
// replaces one.
bool WriteMarkerKey(const fs::path& dir, std::ostream& log, std::string* error) {
    const std::string text = NewMarkerKeyText();
    if (text.empty()) {
        *error = "no random bytes for the marker key";
        return false;
    }
    const fs::path path = dir / kMarkerKeyFile;
    if (!notes::CreateKeyFile(path.string(), text)) {
        *error = "can't write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    log << "  " << kMarkerKeyFile << " (the key of the processed marker: mode 600)\n";
    return true;
}

bool Fill(const fs::path& dir, bool sample, std::ostream& log, std::string* error) {
    const fs::path examples = ExamplesDirectory();
    const fs::path design = examples / "design";
    std::error_code ec;
    fs::copy_file(design / "notes.ini", dir / "notes.ini", ec);
    if (ec) {
        *error =
            "can't write notes.ini from " + (design / "notes.ini").string() + ": " + ec.message();
        return false;
    }
    log << "  notes.ini\n";
    const auto designs = JsonFiles(design);
    if (designs.empty()) {
        *error = "no database designs (*.json) in " + design.string();
        return false;
    }
    for (const auto& file : designs) {
        if (!ImportFile(file, log, error)) {
            return false;
        }
    }
    const notes::STATUS status =
        notes::NSFDbCreate(notes::MAILBOX_NAME, notes::DBCLASS_NOTEFILE, false);
    if (status != notes::NOERROR) {
        *error = std::string(notes::MAILBOX_NAME) + ": " + StatusText(status);
        return false;
    }
    log << "  " << notes::MAILBOX_NAME << "\n";
    if (!WriteMarkerKey(dir, log, error)) {
        return false;
    }
    if (!sample) {
        return true;
    }
    log << "zodo init: the sample from " << examples.string() << "\n";
    if (!ApplySampleIni(examples / "notes.ini", error)) {
        return false;
    }
    for (const auto& file : JsonFiles(examples)) {
        if (!ImportFile(file, log, error)) {
            return false;
        }
    }
    // The sample users' mail files as they have them (mailfiles/), then an
    // empty one for any person of the directory still without.
    for (const auto& file : JsonFiles(examples / "mailfiles")) {
        if (!ImportFile(file, log, error)) {
            return false;
        }
    }
    std::vector<notes::names::MailFileMade> made;
    const notes::STATUS people =
        notes::names::CreateMailFilesForPeople(notes::names::kMailTemplate85, &made);
    if (people != notes::NOERROR) {
        *error = "mail files: " + StatusText(people);
        return false;
    }
    for (const auto& file : made) {
        if (file.status == notes::NOERROR) {
            log << "  " << file.path << " (an empty mail file)\n";
        } else if (file.status != notes::ERR_DB_EXISTS && !file.path.empty()) {
            *error = file.path + ": " + StatusText(file.status);
            return false;
        }
    }
    return true;
}

}  // namespace

bool AddMarkerKey(const fs::path& dir, std::ostream& log, std::string* error) {
    std::error_code ec;
    if (!fs::exists(dir / "notes.ini", ec)) {
        *error = dir.string() + " is not a data directory (no notes.ini); make one with zodo init";
        return false;
    }
    if (fs::exists(dir / kMarkerKeyFile, ec)) {
        log << "zodo init: " << (dir / kMarkerKeyFile).string()
            << " is there already and is left as it is\n";
        return true;
    }
    return WriteMarkerKey(dir, log, error);
}

bool InitDataDirectory(const fs::path& dir, bool sample, std::ostream& log, std::string* error) {
    std::error_code ec;
    const auto status = fs::status(dir, ec);  // "no such file" is an answer, not an error
    const bool existed = fs::exists(status);
    ec.clear();
    if (existed && !fs::is_directory(status)) {
        *error = dir.string() + " exists and is not a directory";
        return false;
    }
    if (existed && !fs::is_empty(dir, ec)) {
        *error = dir.string() +
                 " is not empty; init makes a new server only and never writes into existing "
                 "databases (choose a new or empty directory)";
        return false;
    }
    if (ec || (!existed && !fs::create_directories(dir, ec))) {
        *error = "can't create " + dir.string() + (ec ? ": " + ec.message() : "");
        return false;
    }
    notes::server::SetDataDirectory(dir);
    log << "zodo init: new server in " << dir.string() << "\n";
    if (Fill(dir, sample, log, error)) {
        return true;
    }
    // The directory was empty or new, so everything in it is ours.
    if (existed) {
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            fs::remove_all(entry.path(), ec);
        }
    } else {
        fs::remove_all(dir, ec);
    }
    return false;
}

}  // namespace zodo::host
