// `zodo mail import [--db PATH] FILE.eml...`: stores each RFC 822 message
// as a MIME note in a database of the data directory (default mail.box,
// which runs the mailbox hook as the router's deposit does; any other
// database is created when missing and runs no hook) and prints the note
// ids, one per line in the order of the files. A file that can't be read
// or imported is reported on standard error and the others still go in.
// `zodo mail export NOTEID [--db PATH] [--out FILE]`: writes the note back
// as RFC 822 text (standard output by default); a note without MIME parts
// becomes a text/plain message, as the router sends it. Exit status 1 on a
// platform error, 2 when an input file can't be read (2 wins).
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_registry.h"
#include "host/mail_file.h"
#include "notes/mime/mail_export.h"
#include "notes/mime/note_mail.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo::host {
namespace {

int Fail(const char* what, notes::STATUS status) {
    char text[256];
    notes::OSLoadString(0, status, text, sizeof text);
    std::cerr << "zodo mail: " << what << ": " << text << '\n';
    return 1;
}

// Imports one file into its own note and prints the note id. 0, or the
// command's exit status for this file.
int ImportFile(notes::DBHANDLE db, const std::string& file) {
    std::string text;
    if (!ReadMailFile(file, text)) {
        std::cerr << "zodo mail: cannot read " << file << '\n';
        return 2;
    }
    TakeMboxFromLine(text);  // a mailbox's separator, not the message's
    notes::NoteGuard note;
    notes::STATUS s = notes::NSFNoteCreate(db, note.out());
    unsigned defects = 0;
    if (s == notes::NOERROR) {
        s = notes::mime::ImportMessage(db, note.get(), text, &defects);
    }
    if (s == notes::NOERROR) {
        s = notes::NSFNoteUpdate(note.get(), 0);
    }
    if (s != notes::NOERROR) {
        return Fail(("import " + file).c_str(), s);
    }
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(note.get(), &info);
    std::cout << info.NoteID << '\n';
    if ((defects & ~unsigned(notes::mime::kDefectLineEnds)) != 0) {
        std::cerr << "zodo mail: " << file << ": malformed parts kept as they came (defects 0x"
                  << std::hex << defects << std::dec << ")\n";
    }
    return 0;
}

void AddMailCommand(CLI::App& app, Context& context) {
    CLI::App* mail = app.add_subcommand("mail", "import and export RFC 822 messages");
    mail->require_subcommand(1);

    static std::vector<std::string> import_files;
    static std::string import_db = "mail.box";
    CLI::App* imp = mail->add_subcommand("import", "store .eml files as MIME notes");
    imp->add_option("files", import_files, "the messages")->required();
    imp->add_option("--db", import_db, "database path in the data directory");
    imp->callback([&context] {
        context.OpenDataDirectory();
        notes::DatabaseGuard db;
        notes::STATUS s = notes::NSFDbOpen(import_db.c_str(), db.out());
        if (notes::ERR(s) == notes::ERR_NOEXIST) {
            s = notes::NSFDbCreate(import_db.c_str(), notes::DBCLASS_NOTEFILE, false);
            if (s == notes::NOERROR || s == notes::ERR_DB_EXISTS) {
                s = notes::NSFDbOpen(import_db.c_str(), db.out());
            }
        }
        if (s != notes::NOERROR) {
            context.exit_code = Fail(("open database " + import_db).c_str(), s);
            return;
        }
        int exit_code = 0;
        for (const std::string& file : import_files) {
            const int rc = ImportFile(db.get(), file);
            exit_code = std::max(exit_code, rc);
        }
        context.exit_code = exit_code;
    });

    static unsigned export_id = 0;
    static std::string export_db = "mail.box";
    static std::string export_out;
    CLI::App* exp = mail->add_subcommand("export", "write a MIME note as RFC 822 text");
    exp->add_option("noteid", export_id, "the note id")->required();
    exp->add_option("--db", export_db, "database path in the data directory");
    exp->add_option("--out", export_out, "output file (default: standard output)");
    exp->callback([&context] {
        context.OpenDataDirectory();
        notes::DatabaseGuard db;
        notes::STATUS s = notes::NSFDbOpen(export_db.c_str(), db.out());
        notes::NoteGuard note;
        if (s == notes::NOERROR) {
            s = notes::NSFNoteOpen(db.get(), export_id, 0, note.out());
        }
        std::string text;
        if (s == notes::NOERROR) {
            s = notes::mime::ExportMailNote(db.get(), note.get(), text);
        }
        if (s != notes::NOERROR) {
            context.exit_code = Fail(
                ("export of note " + std::to_string(export_id) + " of " + export_db).c_str(), s);
            return;
        }
        if (export_out.empty()) {
            std::cout << text;
        } else {
            std::ofstream out(export_out, std::ios::binary);
            out << text;
            if (!out) {
                std::cerr << "zodo mail: cannot write " << export_out << '\n';
                context.exit_code = 2;
                return;
            }
        }
        context.exit_code = 0;
    });
}

const bool mail_registered = RegisterCommand(AddMailCommand);

}  // namespace
}  // namespace zodo::host
