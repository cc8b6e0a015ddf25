// The walk over users: which users a local-signature command handles, and
// for each whether its signature must be written.
//
// Forms:
//   all users with a log      CreateLocalSignaturesForAllUsers (view
//                             `UserLogLookup`), each generated (forced) or
//                             checked (check only)
//   every user configuration  CheckAllGroups: each document of view
//                             `UserConfig` is a group run
//   one user configuration    CheckSingleGroup (found by its GroupName)
//   one user                  DoGenerateUser, DoCheckUser, DoDeleteUser
// A group run (ProcessConfigurationDocumentGroup) walks the members of the
// address-book group the document names, nested groups included, or every
// person of the directory matching its wildcard ("*/O=Acme"), creates the
// log of each new user and writes the users whose signature changed; then
// runs the after-run step (the handheld agent, stage 2) and mails its
// report to the document's ReportEmail.
//
// Users are named by their directory full name (the first FullName), the
// key of their log: a group member written in another form ("Ann
// Lee/Sales/Acme", "alee") is the same user, and a member the directory
// does not know is skipped. A group is walked once per run, however many
// groups include it (a group that includes itself ends there too).
//
// Between members the server-quit test is asked: a server that is
// shutting down stops the walk at the next member.
#pragma once

#include <set>
#include <string>

#include "localsig/change_check.h"
#include "localsig/local_run.h"
#include "localsig/run_report.h"

namespace zodo {

// One group run.
struct GroupRun {
    notes::NOTEHANDLE user_config{};
    GroupRunConfig config;
    bool generate = false;
    notes::TIMEDATE run_time{};
    RunReport report;
    std::uint16_t updated = 0;
    std::uint16_t created = 0;
    std::set<icu::UnicodeString> walked_groups;  // upper-cased
    bool stopped = false;                        // the server is shutting down
};

void CreateLocalSignaturesForAllUsers(LocalRun& run, bool check_only);
void CheckAllGroups(LocalRun& run);
// `name` is the GroupName of the user configuration (LMBCS).
void CheckSingleGroup(LocalRun& run, const std::string& name, bool generate);
void ProcessConfigurationDocumentGroup(LocalRun& run, notes::NOTEHANDLE user_config, bool generate);

void CheckAllMembers(LocalRun& run, GroupRun& group, const std::string& group_name, int depth);
void CheckAllMembersWildcars(LocalRun& run, GroupRun& group, const std::string& pattern);
// `user` is the member as the group names it (LMBCS).
void CheckAllMembers_SingleUser(LocalRun& run, GroupRun& group, const std::string& user);

// `full_name` as GetUsersFullName gives it (empty: no such user).
void DoGenerateUser(LocalRun& run, const std::string& full_name);
void DoCheckUser(LocalRun& run, const std::string& full_name);
void DoDeleteUser(LocalRun& run, const std::string& full_name);

void StartLocalSignatureEmailForUser(LocalRun& run, const std::string& user,
                                     const notes::TIMEDATE& run_time, std::uint32_t reason,
                                     std::uint32_t stored_crc = 0,
                                     std::uint32_t calculated_crc = 0);

// True unless the run is for home servers only and this server is not the
// user's (MailServer).
bool IsRemoteProcessingEnabled(const std::string& user);

// The handheld agent, then stage 2 when it ran.
void AfterRunStep(LocalRun& run);

// The user's directory full name (first FullName of "$Users"), empty when
// the name is no user.
std::string GetUsersFullName(const std::string& name);

}  // namespace zodo
