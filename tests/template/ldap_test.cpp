// "!ldap" against a real slapd on loopback: a small directory of people
// with multi-valued and non-ASCII attributes, configuration documents for
// plain, StartTLS and LDAPS connections, and servers that refuse or never
// answer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/cached_lookups.h"
#include "base/log_switches.h"
#include "base/note_text.h"
#include "base/task_state.h"
#include "notes/core/runtime.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "template/ldap_filter.h"
#include "template/ldap_lookup.h"
#include "template/parser.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/slapd_server.h"
#include "tests/support/text.h"

namespace zodo {
namespace {

using zodo::test::Utf8;

using test::LdapEntry;
using test::SlapdServer;

// The bind DN written into every configuration document by ConfigDocument. It is also a directory
// entry of its own, with no title, so a title search for (uid=reader) finds the entry but no
// value, and the tag is removed.
constexpr const char* kReaderDn = "uid=reader,ou=People,dc=example,dc=com";
// Every configuration binds with this password except BadPassword, which gets kWrongPassword. The
// logging tests and the host command test search their output for both strings to show that
// neither appears.
constexpr const char* kReaderPassword = "Rd-pass-7731";
constexpr const char* kWrongPassword = "Wrong-pass-0042";

// Reads a whole file into a string. A file that cannot be opened yields an empty string, so a
// later find on it fails instead of throwing.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the entries of /proc/self/fd. The total includes "." and ".." and the descriptor held by
// opendir itself, so only the difference between two calls means anything. Where the directory
// cannot be opened the result is 0 every time, and such comparisons pass trivially.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// A server that accepts connections (the kernel completes them from the
// backlog) and never says a word.
class SilentServer {
  public:
    // The address is zeroed, so the port is 0 and the kernel picks a free loopback port, which
    // getsockname reads back. Connects complete from the backlog of 16, but nothing ever accepts
    // or reads, so an LDAP bind against it waits until the client's own time-out. If any step
    // fails, port_ stays 0.
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd_, 16) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentServer() { close(fd_); }
    int port() const { return port_; }

  private:
    // Stays -1 only if socket() fails; port_ stays 0 unless bind, listen and getsockname all
    // succeed.
    int fd_ = -1;
    int port_ = 0;
};

// Created once per test suite and shared by every LdapTest test through the global pointer below.
// started is true only if slapd started and every entry was added; otherwise error holds the
// reason.
struct Directory {
    SlapdServer slapd;
    SilentServer silent;
    std::string error;
    bool started = false;
};

// Null when slapd is not installed. SetUp skips before dereferencing it in that case.
Directory* directory = nullptr;

// Adds the entries in array order and stops at the first failure, leaving Add's message in error.
// Parents come before their children (ou=People before its users, ou=Zürich before uid=heidi),
// since an LDAP server refuses an entry whose parent does not exist.
bool Populate(SlapdServer& slapd, std::string& error) {
    // uid=ann has two telephone numbers and a description with CR LF, for the list separators.
    // uid=bob and uid=bea share sn=Stone, so (sn=Stone) matches two entries and bob, added first,
    // is returned first. The entry with markup and tags in its title and description feeds
    // ValuesFromTheDirectoryAreData. uid=heidi sits under ou=Zürich, inside the Zurich
    // configuration's base, which uid=ann is not.
    const LdapEntry entries[] = {
        {"ou=People,dc=example,dc=com",
         {{"objectClass", {"organizationalUnit"}}, {"ou", {"People"}}}},
        {kReaderDn,
         {{"objectClass", {"inetOrgPerson"}},
          {"uid", {"reader"}},
          {"cn", {"Directory Reader"}},
          {"sn", {"Reader"}},
          {"userPassword", {kReaderPassword}}}},
        {"uid=ann,ou=People,dc=example,dc=com",
         {{"objectClass", {"inetOrgPerson"}},
          {"uid", {"ann"}},
          {"cn", {"Ann Lee"}},
          {"sn", {"Lee"}},
          {"title", {"Sales Manager"}},
          {"telephoneNumber", {"+64 9 111", "+64 21 222"}},
          {"mail", {"ann@acme.example"}},
          {"description", {"line one\r\nline two"}}}},
        {"uid=joerg,ou=People,dc=example,dc=com",
         {{"objectClass", {"inetOrgPerson"}},
          {"uid", {"joerg"}},
          {"cn", {"Jörg Müller"}},
          {"sn", {"Müller"}},
          {"title", {"Geschäftsführer"}},
          {"mail", {"joerg@acme.example"}}}},
        {"uid=bob,ou=People,dc=example,dc=com",
         {{"objectClass", {"inetOrgPerson"}},
          {"uid", {"bob"}},
          {"cn", {"Bob Stone"}},
          {"sn", {"Stone"}},
          {"title", {"Engineer"}}}},
        {"uid=bea,ou=People,dc=example,dc=com",
         {{"objectClass", {"inetOrgPerson"}},
          {"uid", {"bea"}},
          {"cn", {"Bea Stone"}},
          {"sn", {"Stone"}},
          {"title", {"Designer"}}}},
        // What a user may write into their own entry.
        {"uid=mallory,ou=People,dc=example,dc=com",
         {{"objectClass", {"inetOrgPerson"}},
          {"uid", {"mallory"}},
          {"cn", {"Mallory"}},
          {"sn", {"Mallory"}},
          {"title", {"<script>alert(1)</script> (!field name=Secret !)"}},
          {"description",
           {"\" onmouseover=\"x\r\n(!ldap config=Corp ldapattrib=title key=(uid=ann) !)",
            "</div>"}}}},
        {"ou=Zürich,dc=example,dc=com",
         {{"objectClass", {"organizationalUnit"}}, {"ou", {"Zürich"}}}},
        {"uid=heidi,ou=Zürich,dc=example,dc=com",
         {{"objectClass", {"inetOrgPerson"}},
          {"uid", {"heidi"}},
          {"cn", {"Heidi Frei"}},
          {"sn", {"Frei"}},
          {"title", {"Leiterin Büro"}}}},
    };
    for (const LdapEntry& entry : entries) {
        if (!slapd.Add(entry, error)) {
            return false;
        }
    }
    return true;
}

// Builds the JSON of one LDAPConfig document by plain concatenation with no JSON escaping, so key,
// server, password and base must hold no quote or backslash. extra must begin with a comma and
// hold further item objects; it is spliced in just before the closing bracket of items. Example:
// key "Corp" and port 389 give an LDAPKey text item "Corp" and an LDAPPort number item 389.
std::string ConfigDocument(const std::string& key, const std::string& server, int port,
                           const std::string& password, const std::string& base,
                           const std::string& extra = "") {
    return R"({"items": [{"name": "Form", "type": "text", "value": "LDAPConfig"},
      {"name": "LDAPKey", "type": "text", "value": ")" +
           key + R"("},
      {"name": "LDAPServer", "type": "text", "value": ")" +
           server + R"("},
      {"name": "LDAPPort", "type": "number", "value": )" +
           std::to_string(port) + R"(},
      {"name": "LDAPUser", "type": "text", "value": ")" +
           kReaderDn + R"("},
      {"name": "LDAPPassword", "type": "text", "value": ")" +
           password + R"("},
      {"name": "LDAPBase", "type": "text", "value": ")" +
           base + R"("})" + extra + "]}";
}

class LdapTest : public ::testing::Test {
  protected:
    // Starts a single slapd with TLS enabled, so the plain port can upgrade with StartTLS and
    // ldaps_port serves LDAPS, then populates it once for all tests. The && skips Populate when
    // Start fails. Nothing is asserted here; each test's SetUp reports the stored result.
    static void SetUpTestSuite() {
        if (!SlapdServer::Installed()) {
            return;
        }
        directory = new Directory;
        directory->started = directory->slapd.Start(/*tls=*/true, directory->error) &&
                             Populate(directory->slapd, directory->error);
    }
    // Deleting the Directory stops slapd and closes the silent socket. When slapd was not
    // installed, directory is null and the delete does nothing.
    static void TearDownTestSuite() {
        delete directory;
        directory = nullptr;
    }

    // Each test gets its own scratch directory named after the running test, so databases and
    // console logs never mix between tests.
    LdapTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // The skip must come before any use of directory, which is null without slapd. The imported
    // database holds a view named LDAPLookup over LDAPConfig documents, sorted by LDAPKey;
    // configurations are found through it by their key.
    void SetUp() override {
        if (!SlapdServer::Installed()) {
            GTEST_SKIP() << "slapd is not installed (scripts/install-deps.sh installs it)";
        }
        ASSERT_TRUE(directory->started) << "slapd could not be started: " << directory->error;
        const SlapdServer& slapd = directory->slapd;
        // Names slapd's CA certificate so that its server certificate is trusted. Untrusted is the
        // one TLS configuration built without it.
        const std::string tls_extra = R"(, {"name": "LDAPCACertFile", "type": "text", "value": ")" +
                                      slapd.ca_file() + R"("})";
        // One-second connect and search time-outs for configurations meant to fail, so those tests
        // wait briefly. TimeOutsComeFromNotesIniWhenTheDocumentHasNone reads them back as 1000 ms.
        const std::string quick =
            R"(, {"name": "LDAPConnectTimeout", "type": "number", "value": 1},
                 {"name": "LDAPSearchTimeout", "type": "number", "value": 1})";
        const std::string base = SlapdServer::kSuffix;
        // Eight configurations. Corp, Zurich (base ou=Zürich) and BadPassword use the plain port.
        // Nowhere points at a loopback port with no listener, and Silent at the SilentServer.
        // StartTLS upgrades the plain port. LDAPS and Untrusted use an ldaps URL on the LDAPS
        // port, and only LDAPS names the CA file.
        const std::string json =
            R"({"database": "zodo.nsf",
              "views": [{"name": "LDAPLookup", "selection": {"forms": ["LDAPConfig"]},
                         "columns": [{"item": "LDAPKey", "sort": "ascending"}]}],
              "documents": [)" +
            ConfigDocument("Corp", "127.0.0.1", slapd.port(), kReaderPassword, base) + "," +
            ConfigDocument("Zurich", "127.0.0.1", slapd.port(), kReaderPassword,
                           "ou=Zürich,dc=example,dc=com") +
            "," + ConfigDocument("BadPassword", "127.0.0.1", slapd.port(), kWrongPassword, base) +
            "," +
            ConfigDocument("Nowhere", "127.0.0.1", test::FreeLoopbackPort(), kReaderPassword, base,
                           quick) +
            "," +
            ConfigDocument("Silent", "127.0.0.1", directory->silent.port(), kReaderPassword, base,
                           quick) +
            "," +
            ConfigDocument("StartTLS", "127.0.0.1", slapd.port(), kReaderPassword, base,
                           tls_extra + R"(, {"name": "LDAPSecurity", "type": "text",
                                             "value": "StartTLS"})") +
            "," +
            ConfigDocument("LDAPS", "ldaps://127.0.0.1", slapd.ldaps_port(), kReaderPassword, base,
                           tls_extra) +
            "," +
            ConfigDocument("Untrusted", "ldaps://127.0.0.1", slapd.ldaps_port(), kReaderPassword,
                           base, quick) +
            "]}";
        notes::store::json::ImportSummary summary;
        std::string error;
        ASSERT_TRUE(notes::store::json::ImportDatabase(json, scratch_.path(), &summary, &error))
            << error;
        // A note in this database stands for the mail; (!field!) and (!formula!) tags read its
        // items, which SetText writes.
        ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("mail.nsf", mail_db_.out()), notes::NOERROR);
        ASSERT_EQ(notes::NSFNoteCreate(mail_db_.get(), mail_.out()), notes::NOERROR);
        // Every message shown and written to the console log, none echoed.
        notes::server::SetConsoleEcho(nullptr);
        // Logging is switched on here and off again in TearDown, so the console.log assertions
        // have messages to find.
        SetNotInitialised(false);
        SetLogLevel(2);
    }

    void TearDown() override { SetLogLevel(0); }

    void SetText(const char* name, const std::string& utf8) {
        // The UTF-8 test text is converted to LMBCS before it is stored in the note, so values
        // such as "Jörg Müller" arrive intact when a tag reads them back.
        const std::string value = ToLmbcs(icu::UnicodeString::fromUTF8(utf8));
        ASSERT_EQ(notes::NSFItemSetText(mail_.get(), name, value.c_str(), notes::MAXWORD),
                  notes::NOERROR);
    }

    // FINDCOMMAND replaces the tags in work in place, and its return value is ignored here. With
    // ldap null the tag uses a temporary lookup, as WithoutAnLdapLookupATemporaryOneServesTheTag
    // shows.
    std::string Expand(const std::string& text, OutputFormat format = kOutputPlainText,
                       LDAPLookup* ldap = nullptr) {
        icu::UnicodeString work = icu::UnicodeString::fromUTF8(text);
        FINDCOMMAND(nullptr, mail_.get(), work, format, nullptr, ldap);
        return Utf8(work);
    }

    // The log collects everything from the whole test, so the assertions search it only after all
    // expansions have run.
    std::string ConsoleLog() const { return ReadAll(scratch_.path() / "console.log"); }

    test::ScratchDir scratch_;
    // Members are destroyed in reverse order of declaration, so mail_ is released before mail_db_,
    // the note before its database.
    notes::DatabaseGuard mail_db_;
    notes::NoteGuard mail_;
};

// Cases that must fail are wrapped in brackets: "[]" shows that the tag vanished and left nothing
// behind. The Zurich case for uid=ann fails because its base excludes ou=People. uid=bo* matches
// bob but not bea. (uid=reader) finds an entry without a title.
TEST_F(LdapTest, TagsGiveTheAttributeValues) {
    struct Case {
        const char* tag;
        OutputFormat format;
        const char* result;
    } cases[] = {
        {"(!ldap config=Corp ldapattrib=title key=(uid=ann) !)", kOutputPlainText, "Sales Manager"},
        // multi-valued: CR LF by default, the format's line break for crlf,
        // an unescaped separator otherwise
        {"(!ldap config=Corp ldapattrib=telephoneNumber key=(uid=ann) !)", kOutputPlainText,
         "+64 9 111\r\n+64 21 222"},
        {"(!ldap config=Corp ldapattrib=telephoneNumber key=(uid=ann) list=crlf !)", kOutputHtml,
         "+64 9 111<br>+64 21 222"},
        {"(!ldap config=Corp ldapattrib=telephoneNumber key=(uid=ann) list=\" | \" !)", kOutputHtml,
         "+64 9 111 | +64 21 222"},
        {"(!ldap config=Corp ldapattrib=telephoneNumber key=(uid=ann) list=\\t !)",
         kOutputPlainText, "+64 9 111\t+64 21 222"},
        // a line break inside a value becomes the separator
        {"(!ldap config=Corp ldapattrib=description key=(uid=ann) list=crlf !)", kOutputHtml,
         "line one<br>line two"},
        // non-ASCII values, filters and search bases
        {"(!ldap config=Corp ldapattrib=cn key=(uid=joerg) !)", kOutputPlainText, "Jörg Müller"},
        {"(!ldap config=Corp ldapattrib=title key=\"(cn=Jörg Müller)\" !)", kOutputPlainText,
         "Geschäftsführer"},
        {"(!ldap config=Zurich ldapattrib=title key=(uid=heidi) !)", kOutputPlainText,
         "Leiterin Büro"},
        {"[(!ldap config=Zurich ldapattrib=title key=(uid=ann) !)]", kOutputPlainText, "[]"},
        // an attribute name in another case, and a filter in a compound form
        {"(!ldap config=Corp ldapattrib=TITLE key=\"(&(objectClass=person)(uid=bo*))\" !)",
         kOutputPlainText, "Engineer"},
        // two entries: the first one's value
        {"(!ldap config=Corp ldapattrib=uid key=(sn=Stone) !)", kOutputPlainText, "bob"},
        // failures remove the tag
        {"[(!ldap config=Corp ldapattrib=title key=(uid=nobody) !)]", kOutputPlainText, "[]"},
        {"[(!ldap config=Corp ldapattrib=title key=(uid=reader) !)]", kOutputPlainText, "[]"},
        {"[(!ldap config=Corp ldapattrib=title key=((broken !)]", kOutputPlainText, "[]"},
        {"[(!ldap config=NoSuchConfig ldapattrib=title key=(uid=ann) !)]", kOutputPlainText, "[]"},
        {"[(!ldap ldapattrib=title key=(uid=ann) !)]", kOutputPlainText, "[]"},
        {"[(!ldap config=Corp key=(uid=ann) !)]", kOutputPlainText, "[]"},
        {"[(!ldap config=Corp ldapattrib=title !)]", kOutputPlainText, "[]"},
        {"[(!ldap config=BadPassword ldapattrib=title key=(uid=ann) !)]", kOutputPlainText, "[]"},
        {"[(!ldap config=Nowhere ldapattrib=title key=(uid=ann) !)]", kOutputPlainText, "[]"},
    };
    // A fresh LDAPLookup per case keeps the cases from sharing connections, so each failure comes
    // from its own configuration.
    for (const Case& c : cases) {
        LDAPLookup ldap;
        EXPECT_EQ(Expand(c.tag, c.format, &ldap), c.result) << c.tag;
    }
    // Each log line comes from one case: the sn=Stone search, NoSuchConfig, BadPassword,
    // uid=nobody, the tag without config (Param-db) and the tag without key (Param-key).
    const std::string log = ConsoleLog();
    EXPECT_NE(log.find("DoLDAPLookup-more that one result returned - using 1st one only"),
              std::string::npos);
    EXPECT_NE(log.find("GetLDAPConfig-LDAPKEY 'NoSuchConfig' NOT FOUND."), std::string::npos);
    EXPECT_NE(log.find("LDAPConnection::BindToServer-Bind failed - Error:'Invalid credentials'"),
              std::string::npos);
    EXPECT_NE(log.find("DoLDAPLookup-Search zero results"), std::string::npos);
    EXPECT_NE(log.find("DoLDAPLookup-Param-db-FAILED"), std::string::npos);
    EXPECT_NE(log.find("DoLDAPLookup-Param-key-FAILED"), std::string::npos);
}

TEST_F(LdapTest, ConnectionsAreMadeOnFirstUseKeptPerConfigurationAndClosedWithTheirLookup) {
    // Baseline for descriptor counts. Only differences from it are checked.
    const int before = OpenDescriptors();
    {
        LDAPLookup ldap;
        EXPECT_EQ(Expand("(!ldap config=Corp ldapattrib=title key=(uid=ann) !), "
                         "(!ldap config=Corp ldapattrib=title key=(uid=bob) !)",
                         kOutputPlainText, &ldap),
                  "Sales Manager, Engineer");
        // Two tags naming the same configuration share one connection, so the lookup holds one
        // entry and one new descriptor is open.
        ASSERT_EQ(ldap.count(), 1);
        EXPECT_TRUE(ldap.Find(u"Corp")->bound());
        EXPECT_EQ(OpenDescriptors(), before + 1);
        // The name is compared with its letter case: a second connection.
        EXPECT_EQ(
            Expand("(!ldap config=CORP ldapattrib=title key=(uid=bob) !)", kOutputPlainText, &ldap),
            "Engineer");
        // The configuration document is still found for CORP, since the result is Engineer, but
        // the lookup keeps its connections by the exact name, so a second connection and
        // descriptor appear.
        EXPECT_EQ(ldap.count(), 2);
        EXPECT_EQ(OpenDescriptors(), before + 2);
        // A failed bind leaves its connection in the set, unbound.
        Expand("(!ldap config=BadPassword ldapattrib=title key=(uid=bob) !)", kOutputPlainText,
               &ldap);
        ASSERT_EQ(ldap.count(), 3);
        EXPECT_FALSE(ldap.Find(u"BadPassword")->bound());
        // The unbound connection stays in the set, yet no third descriptor remains open: a failed
        // bind leaves no socket behind.
        EXPECT_EQ(OpenDescriptors(), before + 2);
    }
    // Leaving the scope destroys the LDAPLookup, which closes every connection it holds.
    EXPECT_EQ(OpenDescriptors(), before);
    const std::string log = ConsoleLog();
    EXPECT_NE(log.find("LDAPLookup::~LDAPLookup-Start"), std::string::npos);
    EXPECT_NE(log.find("LDAPLookup::~LDAPLookup-End"), std::string::npos);
}

// Without an LDAPLookup the tag still resolves, and the descriptor count returns to its baseline
// once Expand is done, so the temporary lookup's connection is closed. The log line is matched
// verbatim.
TEST_F(LdapTest, WithoutAnLdapLookupATemporaryOneServesTheTag) {
    const int before = OpenDescriptors();
    EXPECT_EQ(Expand("(!ldap config=Corp ldapattrib=title key=(uid=ann) !)"), "Sales Manager");
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_NE(ConsoleLog().find("RUNCOMMAND-Uning temp LDAP Objext"), std::string::npos);
}

// The cache receives the tag's result under a key built from the tag text and the output format,
// and the lookup it points to gains one connection.
TEST_F(LdapTest, TheMessageContextCarriesItsConnections) {
    LDAPLookup ldap;
    CachedLookups cache;
    cache.ldap = &ldap;
    icu::UnicodeString text(u"(!ldap config=Corp ldapattrib=title key=(uid=ann) !)");
    ASSERT_TRUE(FINDCOMMAND(&cache, mail_.get(), text, kOutputPlainText, nullptr, cache.ldap));
    EXPECT_EQ(Utf8(text), "Sales Manager");
    EXPECT_EQ(ldap.count(), 1);
    icu::UnicodeString cached;
    EXPECT_TRUE(cache.GetCacheValue(
        TagCacheKey(u"(!ldap config=Corp ldapattrib=title key=(uid=ann) !)", kOutputPlainText),
        cached));
}

// A value from the mail substituted inside a key filter is escaped before the search. For example,
// "*" becomes \2a and matches only a literal star, so no entry matches and the tag is removed. A
// value also cannot close the quoted key or add a parameter. Outside the filter, in ldapattrib,
// the field's result is used unescaped.
TEST_F(LdapTest, ValuesFromTheMailCannotChangeTheSearch) {
    struct Case {
        const char* name;  // the mail field's value
        const char* tag;
        const char* result;
    } cases[] = {
        // searched literally, a star matches nobody
        {"*", "[(!ldap config=Corp ldapattrib=title key=(cn=(!field name=Who !)) !)]", "[]"},
        {"*)(uid=*", "[(!ldap config=Corp ldapattrib=title key=(cn=(!field name=Who !)) !)]", "[]"},
        {"Ann Lee)(|(uid=*",
         "[(!ldap config=Corp ldapattrib=title key=\"(&(objectClass=person)(cn=(!field name=Who "
         "!)))\" !)]",
         "[]"},
        // a value cannot end the quoted filter or bring in a parameter
        {"x\" ldapattrib=userPassword key=\"(uid=reader)",
         "[(!ldap key=\"(cn=(!field name=Who !))\" config=Corp ldapattrib=title !)]", "[]"},
        // a blank, non-ASCII letters and backslashes are matched as they are
        {"Ann Lee", "(!ldap config=Corp ldapattrib=title key=(cn=(!field name=Who !)) !)",
         "Sales Manager"},
        {"Jörg Müller", "(!ldap config=Corp ldapattrib=title key=(cn=(!field name=Who !)) !)",
         "Geschäftsführer"},
        {"ann", "(!ldap config=Corp ldapattrib=title key=(uid=(!field name=Who !)) !)",
         "Sales Manager"},
        // formulas reading the mail are values too
        {"*", "[(!ldap config=Corp ldapattrib=title key=(cn=(!formula text=\"Who\" !)) !)]", "[]"},
        // a value in one term of a compound filter, the other term the template's
        {"*)(uid=ann",
         "[(!ldap config=Corp ldapattrib=title key=(&(cn=(!field name=Who !))(sn=Lee)) !)]", "[]"},
        {"Ann Lee",
         "(!ldap config=Corp ldapattrib=title key=(&(cn=(!field name=Who !))(sn=Lee)) !)",
         "Sales Manager"},
        // a value that looks like a tag is searched for as it is
        {"(!field name=Secret !)",
         "[(!ldap config=Corp ldapattrib=title key=(cn=(!field name=Who !)) !)]", "[]"},
        // outside the filter a tag's result is used as it is
        {"title", "(!ldap config=Corp ldapattrib=(!field name=Who !) key=(uid=bob) !)", "Engineer"},
    };
    for (const Case& c : cases) {
        // Who is overwritten before every case, so each case sees only its own value.
        SetText("Who", c.name);
        LDAPLookup ldap;
        EXPECT_EQ(Expand(c.tag, kOutputPlainText, &ldap), c.result) << c.name;
    }
}

// A user who may edit their own directory entry writes data, not
// templates: the values are never expanded, and HTML gets them escaped.
TEST_F(LdapTest, ValuesFromTheDirectoryAreData) {
    // If the tag in the directory title were expanded, SECRET-VALUE would appear; the expected
    // results keep the tag text literally.
    SetText("Secret", "SECRET-VALUE");
    struct Case {
        const char* tag;
        OutputFormat format;
        const char* result;
    } cases[] = {
        {"(!ldap config=Corp ldapattrib=title key=(uid=mallory) !)", kOutputPlainText,
         "<script>alert(1)</script> (!field name=Secret !)"},
        {"<p>(!ldap config=Corp ldapattrib=title key=(uid=mallory) !)</p>", kOutputHtml,
         "<p>&lt;script&gt;alert(1)&lt;/script&gt; (!field name=Secret !)</p>"},
        // line breaks inside and between values become the separator, which
        // is the template's and stays markup
        {"(!ldap config=Corp ldapattrib=description key=(uid=mallory) list=crlf !)", kOutputHtml,
         "&quot; onmouseover=&quot;x<br>(!ldap config=Corp ldapattrib=title key=(uid=ann) "
         "!)<br>&lt;/div&gt;"},
        {"(!ldap config=Corp ldapattrib=description key=(uid=mallory) list=\" | \" !)",
         kOutputPlainText,
         "\" onmouseover=\"x | (!ldap config=Corp ldapattrib=title key=(uid=ann) !) | </div>"},
    };
    for (const Case& c : cases) {
        LDAPLookup ldap;
        EXPECT_EQ(Expand(c.tag, c.format, &ldap), c.result) << c.tag;
    }
}

TEST(LdapFilterTest, EscapesWhatRfc4515AndTheTagSyntaxNeed) {
    struct Case {
        const char16_t* value;
        const char16_t* escaped;
    } cases[] = {
        {u"Ann Lee", u"Ann\\20Lee"}, {u"*)(uid=*", u"\\2a\\29\\28uid\\3d\\2a"},
        {u"a\\b", u"a\\5cb"},        {u"say \"hi\"; ok!", u"say\\20\\22hi\\22\\3b\\20ok\\21"},
        {u"Jörg", u"Jörg"},          {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeLDAPFilterValue(c.value), icu::UnicodeString(c.escaped))
            << Utf8(icu::UnicodeString(c.value));
    }
    // The explicit length 3 keeps the embedded NUL; without it the string would end at "a". The
    // NUL comes out as \00.
    EXPECT_EQ(EscapeLDAPFilterValue(icu::UnicodeString(u"a\0b", 3)), u"a\\00b");
}

// The first tag waits for Silent's one-second time-out, with a 4-second bound for slow machines.
// The failed connection stays in the lookup, so the second tag fails in under 500 ms without
// waiting again.
TEST_F(LdapTest, AServerThatDoesNotAnswerCostsOnlyItsTimeOutOncePerMessage) {
    LDAPLookup ldap;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        Expand("[(!ldap config=Silent ldapattrib=title key=(uid=ann) !)]", kOutputPlainText, &ldap),
        "[]");
    const auto first = std::chrono::steady_clock::now() - start;
    // The second tag of the same message does not wait again.
    EXPECT_EQ(
        Expand("[(!ldap config=Silent ldapattrib=title key=(uid=bob) !)]", kOutputPlainText, &ldap),
        "[]");
    const auto both = std::chrono::steady_clock::now() - start;
    EXPECT_LT(first, std::chrono::seconds(4));
    EXPECT_LT(both - first, std::chrono::milliseconds(500));
    // Another configuration of the same message is not affected.
    EXPECT_EQ(
        Expand("(!ldap config=Corp ldapattrib=title key=(uid=ann) !)", kOutputPlainText, &ldap),
        "Sales Manager");
    // The log shows that the failure was the bind timing out, not a refusal.
    EXPECT_NE(ConsoleLog().find("LDAPConnection::BindToServer-Bind failed - Error:'Timed out'"),
              std::string::npos)
        << ConsoleLog();
}

// The Corp document has no time-out items, so the notes.ini values apply: 2 and 3 seconds become
// 2000 and 3000 ms. Silent's own 1-second items take precedence over the environment. Once the
// variables are cleared, Corp falls back to a 5000 ms connect time-out.
TEST_F(LdapTest, TimeOutsComeFromNotesIniWhenTheDocumentHasNone) {
    ASSERT_EQ(notes::OSSetEnvironmentInt("LKLDAPConnectTimeout", 2), notes::NOERROR);
    ASSERT_EQ(notes::OSSetEnvironmentInt("LKLDAPSearchTimeout", 3), notes::NOERROR);
    LDAPConnection corp(u"Corp");
    ASSERT_TRUE(corp.GetLDAPConfig());
    EXPECT_EQ(corp.settings().connect_timeout_ms, 2000u);
    EXPECT_EQ(corp.settings().search_timeout_ms, 3000u);
    LDAPConnection silent(u"Silent");
    ASSERT_TRUE(silent.GetLDAPConfig());
    EXPECT_EQ(silent.settings().connect_timeout_ms, 1000u);
    EXPECT_EQ(silent.settings().search_timeout_ms, 1000u);
    ASSERT_EQ(notes::OSSetEnvironmentVariable("LKLDAPConnectTimeout", nullptr), notes::NOERROR);
    ASSERT_EQ(notes::OSSetEnvironmentVariable("LKLDAPSearchTimeout", nullptr), notes::NOERROR);
    LDAPConnection plain(u"Corp");
    ASSERT_TRUE(plain.GetLDAPConfig());
    EXPECT_EQ(plain.settings().connect_timeout_ms, 5000u);
}

// Both TLS paths bind and return values, including a non-ASCII one over LDAPS. Untrusted uses the
// same server without the CA file, so the certificate check fails and it stays unbound.
TEST_F(LdapTest, StartTlsAndLdapsWithATrustedCertificate) {
    LDAPLookup ldap;
    EXPECT_EQ(
        Expand("(!ldap config=StartTLS ldapattrib=title key=(uid=ann) !)", kOutputPlainText, &ldap),
        "Sales Manager");
    EXPECT_EQ(
        Expand("(!ldap config=LDAPS ldapattrib=cn key=(uid=joerg) !)", kOutputPlainText, &ldap),
        "Jörg Müller");
    // A certificate nobody vouches for is refused.
    EXPECT_EQ(Expand("[(!ldap config=Untrusted ldapattrib=title key=(uid=ann) !)]",
                     kOutputPlainText, &ldap),
              "[]");
    EXPECT_TRUE(ldap.Find(u"StartTLS")->bound());
    EXPECT_TRUE(ldap.Find(u"LDAPS")->bound());
    EXPECT_FALSE(ldap.Find(u"Untrusted")->bound());
}

// The test covers a successful bind, a wrong password and an unreachable server. Finding "Bind
// failed" shows that the log was written, so the absence of either password means something.
TEST_F(LdapTest, ThePasswordIsNeverLogged) {
    LDAPLookup ldap;
    Expand("(!ldap config=Corp ldapattrib=title key=(uid=ann) !)", kOutputPlainText, &ldap);
    Expand("(!ldap config=BadPassword ldapattrib=title key=(uid=ann) !)", kOutputPlainText, &ldap);
    Expand("(!ldap config=Nowhere ldapattrib=title key=(uid=ann) !)", kOutputPlainText, &ldap);
    const std::string log = ConsoleLog();
    EXPECT_NE(log.find("Bind failed"), std::string::npos);
    EXPECT_EQ(log.find(kReaderPassword), std::string::npos);
    EXPECT_EQ(log.find(kWrongPassword), std::string::npos);
}

// `zodo ldap test`, the administrator's check of a configuration.
TEST_F(LdapTest, TheHostCommandShowsWhatATagWouldGet) {
    // ZODO_BINARY_DIR locates the built host binary. run merges stderr into stdout through the
    // shell and sets code to the exit status, or to -1 when popen fails or the child did not exit
    // normally.
    const std::string zodo = std::string(ZODO_BINARY_DIR) + "/host/zodo";
    auto run = [&](const std::string& args, int& code) {
        const std::string command =
            zodo + " --data " + scratch_.path().string() + " ldap test " + args + " 2>&1";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            code = -1;
            return output;
        }
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        const int status = pclose(pipe);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return output;
    };
    int code = 0;
    // Exit code 0 means the tag would get a value. The values are joined by a bare LF here, not by
    // CR LF, and the password is reported only as "(password set)".
    std::string out = run("Corp '(uid=ann)' telephoneNumber", code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("bound"), std::string::npos) << out;
    EXPECT_NE(out.find("+64 9 111\n+64 21 222"), std::string::npos) << out;
    EXPECT_NE(out.find("(password set)"), std::string::npos) << out;
    EXPECT_EQ(out.find(kReaderPassword), std::string::npos) << out;

    // Exit code 1: the configuration works but no value was found, so the tag would be removed.
    out = run("Corp '(uid=nobody)' title", code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("the tag would be removed"), std::string::npos) << out;

    // Exit code 2: the configuration cannot be used, either because the bind fails or because no
    // configuration has that key.
    out = run("BadPassword", code);
    EXPECT_EQ(code, 2) << out;
    EXPECT_NE(out.find("Invalid credentials"), std::string::npos) << out;
    EXPECT_EQ(out.find(kWrongPassword), std::string::npos) << out;

    out = run("NoSuchConfig", code);
    EXPECT_EQ(code, 2) << out;
}

}  // namespace
}  // namespace zodo
