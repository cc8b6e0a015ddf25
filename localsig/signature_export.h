// Signatures as files, for mail clients that are not Notes: for each
// person of a directory group, the signature the server gives them, as one
// HTML and one plain-text file in a folder, named by the person's Internet
// address:
//
//   DIR/ann.lee@acme.example.htm        the HTML signature (UTF-8 page)
//   DIR/ann.lee@acme.example.txt        the plain-text signature (UTF-8)
//   DIR/ann.lee@acme.example_files/     its pictures, image1.png, ...
//
// which is the layout of Outlook's signature folder (the .htm refers to
// its pictures in the _files folder beside it) and what Thunderbird's
// "Attach the signature from a file" takes. docs/local-signatures.md says
// how to deploy them.
//
// Which signature: the user's local signature configuration when the user
// has one (the UserSignature of the user configuration their log names),
// else the configuration the server would choose for a mail from them.
// It is generated afresh (localsig/signature_render.h), exactly as the
// mail hook would stamp it.
//
// File names come from the directory, so they are made safe: a character
// that is not a letter, a digit or one of ".@_+-" becomes "_", and a name
// that would start with "." starts with "_" (no address names a path
// outside the folder). Letters beyond ASCII stay (UTF-8 file names). A
// person without an Internet address gets no files (logged). Files are
// written under a temporary name and renamed into place, so a deployment
// script never copies half a signature; an existing file is replaced.
#pragma once

#include <string>

#include "localsig/local_run.h"

namespace zodo {

// The export folder: notes.ini LKSignatureExportDir (absolute, or relative
// to the data directory), else "signatures" in the data directory.
std::string SignatureExportDirectory();

// The file name stem for an Internet address (see above); empty when the
// address has nothing usable.
std::string ExportFileStem(const std::string& internet_address_utf8);

// Exports the signatures of every person of `group` (LMBCS) into `dir`
// (made when missing). The number of persons exported; each is also told
// to the run's listener (written, skipped, failed with the reason).
std::size_t ExportSignaturesOfGroup(LocalRun& run, const std::string& group,
                                    const std::string& dir);

// The same with a run of its own (the configuration database, a signature
// cache and LDAP connections made for it). `dir` empty: the export folder.
std::size_t ExportSignaturesToFileSystem_INT(const std::string& group, const std::string& dir,
                                             LocalSignatureObserver* observer);

}  // namespace zodo
