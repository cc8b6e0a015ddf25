// The checks of `zodo config check`: everything in the configuration
// database that the engine will read differently from what an
// administrator probably meant, because the engine fails open (a broken
// filter or rule formula lets mail through or matches everyone) or
// silently ignores what it does not recognise.
//
// Looked for, each reported once with its document and field:
//   - a `SignatureType` other than exactly Group, Rule or Default
//     ("group" in lower case): the configuration is never selected;
//   - a Group configuration without `GroupName`, or whose group name is
//     neither a directory group nor a user the directory knows (wildcards
//     "*..." excepted); the same for `ExclusionGroup` and a sub-signature's
//     `SubSigAddressBookGroup`;
//   - a Rule configuration or type-13 sub-signature whose rule does not
//     exist (never matches), a rule's `RuleDetails`, a type-6
//     `SubSigFormula` or the server's `FilterFormula` that does not compile
//     (true for every mail: a filter that stops nothing);
//   - `SubSigType` outside 1..13; a link group (`SubSigLinkGroup`) or a
//     response's `SubSigName` that names nothing; `ModifierName` naming no
//     modifier;
//   - a modifier rule whose regular expression does not compile (after the
//     backslash unescaping the engine applies), or a field rule without a
//     field;
//   - a flag field holding a word like "Yes", "y" or "1" where only "Y"
//     counts (`UseHTMLFile`: only "1"), server flags holding anything but
//     1, a `SortNumber` stored as text, a `ConfigurationType` outside 1..4;
//   - a view the engine reads missing from the database (it then signs
//     nothing); no configuration named exactly DEFAULT while one is named
//     so in another letter case;
//   - a modifier pattern whose backslash the unescaping takes away before a
//     character that means something to regular expressions ("\s" stored
//     becomes "s"); every pattern is shown as it is compiled;
//   - every tag of every signature that fails or finds nothing when the
//     engine expands it for a sample mail (host/template_check.h).
// Formulas holding template tags ("(!") are compiled with each tag
// replaced by an empty text, since their real text exists only per mail.
// Beside the database: the processed marker's key of the data directory
// (settings/processed_marker.h). None is a warning (the marker can be
// forged; the exit status is not changed by it); a key file that cannot
// serve, or that users other than its owner may read, is a finding.
#pragma once

#include <ostream>
#include <string>

namespace zodo::host {

// Reads the configuration database of the current data directory and
// writes one line per finding to `out`; `err` gets failures to read.
// The signatures are expanded against `mail_file` (empty: sample mails
// made from the directory, host/template_check.h). Returns 0 when nothing
// was found, 1 when something was, 2 when the database or the mail cannot
// be read.
int RunConfigCheck(std::ostream& out, std::ostream& err, const std::string& mail_file);

}  // namespace zodo::host
