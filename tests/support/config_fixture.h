// A scratch data directory with the configuration database's views
// (examples/design/zodo.json), helpers to add documents and a
// directory through the JSON import, and a capture of the console.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/log_switches.h"
#include "base/task_state.h"
#include "notes/names/directory.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "settings/server_options.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace zodo::test {

class ConfigTest : public ::testing::Test {
  protected:
    ConfigTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        SetServerOptions(ServerOptions{});
        Import(ReadFile(std::string(ZODO_SOURCE_DIR) + "/examples/design/zodo.json"));
    }
    void TearDown() override {
        SetServerOptions(ServerOptions{});
        SetLogLevel(0);
        SetNotInitialised(true);
        notes::names::CloseDirectory();
    }

    void Import(const std::string& json) {
        notes::store::json::ImportSummary summary;
        std::string error;
        ASSERT_TRUE(notes::store::json::ImportDatabase(json, scratch_.path(), &summary, &error))
            << error;
    }

    // Documents into zodo.nsf: `documents` is the inside of the JSON array.
    void AddConfig(const std::string& documents) {
        Import(R"({"database": "zodo.nsf", "documents": [)" + documents + "]}");
    }
    void AddDirectory(const std::string& documents) {
        Import(R"({"database": "names.nsf", "documents": [)" + documents + "]}");
    }

    notes::DBHANDLE ConfigDb() {
        if (!config_db_) {
            EXPECT_EQ(notes::NSFDbOpen("zodo.nsf", config_db_.out()), notes::NOERROR);
        }
        return config_db_.get();
    }

    // A mail note in a scratch database with the given text-list items.
    notes::NOTEHANDLE Mail() {
        if (!mail_) {
            EXPECT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false),
                      notes::NOERROR);
            EXPECT_EQ(notes::NSFDbOpen("mail.nsf", mail_db_.out()), notes::NOERROR);
            EXPECT_EQ(notes::NSFNoteCreate(mail_db_.get(), mail_.out()), notes::NOERROR);
        }
        return mail_.get();
    }
    void SetList(const char* item, const std::vector<std::string>& entries) {
        notes::NSFItemDelete(Mail(), item, 0);
        for (const std::string& e : entries) {
            notes::NSFItemAppendTextList(Mail(), item, e.c_str(),
                                         static_cast<notes::WORD>(e.size()), true);
        }
    }

    // Console output of the block, with every log level shown.
    template <typename F>
    std::string Console(F&& f) {
        SetNotInitialised(false);
        SetLogLevel(2);
        ::testing::internal::CaptureStdout();
        f();
        std::string out = ::testing::internal::GetCapturedStdout();
        SetLogLevel(0);
        return out;
    }

    ScratchDir scratch_;
    notes::DatabaseGuard config_db_;
    notes::DatabaseGuard mail_db_;
    notes::NoteGuard mail_;
};

// A JSON string's inside: backslashes and quotes escaped.
inline std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// JSON of one text item, one text-list item, one number item (values as
// stored: escaped here).
inline std::string Text(const std::string& name, const std::string& value) {
    return R"({"name": ")" + name + R"(", "type": "text", "value": ")" + Escaped(value) + R"("})";
}
inline std::string List(const std::string& name, const std::vector<std::string>& values) {
    std::string out = R"({"name": ")" + name + R"(", "type": "textlist", "value": [)";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i ? ", \"" : "\"") + Escaped(values[i]) + "\"";
    }
    return out + "]}";
}
inline std::string Number(const std::string& name, double value) {
    std::ostringstream out;
    out << R"({"name": ")" << name << R"(", "type": "number", "value": )" << value << "}";
    return out.str();
}
inline std::string Doc(const std::vector<std::string>& items, const std::string& unid = "",
                       const std::string& parent = "") {
    std::string out = "{";
    if (!unid.empty()) {
        out += R"("unid": ")" + unid + R"(", )";
    }
    if (!parent.empty()) {
        out += R"("parent": ")" + parent + R"(", )";
    }
    out += R"("items": [)";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? ", " : "") + items[i];
    }
    return out + "]}";
}

// A sub-signature document of `type` with `more` items, a response to
// `parent` (a UNID) when given.
inline std::string SubSig(const std::string& name, int type,
                          const std::vector<std::string>& more = {},
                          const std::string& parent = "") {
    std::vector<std::string> items = {Text("Form", "SubSignature"), Text("SubSigName", name),
                                      Text("SubSigType", std::to_string(type))};
    items.insert(items.end(), more.begin(), more.end());
    return Doc(items, "", parent);
}

}  // namespace zodo::test
