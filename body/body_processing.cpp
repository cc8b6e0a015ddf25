/*
 * Runs the body step for one mail. It expands the fields named by LookupFieldEvaluate, then
 * applies a sub-signatures-only modifier, then sets collection.current to each index from 1 to
 * Count. For each index it picks the document's modifier, classifies and possibly converts the
 * body with GetEmailType, and hands the body to the rich-text insertion or the MIME driver. The
 * collection carries state between these calls: current drives CurrentDocument and CurrentOptions,
 * GetEmailType sets is_mime, and not_signable keeps the last reason. Exceptions are caught per
 * step, so one failing configuration does not stop the next.
 */
#include "body/body_processing.h"

#include <exception>
#include <string>
#include <vector>

#include "base/copy_state.h"
#include "base/log.h"
#include "base/mail_items.h"
#include "base/note_text.h"
#include "base/signature_items.h"
#include "body/body_observation.h"
#include "body/convert_to_mime.h"
#include "body/default_rich_text.h"
#include "body/note_copy.h"
#include "body/signature_locations.h"
#include "config/signature_cache.h"
#include "mime/mime_driver.h"
#include "modifiers/apply_modifiers.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "richtext/font_tables.h"
#include "richtext/rich_text.h"
#include "template/parser.h"

namespace zodo {

namespace {

// The message's LDAP connections: the collection's, else the context's.
LDAPLookup* MessageConnections(const ConfigurationCollection& collection,
                               const LookupContext* context) {
    // A connection set on the collection wins over the context's; with neither, the state gets
    // null.
    if (collection.ldap != nullptr) {
        return collection.ldap;
    }
    return context != nullptr ? context->ldap : nullptr;
}

// A plain-text body becomes the default rich-text body. The text is kept
// until the new item is in: when the append fails the mail gets its text
// back instead of losing its body.
bool ConvertTextBodyToRichText(notes::NOTEHANDLE note, notes::BLOCKID value,
                               notes::DWORD value_length) {
    // The text is copied out of the locked block because it is still needed after the item is
    // deleted, to restore the body if the append fails.
    std::string text;
    {
        notes::LockedBlock locked(value);
        // The value starts with a two-byte type word, so a shorter value holds no text at all.
        if (locked.get() == nullptr || value_length < 2) {
            LogLine(1, "GetEmailType:NULLBUFFER", 0, 0);
            return false;
        }
        // Skips the type word: a 7-byte value gives 5 text bytes.
        text.assign(reinterpret_cast<const char*>(locked.bytes()) + 2, value_length - 2);
    }
    std::vector<notes::BYTE> records;
    if (!WriteDefaultRTField(text.data(), static_cast<notes::DWORD>(text.size()), records)) {
        LogLine(1, "GetEmailType:Failed to crteate default RT ITEM", 0, 0);
        return false;
    }
    // The old text item is removed first so the note does not carry both a text and a rich-text
    // body item.
    notes::STATUS s = notes::NSFItemDelete(note, kBodyItem, 0);
    if (s != notes::NOERROR) {
        LogLine(1, "GetEmailType:Failed to Convert Email Type to RT Delete", 0, s);
        return false;
    }
    s = notes::NSFItemAppend(note, 0, kBodyItem, 0, notes::TYPE_COMPOSITE, records.data(),
                             static_cast<notes::DWORD>(records.size()));
    if (s != notes::NOERROR) {
        LogLine(1, "GetEmailType:Failed to Append RT Item", 0, s);
        // The restored text goes back as a summary item; its own status is not checked, and the
        // conversion still reports failure.
        notes::NSFItemAppend(note, notes::ITEM_SUMMARY, kBodyItem, 0, notes::TYPE_TEXT, text.data(),
                             static_cast<notes::DWORD>(text.size()));
        return false;
    }
    return true;
}

// The copy state of one configuration's insertion run.
RichTextCopyState CopyStateFor(notes::DBHANDLE config_db, notes::NOTEHANDLE note,
                               const ConfigurationCollection& collection, LookupContext* context,
                               const SignatureCache* cache, const EmailModifier* modifier) {
    // The state is bound to the collection's current document and options, so it must be built
    // after collection.current is set.
    RichTextCopyState state = INITIALISECOPYSTRUCTURE(note);
    state.config_db = config_db;
    state.config_note = collection.CurrentDocument();
    state.lookups = context;
    state.ldap = MessageConnections(collection, context);
    state.modifier = modifier;
    if (cache != nullptr && config_db != notes::DBHANDLE::Null) {
        // The pointer refers into the cache's lists, so the cache must outlive the state.
        state.reply_markers = &cache->GetReplyMarkerLists(config_db);
    }
    state.insert_mode = collection.CurrentOptions().insert_mode;
    state.insert_at_top = collection.CurrentOptions().insert_as_header;
    return state;
}

// A rich-text body: the signature of the configuration merged in, its
// fonts with it, and its attachments once it went in.
int ProcessRichText(notes::DBHANDLE config_db, notes::NOTEHANDLE note,
                    ConfigurationCollection& collection, LookupContext* context,
                    const SignatureCache* cache, const EmailModifier* modifier) {
    const notes::NOTEHANDLE config_note = collection.CurrentDocument();
    // Recipients who asked for text-only mail get the text-only variant.
    const char* field = collection.text_only ? "ErizaVavText" : "ErizaVavMime";
    // Without an observer the step skips all reporting work, and placement is never handed out.
    PipelineObserver* observer = context != nullptr ? context->observer : nullptr;
    SignaturePlacement placement;
    placement.kind = SignaturePlacement::kRichText;
    int result = kBodyNothingInserted;
    try {
        FontMerge fonts;
        // Fonts are merged before insertion so the inserted runs can be renumbered by fonts.shift.
        // A failed merge returns here, before the observer is told of any placement.
        if (!MergeFontTables(note, config_note, field, fonts)) {
            return kBodyError;
        }
        RichTextCopyState state =
            CopyStateFor(config_db, note, collection, context, cache, modifier);
        RichTextInsert insert;
        insert.state = &state;
        insert.insert_as_footer = collection.CurrentOptions().insert_as_footer;
        insert.field = field;
        insert.fonts = fonts.shift;
        // The insertion fills placement only when someone will read it.
        insert.placement = observer != nullptr ? &placement : nullptr;
        const RichTextOutcome outcome = GetInsertionPoint(insert);
        switch (outcome.result) {
            case RichTextResult::kInserted:
                // The merged font table and the configuration's attachments are committed only
                // when the signature actually went in. kUnchanged leaves the note exactly as it
                // was.
                CommitFontTable(note, fonts);
                CopyAttachments(note, config_note);
                result = kBodyInserted;
                break;
            case RichTextResult::kUnchanged:
                break;
            case RichTextResult::kNotSignable:
                LogLine(1, "CONVERTRTFIELD-message left as it came: %s", 0, 0, outcome.reason);
                placement.why = outcome.reason;
                // Recorded on the collection so the caller can report why the message took no
                // signature.
                collection.not_signable = outcome.reason;
                result = kBodyNotSignable;
                break;
            case RichTextResult::kError:
                LogLine(1, "CONVERTRTFIELD-rich text left as it came: %s", 0, 0, outcome.reason);
                placement.why = outcome.reason;
                result = kBodyError;
                break;
        }
    } catch (const std::exception&) {
        LogLine(1, "Internal ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
        placement.why = "an internal error";
        result = kBodyError;
    }
    if (observer != nullptr) {
        observer->SignaturePlaced(placement);
    }
    return result;
}

// One configuration's body step; the result it records (-1: none).
int ProcessConfiguration(notes::DBHANDLE config_db, notes::NOTEHANDLE note,
                         ConfigurationCollection& collection, LookupContext* context,
                         const SignatureCache* cache) {
    // Returns -1 when the body can't be processed; the caller then keeps its running result.
    const notes::NOTEHANDLE config_note = collection.CurrentDocument();
    const EmailModifier* modifier = GetModifierName(config_note, cache);
    PipelineObserver* observer = context != nullptr ? context->observer : nullptr;
    ObserveDocument(observer, config_note, collection.current, modifier);
    // Field rewriting runs before the body is classified, so it applies even when the body is then
    // skipped.
    ApplyOtherFieldRegularExpression(note, modifier, context);
    // Must run before GetEmailType, which may delete and replace the body item.
    const notes::WORD before = BodyTypeBefore(observer, note);
    const bool processable = GetEmailType(note, collection);
    ObserveBody(observer, before, processable, collection);
    if (!processable) {
        return -1;
    }
    SignatureItemLocations locations;
    // The signature item locations are only used by the MIME driver below.
    GetBlockIDFromConfigDoc(config_note, locations);
    LogLine(0, "CONVERTRTFIELD-ItemFound-Start", 0, 0);
    int result = -1;
    if (!collection.is_mime) {
        result = ProcessRichText(config_db, note, collection, context, cache, modifier);
        LogLine(0, "CONVERTRTFIELD-ItemFound-COMPOSITE-Finish", 0, 0);
    } else {
        LogLine(0, "CONVERTRTFIELD-ItemFound-MIME-Start", 0, 0);
        try {
            // Built inside the try so that a throw while building it is also caught per
            // configuration.
            RichTextCopyState state =
                CopyStateFor(config_db, note, collection, context, cache, modifier);
            const MimeOutcome mime =
                DOMIMEFIELD(config_db, note, config_note, state, locations, collection);
            switch (mime.result) {
                case MimeResult::kChanged:
                    // The configuration's files come with its signature:
                    // a reply that only the modifier's rules rewrote gets
                    // none of them.
                    if (mime.signature_inserted) {
                        CopyAttachments(note, config_note);
                    }
                    result = kBodyInserted;
                    break;
                case MimeResult::kUnchanged:
                    result = kBodyNothingInserted;
                    break;
                case MimeResult::kNotSignable:
                    LogLine(1, "CONVERTRTFIELD-message left as it came: %s", 0, 0, mime.reason);
                    collection.not_signable = mime.reason;
                    result = kBodyNotSignable;
                    break;
                case MimeResult::kError:
                    LogLine(0, "CONVERTRTFIELD-DoMIMEField returned an error", 0, 0);
                    result = kBodyError;
                    break;
            }
        } catch (const std::exception&) {
            LogLine(1, "CONVERTRTFIELD-ItemFound-MIME-DoMimeField-EXCEPTION", 0, 0);
            result = kBodyError;
        }
        LogLine(0, "CONVERTRTFIELD-ItemFound-MIME-End", 0, 0);
    }
    LogLine(0, "CONVERTRTFIELD-ItemFound-End", 0, 0);
    return result;
}

// The modifier of a configuration that brings sub-signatures only: its
// field rules, then its body rules on a MIME body. The result it records
// (-1: none).
int ApplySubSignaturesOnlyModifier(notes::NOTEHANDLE note, ConfigurationCollection& collection,
                                   LookupContext* context, const SignatureCache* cache) {
    // An empty name means the collection has no sub-signatures-only modifier, so -1 leaves the
    // caller's result untouched.
    const icu::UnicodeString& name = collection.subsignatures_only_modifier;
    if (name.isEmpty()) {
        return -1;
    }
    const EmailModifier* modifier =
        cache != nullptr ? cache->GetEmailModifierByName(name) : nullptr;
    if (modifier == nullptr) {
        LogLine(1, "GetModifierName-The modifier below was not found", 0, 0);
        LogLine(1, "%s", 0, 0, ToNative(name).c_str());
        return -1;
    }
    ApplyOtherFieldRegularExpression(note, modifier, context);
    // Field rules have already run; body rules are applied only to a MIME body, and any other or
    // missing body stops here with -1.
    notes::WORD type = 0;
    if (notes::NSFItemInfo(note, kBodyItem, 0, nullptr, &type, nullptr, nullptr) !=
            notes::NOERROR ||
        type != notes::TYPE_MIME_PART) {
        return -1;
    }
    const MimeOutcome mime = ApplyModifierToMimeBody(note, modifier, context);
    switch (mime.result) {
        case MimeResult::kChanged:
            return kBodyInserted;
        case MimeResult::kError:
            return kBodyError;
        // kUnchanged and kNotSignable record nothing here.
        default:
            return -1;
    }
}

}  // namespace

// The value and its length are only used when a text body is converted.
bool GetEmailType(notes::NOTEHANDLE note, ConfigurationCollection& collection) {
    notes::WORD type = 0;
    notes::BLOCKID value;
    notes::DWORD length = 0;
    const notes::STATUS s = notes::NSFItemInfo(note, kBodyItem, 0, nullptr, &type, &value, &length);
    if (s != notes::NOERROR) {
        LogLine(0, "Failed to determine Email Type: Error", 0, s);
        return false;
    }
    switch (type) {
        case notes::TYPE_COMPOSITE:
            collection.is_mime = false;
            // is_mime stays false unless the conversion succeeds, so a failed conversion still
            // returns true and the body is handled as rich text.
            if (collection.convert_rt_to_html && ConvertRichTextToHTML(note)) {
                collection.is_mime = true;
            }
            return true;
        case notes::TYPE_MIME_PART:
            collection.is_mime = true;
            return true;
        case notes::TYPE_TEXT:
            if (!collection.convert_text_to_rt) {
                LogLine(0, "GetEmailType:Text field buy not set to convert", 0, 0);
                return false;
            }
            // A failed text conversion skips the configuration; ConvertTextBodyToRichText puts the
            // text back if the append was the step that failed.
            if (!ConvertTextBodyToRichText(note, value, length)) {
                return false;
            }
            collection.is_mime = false;
            return true;
        default:
            LogLine(0, "Failed to determine Email Type- Not MIME OR COMPOSTE: Type = %d", 0, 0,
                    static_cast<int>(type));
            return false;
    }
}

// Each field is rewritten only when expansion changed its text. A field that is absent, has an
// empty converted name, or would exceed the item's length limit is left as it is.
void ExpandLookupFieldEvaluate(notes::NOTEHANDLE note, const ConfigurationCollection& collection) {
    const std::vector<icu::UnicodeString> fields = ReadItemTextList(note, "LookupFieldEvaluate");
    for (const icu::UnicodeString& field : fields) {
        // The platform takes item names in LMBCS.
        const std::string name = ToLmbcs(field);
        icu::UnicodeString text;
        // A field the mail lacks is not created; one without tags is not
        // rewritten (that would turn a list or a number into one text).
        if (name.empty() || !ReadItemText(note, name.c_str(), text)) {
            continue;
        }
        const icu::UnicodeString before(text);
        // The field is the sender's text: only the administrator's named
        // commands run in it, never a built-in tag the sender wrote.
        ExpandUserCommands(note, text, collection.ldap);
        // An unchanged field is not written back, so a number or list item keeps its type.
        if (text == before) {
            continue;
        }
        const std::string value = ToLmbcs(text);
        // NSFItemSetText takes a WORD length, so a longer value would not fit. Example: 70000
        // bytes is refused here rather than written as a shorter length.
        if (value.size() >= notes::MAXWORD) {
            LogLine(1, "LookupFieldEvaluate:expanded %s too long, field kept", 0, 0, name.c_str());
            continue;
        }
        const notes::STATUS s = notes::NSFItemSetText(note, name.c_str(), value.data(),
                                                      static_cast<notes::WORD>(value.size()));
        if (s != notes::NOERROR) {
            LogLine(1, "LookupFieldEvaluate:Failed to write %s", 0, s, name.c_str());
        }
    }
}

// Returns 0, 1, 8 or 99 as described with the constants; the note is changed in memory and not
// saved here.
int CONVERTRTFIELD(notes::DBHANDLE config_db, notes::NOTEHANDLE note,
                   ConfigurationCollection& collection, LookupContext* context,
                   const SignatureCache* cache) {
    LogLine(0, "CONVERTRTFIELD-Start", 0, 0);
    // Runs once before any configuration, so every configuration sees the expanded fields.
    ExpandLookupFieldEvaluate(note, collection);
    LogLine(0, "CONVERTRTFIELD-Number of Documents found=%d", 0, 0,
            static_cast<int>(collection.Count()));
    int result = kBodyNothingInserted;
    try {
        // The sub-signatures-only modifier's result seeds the running result, which the loop below
        // can then overrule.
        const int recorded = ApplySubSignaturesOnlyModifier(note, collection, context, cache);
        if (recorded != -1) {
            result = recorded;
        }
    } catch (const std::exception&) {
        LogLine(1, "Internal ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
        result = kBodyError;
    }
    // Indices start at 1; after the loop, current is left at Count.
    for (std::size_t i = 1; i <= collection.Count(); ++i) {
        collection.current = i;
        try {
            const int recorded = ProcessConfiguration(config_db, note, collection, context, cache);
            // A configuration that changed the message (or failed) speaks
            // for it; one that could not sign it only when none did.
            if (recorded == kBodyInserted || recorded == kBodyError ||
                (recorded == kBodyNotSignable && result == kBodyNothingInserted)) {
                result = recorded;
            }
        } catch (const std::exception&) {
            LogLine(1, "Internal ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
            // A throw outside ProcessConfiguration's own catches marks the whole message as
            // failed, but the loop carries on.
            result = kBodyError;
        }
        LogLine(0, "CONVERTRTFIELD-DoLoop(%d)-End", 0, 0, static_cast<int>(i));
    }
    return result;
}

}  // namespace zodo
