// The local-signature console command: the text after the command's own
// name ("tell zodo localsig ..."), as the export GenerateLocalSignatures
// receives it.
//
//   generateall | geneall          every user with a local signature, forced
//   checkall                       every user with a local signature, checked
//   checkallgroups                 every user configuration (group run each)
//   generategroup | geng GROUP     one user configuration, every member forced
//   checkgroup GROUP               one user configuration, checked
//   generateuser | genu USER       one user, forced
//   checkuser USER                 one user, checked (a user without a
//                                  local signature yet gets one from the
//                                  first user configuration that includes them)
//   deluser USER                   removes one user's local signature
// Options anywhere in the text: " -d" does not switch the signature on in
// the calendar profile (also notes.ini LKDisableSetSignature > 0), " -h"
// handles only users whose home server this is. Both stay set for the
// life of the process. Commands compare exactly (letter case counts); the
// parameter is everything after the first space. An empty or unknown
// command prints the help.
//
// The command builds a signature cache of its own from the configuration
// database and drops it at the end; a server task's own cache, which its
// router threads are using, is never touched.
#pragma once

#include <cstddef>

#include "localsig/local_run.h"

namespace zodo {

struct LocalCommandContext {
    LocalSignatureObserver* observer = nullptr;  // may be null
    const char* version = "";                    // the add-in's version text
};

// GenerateLocalSignatures_INT: runs the command `text` (`length` bytes of
// LMBCS). True when a command ran (not for the help, an unknown command or
// a missing parameter, nor when the configuration database can't be read).
bool GenerateLocalSignatures_INT(const char* text, std::size_t length,
                                 const LocalCommandContext& context = {});

// The help, eight lines on the console.
void PrintLocalSignaturesHelp();

}  // namespace zodo
