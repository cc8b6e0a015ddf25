/*
 * Writes, for each member of a directory group, the signature the server would give them as files
 * named from their Internet address. ExportSignaturesToFileSystem_INT opens the configuration
 * database and builds a LocalRun whose signature cache and LDAP lookup live for that call.
 * ExportSignaturesOfGroup walks the group's members, and ExportPerson renders each one's signature
 * twice, as HTML and as plain text. It then writes the .htm and .txt files and any referenced
 * pictures, and reports each member to the run's listener as written, skipped or failed. Every
 * file goes through a temporary file that is renamed into place.
 */
#include "localsig/signature_export.h"

#include <unicode/uchar.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/config_fields.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/zodo_db.h"
#include "config/signature_cache.h"
#include "localsig/group_mail_files.h"
#include "localsig/local_config.h"
#include "localsig/notice.h"
#include "localsig/signature_render.h"
#include "localsig/texts.h"
#include "localsig/user_log.h"
#include "platform/ini.h"
#include "platform/status.h"
#include "template/ldap_lookup.h"

namespace zodo {

namespace {

namespace fs = std::filesystem;

// Writes `bytes` to `path` through a temporary file in the same folder.
bool WriteFileAtomically(const fs::path& path, const std::string& bytes) {
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
    {
        // trunc overwrites a temporary file left behind by an earlier failed write.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // Checking the stream after flush catches failures to open, to write or to flush; the
        // temporary file is removed, so no partial file stays behind.
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target; the error_code overload reports failure
    // instead of throwing, and the temporary file is then removed.
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// The subtype of the content type becomes the extension, e.g. "image/png" gives "png",
// "image/jpeg" gives "jpg", "image/svg+xml" gives "svg_xml", and no slash or an empty subtype
// gives "bin".
std::string PictureExtension(const std::string& content_type) {
    const auto slash = content_type.find('/');
    std::string sub = slash == std::string::npos ? "bin" : content_type.substr(slash + 1);
    if (sub == "jpeg") {
        sub = "jpg";
    }
    for (char& c : sub) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return sub.empty() ? "bin" : sub;
}

// A path segment written into an HTML attribute: characters beyond ASCII
// and those with a meaning in URLs percent-encoded.
std::string UrlSegment(const std::string& utf8) {
    // Each UTF-8 byte is handled on its own, so a two-byte letter becomes two %XX escapes, and
    // "ann lee@x" becomes "ann%20lee@x".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '@' || c == '+') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The signature configuration for the person: the local one when the
// user has a log, else none (the server's own choice).
std::string SignatureFor(LocalRun& run, const std::string& full_name) {
    // An empty result leaves LKUseSignature unset on the scratch mail, so the server's selection
    // chooses; the user's log names the configuration through ConfigName.
    notes::NoteGuard log;
    if (full_name.empty() || !GetConfigDocumentForUser(run.db, full_name, log)) {
        return {};
    }
    notes::NoteGuard config;
    if (!GetSignatureConfigDocument(run, ReadTextFieldLMBCS(log.get(), "ConfigName", 2048),
                                    config)) {
        return {};
    }
    return ReadTextFieldLMBCS(config.get(), "UserSignature", 257);
}

bool ExportPerson(LocalRun& run, const GroupMember& member, const fs::path& dir, std::string* why,
                  bool* excluded) {
    // The address is converted from LMBCS to UTF-8 before it is made into a stem.
    const std::string stem = ExportFileStem(ToUtf8(FromLmbcs(member.internet_address)));
    if (stem.empty()) {
        *why = "no Internet address in the directory";
        return false;
    }
    // The display name falls back to `name` and becomes the From and Principal of the scratch
    // mail.
    const std::string user = member.full_name.empty() ? member.name : member.full_name;
    const std::string signature = SignatureFor(run, member.full_name);
    RenderedSignature html;
    RenderedSignature plain;
    // When either rendering fails, exclusion or a missing configuration marks the member as
    // skipped rather than failed, and no files are written.
    if (!RenderSignature(run, user, signature, kRenderHtml, html, why) ||
        !RenderSignature(run, user, signature, kRenderPlain, plain, why)) {
        // The server gives the user no signature: no files either.
        *excluded = html.excluded || plain.excluded || html.no_configuration;
        return false;
    }
    icu::UnicodeString body(html.text);
    if (!html.pictures.empty()) {
        // The pictures folder sits beside the .htm under the name stem + "_files" and is made only
        // when there are pictures; a failure to create it shows up as a failed picture write.
        const fs::path pictures = dir / (stem + "_files");
        std::error_code ec;
        fs::create_directories(pictures, ec);
        // `n` counts only pictures that are written, so the files are numbered image1, image2, ...
        // without gaps.
        int n = 0;
        for (const SignaturePicture& picture : html.pictures) {
            const icu::UnicodeString reference =
                icu::UnicodeString::fromUTF8("cid:" + picture.content_id);
            // A picture whose "cid:" reference does not occur in the HTML gets no file.
            if (body.indexOf(reference) < 0) {
                continue;
            }
            const std::string file =
                "image" + std::to_string(++n) + "." + PictureExtension(picture.content_type);
            if (!WriteFileAtomically(pictures / file, picture.bytes)) {
                *why = "can't write " + (pictures / file).string();
                return false;
            }
            // Every occurrence of the reference becomes a relative path, e.g.
            // "ann.lee@x_files/image1.png"; the folder part is percent-encoded because the stem
            // may hold non-ASCII letters.
            body.findAndReplace(
                reference, icu::UnicodeString::fromUTF8(UrlSegment(stem + "_files") + "/" + file));
        }
    }
    // The page declares UTF-8 and uses CRLF line ends around the signature HTML.
    const std::string page =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=utf-8\">\r\n</head>\r\n<body>\r\n" +
        ToUtf8(body) + "\r\n</body>\r\n</html>\r\n";
    if (!WriteFileAtomically(dir / (stem + ".htm"), page)) {
        *why = "can't write " + (dir / (stem + ".htm")).string();
        return false;
    }
    if (!WriteFileAtomically(dir / (stem + ".txt"), ToUtf8(plain.text) + "\r\n")) {
        *why = "can't write " + (dir / (stem + ".txt")).string();
        return false;
    }
    *why = (dir / (stem + ".htm")).string();
    // On success `why` holds the .htm path, which the caller logs as the destination.
    return true;
}

}  // namespace

// The buffers start zeroed, so an unset variable reads as empty; a relative folder is joined to
// the data directory, e.g. LKSignatureExportDir=sigs gives <Directory>/sigs.
std::string SignatureExportDirectory() {
    char configured[1024] = {};
    notes::OSGetEnvironmentString("LKSignatureExportDir", configured, sizeof configured);
    fs::path dir = configured[0] != '\0' ? fs::path(configured) : fs::path("signatures");
    if (dir.is_relative()) {
        char data[1024] = {};
        notes::OSGetEnvironmentString("Directory", data, sizeof data);
        dir = fs::path(data) / dir;
    }
    return dir.string();
}

std::string ExportFileStem(const std::string& internet_address_utf8) {
    icu::UnicodeString address = icu::UnicodeString::fromUTF8(internet_address_utf8);
    address.trim();
    icu::UnicodeString stem;
    // Stepping by code point with char32At and U16_LENGTH treats a surrogate pair as one
    // character, so it becomes a single "_" when it is not kept.
    for (std::int32_t i = 0; i < address.length();) {
        const UChar32 c = address.char32At(i);
        i += U16_LENGTH(c);
        const bool keep =
            u_isalnum(c) || c == u'.' || c == u'@' || c == u'_' || c == u'+' || c == u'-';
        stem.append(keep ? c : UChar32(u'_'));
    }
    stem.trim();
    if (stem.isEmpty() || stem.indexOf(u'@') < 0) {
        return {};
    }
    if (stem.startsWith(u".")) {
        stem.replace(0, 1, u'_');
    }
    return ToUtf8(stem);
}

// When the folder cannot be made, nothing is exported and 0 is returned.
std::size_t ExportSignaturesOfGroup(LocalRun& run, const std::string& group,
                                    const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        LogLine(1, "ExportSignaturesToFileSystem: can't make the folder %s", 0, 0, dir.c_str());
        return 0;
    }
    std::size_t exported = 0;
    MailFileWalk walk;
    walk.function = kVisitMailFile;
    // The visitor runs once per member; the member's mail database handle is not used here. The
    // LMBCS name is converted for the log and the listener.
    walk.visitor = [&](const GroupMember& member, notes::DBHANDLE) {
        DSUnicodeString name;
        name.setLMBCSString((member.full_name.empty() ? member.name : member.full_name).c_str());
        std::string why;
        bool excluded = false;
        if (ExportPerson(run, member, dir, &why, &excluded)) {
            ++exported;
            LocalNotice("ExportSignaturesToFileSystem: %s exported to %s", name.getNativeString(),
                        why.c_str());
            run.Tell(name, LocalOutcome::kWritten, why);
        } else if (excluded) {
            run.Tell(name, LocalOutcome::kSkipped, why);
        } else {
            LogLine(1, "ExportSignaturesToFileSystem: %s not exported: %s", 0, 0,
                    name.getNativeString(), why.c_str());
            run.Tell(name, LocalOutcome::kFailed, why);
        }
    };
    // The walk calls the visitor synchronously, so `exported` is complete when it returns.
    LookThroughUsersInGroup(walk, group);
    return exported;
}

// The run points at locals of this call, so the cache and the LDAP connections end with it.
std::size_t ExportSignaturesToFileSystem_INT(const std::string& group, const std::string& dir,
                                             LocalSignatureObserver* observer) {
    notes::DatabaseGuard db;
    const notes::STATUS status = OpenZodoDatabase(db);
    if (status != notes::NOERROR) {
        LogLine(1, "ExportSignaturesToFileSystem: Failed to open the zodo database", 0, status);
        return 0;
    }
    SignatureCache cache;
    LDAPLookup ldap;
    LocalRun run;
    run.db = db.get();
    run.cache = &cache;
    run.ldap = &ldap;
    run.observer = observer;
    // An empty `dir` means SignatureExportDirectory.
    return ExportSignaturesOfGroup(run, group, dir.empty() ? SignatureExportDirectory() : dir);
}

}  // namespace zodo
