// The mail hook runs the configuration search: a message that finds a
// configuration is stamped and handed on to the body processing; a signed
// one is left alone unless the configuration allows unsigning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/pipeline_fixture.h"

namespace zodo::test {
namespace {

std::string Default(const std::string& unsign) {
    std::string json = R"({"database": "zodo.nsf", "documents": [{"items": [
        {"name": "Form", "type": "text", "value": "Configuration"},
        {"name": "ConfigName", "type": "text", "value": "DEFAULT"},
        {"name": "SignatureName", "type": "text", "value": "Everyone"},
        {"name": "SignatureType", "type": "text", "value": "Default"},
        {"name": "ConfigurationType", "type": "text", "value": "1"},
        {"name": "UnsignFlag", "type": "text", "value": ")";
    json += unsign;
    json += R"("}]}]})";
    return json;
}

TEST_F(PipelineTest, MessageWithAConfigurationReachesTheBodyProcessing) {
    MakeConfigDb(ConfigDesign());
    MakeConfigDb(Default("N"));
    ASSERT_EQ(Enter("Router"), 0);
    const std::int32_t unknown = Stat("Unknown");
    const std::int32_t signed_count = Stat("Signed");
    const notes::NOTEID id = Deposit();
    EXPECT_EQ(Text(id, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
    EXPECT_EQ(Text(id, "MAIL_SIG_SIGNATURENAME"), "Everyone");
    EXPECT_EQ(Text(id, "MAIL_SIG_CONFIGAPPLIED"), "DEFAULT");
    // The body processing's answer until it rewrites bodies.
    EXPECT_EQ(Stat("Unknown"), unknown + 1);

    const notes::NOTEID signed_id = Deposit(
        [](notes::NOTEHANDLE note) { notes::NSFNoteSetFlags(note, notes::NOTE_FLAG_SIGNED); });
    EXPECT_EQ(Stat("Signed"), signed_count + 1);
    EXPECT_EQ(Text(signed_id, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
}

TEST_F(PipelineTest, SignedMessageIsUnsignedWhenTheConfigurationAllowsIt) {
    MakeConfigDb(ConfigDesign());
    MakeConfigDb(Default("Y"));
    ASSERT_EQ(Enter("Router"), 0);
    const std::int32_t signed_count = Stat("Signed");
    const notes::NOTEID id = Deposit(
        [](notes::NOTEHANDLE note) { notes::NSFNoteSetFlags(note, notes::NOTE_FLAG_SIGNED); });
    EXPECT_EQ(Stat("Signed"), signed_count);
    EXPECT_EQ(Text(id, "MAIL_SIG_CONFIGAPPLIED"), "DEFAULT");
}

}  // namespace
}  // namespace zodo::test
