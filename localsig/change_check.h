// The change check: whether a user's local signature must be generated
// again. Tried in this order, the first that applies decides:
//   4 in error           the log's InError_1, InError_2 or InError_B holds "Y"
//   7 left test mode     the user configuration's TestMode holds "N" and
//                        the log's "Y"
//   6 group changed      only in a group run whose user configuration lets
//                        users change group (UserCanChangeGroup): the run's
//                        ConfigName differs from the log's (the log takes
//                        the run's)
//   5 type changed       the log's ConfigType (PRE / POST) is not the type
//                        the user configuration and mail file give now
//   2 checksum           the HTML signature generated now has another
//                        checksum than the log's CRCCheck (or it has none)
// Every failure to look (no log, no user configuration, no signature)
// answers "no change", logged.
#pragma once

#include <string>

#include "localsig/local_config.h"
#include "localsig/local_run.h"

namespace zodo {

// What a group run hands to the check (null outside group runs).
struct GroupRunConfig {
    notes::NOTEHANDLE user_config{};  // the run's user configuration document
    bool user_can_change_group = false;
};

// CRCCheckforHTMLUser for `state.user`: true when nothing changed; on a
// change `state.reason` (and the checksums) say why.
bool CRCCheckforHTMLUser(LocalRun& run, LocalConfigState& state, const GroupRunConfig* group);

}  // namespace zodo
