// What the mailbox pipeline asks of the subsystems built around it: the
// global filter and the sender check, the configuration search, the
// per-user look-up view, the body processing, the signature cache and the
// per-message look-up context.
//
// Each is a small function here so that the pipeline does not depend on
// how those subsystems are built. entry/pipeline_callouts.cpp calls into
// filter/, config/ (the configuration search included) and body/; the
// per-user look-up view still lives in entry/pipeline_callouts_stub.cpp,
// which loads nothing.
//
// Ownership: every New* hands out an object the caller owns; the matching
// unique_ptr deleter destroys it. None of these functions throws on their
// stub; real implementations may, and the pipeline catches what they throw.
#pragma once

#include <memory>
#include <string>

#include "base/cached_lookups.h"
#include "base/message_outcome.h"
#include "platform/types.h"

namespace zodo {

// The process-wide signature cache (sub-signatures, link groups,
// modifiers, membership caches): config/signature_cache.h. One message's
// look-up context (LookupContext) is base/cached_lookups.h.
class SignatureCache;
// One message's configuration collection: the documents that apply, their
// options, the unsign and text-only flags. Opaque here.
class ConfigurationCollection;
class PipelineObserver;

namespace callouts {

struct LookupContextDeleter {
    void operator()(LookupContext* context) const;
};
struct CollectionDeleter {
    void operator()(ConfigurationCollection* collection) const;
};
using LookupContextPtr = std::unique_ptr<LookupContext, LookupContextDeleter>;
using CollectionPtr = std::unique_ptr<ConfigurationCollection, CollectionDeleter>;

// A fresh, empty look-up context (CachedLookups and LDAPLookup); never null.
LookupContextPtr NewLookupContext();

// The global filter formula of the server configuration passes the note.
// The context's observer hears the formula and the answer.
bool HasEmailPassedFilter(notes::DBHANDLE db, notes::NOTEHANDLE note, LookupContext* context);

// Why the note is an auto-reply, a delivery report or a read receipt
// (mime/automatic_mail.h), or null for a person's mail.
const char* AutomaticMailReason(notes::NOTEHANDLE note);

// The sender is an internal user (or external users are allowed);
// `*sender` receives the sender's name (LMBCS). The context's observer
// hears the From name, the sender and the answer.
bool ISINTERNALUSER(notes::NOTEHANDLE note, std::string* sender, LookupContext* context);

// The text-only recipients test: a recipient contains an entry of the
// "TextOnly" metadata list.
bool IsTextOnlyMessage(notes::DBHANDLE db, notes::NOTEHANDLE note);

// A zero-filled collection for `sender` (LMBCS; the collection keeps its
// own copy) with the context's LDAPLookup as its lookup field,
// from-database flag on, view mode 1 and `text_only`. Its deleter releases
// the documents it holds (RELEASECONFIGURATIONDOCUMENTS).
CollectionPtr NewConfigurationCollection(const std::string& sender, LookupContext* context,
                                         bool text_only);

// The configuration search (config/configuration_search.h) with `cache`:
// fills the collection; the number of documents that apply (0 without a
// cache). `observer` (may be null) hears every decision of the search and
// then the collection.
int SearchConfigurations(notes::DBHANDLE db, notes::NOTEHANDLE note,
                         ConfigurationCollection* collection, SignatureCache* cache,
                         PipelineObserver* observer);

// A selected configuration allows removing the note's signature.
bool CollectionAllowsUnsign(const ConfigurationCollection* collection);

// Why the body step found the message unable to take a signature (static
// text), or null.
const char* NotSignableReason(const ConfigurationCollection* collection);

// Loads the sender's pre-computed look-ups into the context.
void PrepareUserLookupView(notes::DBHANDLE db, const std::string& sender, LookupContext* context);

// Body processing of the collection's documents with the modifiers of
// `cache` (may be null: no modifier is found); the message's outcome. The
// context's observer hears each document's body step.
MessageOutcome CONVERTRTFIELD(notes::DBHANDLE db, notes::NOTEHANDLE note,
                              ConfigurationCollection* collection, LookupContext* context,
                              const SignatureCache* cache);

// Writes the group and per-user membership caches of `cache` into the log
// (level 1), under the task's display name; nothing without a cache.
void DumpMembershipCaches(SignatureCache* cache, const char* task_name);

}  // namespace callouts
}  // namespace zodo
