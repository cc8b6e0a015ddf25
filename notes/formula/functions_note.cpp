// The note's own facts, who runs the formula, and notes.ini.
#include <cstring>

#include "codec/lmbcs.h"
#include "notes/formula/function_util.h"
#include "notes/formula/time_value.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/name_lookup.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes::formula {

using codec::LmbcsToUtf8;
using codec::Utf8ToLmbcs;

namespace {

// notes.ini names and values the formulas may write: a variable name of
// the language's own size, and a value that keeps notes.ini one line each.
constexpr std::size_t kMaxEnvironmentName = 255;
constexpr std::size_t kMaxEnvironmentValue = 4095;

// Formulas reach only notes.ini's "$" variables: the server's own
// settings (ServerName, Directory, the add-in's LK... variables) stay out
// of a formula's reach, whoever wrote the formula.
std::string EnvironmentName(const std::string& utf8) {
    return Utf8ToLmbcs("$" + utf8);
}

bool UsableEnvironmentName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxEnvironmentName &&
           name.find_first_of(std::string("=\r\n\0", 4)) == std::string::npos;
}

Value NotInView(const Call& c) {
    return Value::Fault(c.node.name + " cannot be used in view selection and column formulas");
}

}  // namespace

Value SetEnvironmentVariable(Context& ctx, const std::string& name, const Value& value) {
    if (ctx.env().view_formula) {
        return Value::Fault("ENVIRONMENT cannot be used in view selection and column formulas");
    }
    if (!value.IsText()) {
        return Value::Fault(std::string("ENVIRONMENT: the value must be text, not ") +
                            TypeName(value.type));
    }
    if (!UsableEnvironmentName(name)) {
        return Value::Fault("ENVIRONMENT: not a usable variable name: " + name);
    }
    // Only the first entry of a list is kept.
    const std::string& text = value.texts.front();
    if (text.size() > kMaxEnvironmentValue ||
        text.find_first_of("\r\n", 0, 2) != std::string::npos ||
        text.find('\0') != std::string::npos) {
        return Value::Fault("ENVIRONMENT: the value must be one line of at most 4095 bytes");
    }
    const STATUS status =
        OSSetEnvironmentVariable(EnvironmentName(name).c_str(), Utf8ToLmbcs(text).c_str());
    if (status != NOERROR) {
        return Value::Fault("ENVIRONMENT: notes.ini could not be written");
    }
    return value;
}

namespace fn {

namespace {

Value FactTime(Call& c, bool created) {
    NoteFacts facts;
    if (c.ctx.source().Facts(facts) != NOERROR) {
        return Value::Fault(c.node.name + " is not available for this document here");
    }
    const std::optional<TIMEDATE>& t = created ? facts.created : facts.modified;
    // A document that only lives in memory was made, and last changed, now.
    return Value::Time(t ? FromTimedate(*t) : c.ctx.Now());
}

}  // namespace

Value Created(Call& c) {
    return FactTime(c, true);
}

Value Modified(Call& c) {
    return FactTime(c, false);
}

// Attachments are the note's `$FILE` items.
Value Attachments(Call& c) {
    return Value::Number(static_cast<double>(c.ctx.source().CountItems("$FILE")));
}

// A response names its parent in `$Ref`.
Value IsResponseDoc(Call& c) {
    return Value::Bool(c.ctx.source().CountItems("$Ref") > 0);
}

// @UserName / @UserName(0): the name of who runs the formula;
// @UserName(n > 0): an alternate name, which a server does not have.
Value UserName(Call& c) {
    if (!c.args.empty()) {
        FORMULA_WANT(c, 0, Number);
        if (IntArg(c, 0) != 0) {
            return Value::Text("");
        }
    }
    return Value::Text(c.ctx.env().user_name);
}

// The names list of who runs the formula: its name forms and the groups
// the directory finds it in (NAMECreateNamesList). Without a directory,
// the name alone.
Value UserNamesList(Call& c) {
    // A view of the directory itself may be indexing while the list would
    // read the directory.
    if (c.ctx.env().view_formula) {
        return NotInView(c);
    }
    if (c.ctx.names_list) {
        return *c.ctx.names_list;
    }
    const std::string& user = c.ctx.env().user_name;
    Value list = Value::Text(user);
    MemoryGuard handle;
    if (!user.empty() &&
        NAMECreateNamesList(nullptr, Utf8ToLmbcs(user).c_str(), handle.out()) == NOERROR) {
        DWORD size = 0;
        OSMemGetSize(handle.get(), &size);
        LockedObject locked(handle.get());
        const char* bytes = static_cast<const char*>(locked.get());
        if (bytes != nullptr && size >= sizeof(NAMES_LIST)) {
            NAMES_LIST header;
            std::memcpy(&header, bytes, sizeof header);
            std::vector<std::string> names;
            std::size_t at = sizeof header;
            for (WORD i = 0; i < header.NumNames && at < size; ++i) {
                const void* end = std::memchr(bytes + at, '\0', size - at);
                if (end == nullptr) {
                    break;
                }
                const std::size_t length = static_cast<const char*>(end) - (bytes + at);
                names.push_back(LmbcsToUtf8(std::string_view(bytes + at, length)));
                at += length + 1;
            }
            if (!names.empty()) {
                list = Value::TextList(std::move(names));
            }
        }
    }
    list = c.ctx.Checked(std::move(list));
    c.ctx.names_list = list;
    return list;
}

// @Environment(names): the notes.ini variables "$name" (the empty text for
// an unset one); @Environment(names; value): sets each of them.
Value Environment(Call& c) {
    if (c.ctx.env().view_formula) {
        return NotInView(c);
    }
    FORMULA_WANT(c, 0, Text);
    if (c.args.size() == 2) {
        for (const std::string& name : c.args[0].texts) {
            Value v = SetEnvironmentVariable(c.ctx, name, c.args[1]);
            if (v.IsError()) {
                return v;
            }
        }
        return c.args[1];
    }
    std::vector<std::string> values;
    for (const std::string& name : c.args[0].texts) {
        char buffer[kMaxEnvironmentValue + 1];
        if (!UsableEnvironmentName(name) ||
            !OSGetEnvironmentString(EnvironmentName(name).c_str(), buffer, sizeof buffer)) {
            values.emplace_back();
            continue;
        }
        values.push_back(LmbcsToUtf8(buffer));
    }
    return Value::TextList(std::move(values));
}

Value SetEnvironment(Call& c) {
    if (c.ctx.env().view_formula) {
        return NotInView(c);
    }
    FORMULA_WANT(c, 0, Text);
    for (const std::string& name : c.args[0].texts) {
        Value v = SetEnvironmentVariable(c.ctx, name, c.args[1]);
        if (v.IsError()) {
            return v;
        }
    }
    return c.args[1];
}

}  // namespace fn

}  // namespace notes::formula
