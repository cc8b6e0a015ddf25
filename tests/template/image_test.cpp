// "!image": pictures looked up by key in any database, collected with their
// placeholders; the picture types and their sizes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "codec/base64.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "template/image_collection.h"
#include "template/image_types.h"
#include "template/parser.h"
#include "tests/support/pictures.h"
#include "tests/support/scratch_dir.h"

namespace zodo {
namespace {

using test::BmpPicture;
using test::ExifJpegPicture;
using test::GifPicture;
using test::JpegPicture;
using test::PngPicture;

// Builds one attachment item for ImportDatabase, with the bytes base64-encoded. Every attachment
// is named $FILE, so a document with several pictures holds several $FILE items, and the tag's
// file= picks among them by file name.
nlohmann::json Attachment(const std::string& name, const std::string& bytes) {
    return {{"name", "$FILE"},
            {"type", "attachment"},
            {"filename", name},
            {"base64", codec::Base64Encode(bytes)}};
}

// Form=Picture is what the ByName view selects on, and Name is the column it sorts and is searched
// by, so key= in a tag matches this value. The attachment items are appended after these two.
nlohmann::json Document(const std::string& key, nlohmann::json attachments) {
    nlohmann::json items = {{{"name", "Form"}, {"type", "text"}, {"value", "Picture"}},
                            {{"name", "Name"}, {"type", "text"}, {"value", key}}};
    for (auto& a : attachments) {
        items.push_back(a);
    }
    return {{"items", items}};
}

// Fixture for the image tag: a look-up database of pictures to read from, and an empty mail note
// in mail.nsf that serves as the context the template is expanded against.
class ImageCommand : public ::testing::Test {
  protected:
    ImageCommand() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // Each document exists for one case: "renamed" has GIF bytes under a .png name, "big" is a PNG
    // large enough to pass the 2 KB limit set in one test, "text" is no picture, and "dup" appears
    // twice with the same key so that the first one found must win.
    void SetUp() override {
        nlohmann::json db = {{"database", "lookup/pictures.nsf"},
                             {"views",
                              {{{"name", "ByName"},
                                {"selection", {{"forms", {"Picture"}}}},
                                {"columns", {{{"item", "Name"}, {"sort", "ascending"}}}}}}},
                             {"documents",
                              {Document("gif", {Attachment("logo.gif", GifPicture(10, 20))}),
                               Document("jpeg", {Attachment("Logo.jpeg", JpegPicture(30, 40))}),
                               Document("bmp", {Attachment("logo.bmp", BmpPicture(50, 60))}),
                               Document("png", {Attachment("logo.png", PngPicture(70, 80))}),
                               Document("two", {Attachment("other.gif", GifPicture(1, 1)),
                                                Attachment("logo.png", PngPicture(2, 3))}),
                               Document("renamed", {Attachment("fake.png", GifPicture(1, 1))}),
                               Document("big", {Attachment("big.png", PngPicture(9, 9, 3000))}),
                               Document("text", {Attachment("readme.txt", "hello")}),
                               Document("dup", {Attachment("logo.gif", GifPicture(4, 4))}),
                               Document("dup", {Attachment("logo.gif", GifPicture(5, 5))})}}};
        notes::store::json::ImportSummary summary;
        std::string error;
        ASSERT_TRUE(
            notes::store::json::ImportDatabase(db.dump(), scratch_.path(), &summary, &error))
            << error;
        // The mail note gets no items; the image tag reads only from lookup/pictures.nsf, and the
        // note only gives FINDCOMMAND a context.
        ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("mail.nsf", mail_db_.out()), notes::NOERROR);
        ASSERT_EQ(notes::NSFNoteCreate(mail_db_.get(), mail_.out()), notes::NOERROR);
    }

    // FINDCOMMAND rewrites the text in place. Each picture it finds is added to images and
    // replaced in the text by a <<imageN>> placeholder. A null images pointer means no collection.
    std::string Expand(const std::string& text, BinaryData* images,
                       OutputFormat format = kOutputHtml) {
        icu::UnicodeString work = icu::UnicodeString::fromUTF8(text);
        FINDCOMMAND(nullptr, mail_.get(), work, format, images, nullptr);
        std::string out;
        work.toUTF8String(out);
        return out;
    }

    // Copies picture n out of the collection so it can be compared with the generator's bytes.
    // Numbers start at 1, as the placeholders do.
    static std::string Bytes(const BinaryData& images, notes::WORD n) {
        return {reinterpret_cast<const char*>(images.GetData(n)), images.GetSize(n)};
    }

    test::ScratchDir scratch_;
    notes::DatabaseGuard mail_db_;
    notes::NoteGuard mail_;
};

// The extra parameters in "more" go just before the closing "!)". When it is empty the tag still
// ends in " !)".
std::string Tag(const std::string& key, const std::string& file, const std::string& more = "") {
    return "(!image db=lookup/pictures.nsf view=ByName key=" + key + " file=" + file + " " + more +
           "!)";
}

// A fresh collection per case keeps the placeholder at <<image1>>. The brackets show the tag is
// replaced by the placeholder alone, with nothing added or lost around it.
TEST_F(ImageCommand, EveryTypeIsCollectedWithItsPlaceholder) {
    struct Case {
        const char* key;
        const char* file;
        notes::WORD type;
        std::string bytes;
    };
    const Case cases[] = {
        {"gif", "logo.gif", kImageGif, GifPicture(10, 20)},
        {"jpeg", "LOGO.JPEG", kImageJpeg, JpegPicture(30, 40)},  // name's case ignored
        {"bmp", "logo.bmp", kImageBmp, BmpPicture(50, 60)},
        {"png", "logo.png", kImagePng, PngPicture(70, 80)},
        {"two", "logo.png", kImagePng, PngPicture(2, 3)},  // the second $FILE item
        {"dup", "logo.gif", kImageGif, GifPicture(4, 4)},  // the first document of two
    };
    for (const Case& c : cases) {
        BinaryData images;
        EXPECT_EQ(Expand("[" + Tag(c.key, c.file) + "]", &images), "[<<image1>>]") << c.key;
        ASSERT_EQ(images.GetCount(), 1) << c.key;
        EXPECT_EQ(images.GetType(1), c.type) << c.key;
        EXPECT_EQ(Bytes(images, 1), c.bytes) << c.key;
    }
}

TEST_F(ImageCommand, PicturesAreNumberedInTheOrderTheyAreAdded) {
    BinaryData images;
    // Of tags side by side the rightmost runs first: it is picture 1.
    EXPECT_EQ(
        Expand(Tag("gif", "logo.gif") + Tag("png", "logo.png", "attributes=\"alt=\\\"Acme\\\"\"") +
                   Tag("gif", "logo.gif"),
               &images),
        "<<image3>><<image2>><<image1>>");
    // Picture 2 is the middle PNG tag. Its attributes come back with the template's backslash
    // escapes resolved, as alt="Acme".
    ASSERT_EQ(images.GetCount(), 3);
    EXPECT_EQ(images.GetType(2), kImagePng);
    icu::UnicodeString attributes;
    images.GetAttributes(2, attributes);
    std::string text;
    attributes.toUTF8String(text);
    EXPECT_EQ(text, "alt=\"Acme\"");
    // The same string is reused here, so the empty result also shows that GetAttributes replaced
    // what the previous call left in it.
    images.GetAttributes(1, attributes);
    EXPECT_TRUE(attributes.isEmpty());
}

// With no collection to hold the picture, the tag expands to nothing instead of leaving a
// placeholder.
TEST_F(ImageCommand, WithoutACollectionTheTagVanishes) {
    EXPECT_EQ(Expand("[" + Tag("gif", "logo.gif") + "]", nullptr, kOutputPlainText), "[]");
}

TEST_F(ImageCommand, APictureThatCannotBeHadIsLeftOut) {
    // LKMaxImageKB is read from the environment as the picture size limit in kilobytes. At 2 it
    // rejects "big"; once it is cleared again, the default limit admits the same picture.
    notes::OSSetEnvironmentInt("LKMaxImageKB", 2);
    const std::string tags[] = {
        Tag("nobody", "logo.gif"),                                // no document
        Tag("gif", "other.gif"),                                  // no such attachment
        Tag("text", "readme.txt"),                                // not a picture
        Tag("renamed", "fake.png"),                               // GIF bytes named .png
        Tag("big", "big.png"),                                    // above the limit
        "(!image db=lookup/pictures.nsf view=ByName key=gif !)",  // no file=
        "(!image db=lookup/missing.nsf view=ByName key=gif file=logo.gif !)",    // no database
        "(!image db=lookup/pictures.nsf view=Nothing key=gif file=logo.gif !)",  // no view
    };
    // Each failure must leave no text where the tag stood and add no entry, so a failed look-up
    // can never leave a placeholder that points at nothing.
    for (const std::string& tag : tags) {
        BinaryData images;
        EXPECT_EQ(Expand("[" + tag + "]", &images), "[]") << tag;
        EXPECT_EQ(images.GetCount(), 0) << tag;
    }
    notes::OSSetEnvironmentVariable("LKMaxImageKB", nullptr);
    BinaryData images;
    EXPECT_EQ(Expand(Tag("big", "big.png"), &images), "<<image1>>");  // the default allows it
}

// The type is judged from the name alone, with case ignored. "a.bmp.gif" gives BMP, and "png" with
// no dot is unsupported.
TEST(ImageTypes, TypeFromTheName) {
    const std::pair<const char*, notes::WORD> cases[] = {
        {"logo.gif", kImageGif},          {"photo.JPG", kImageJpeg},  {"photo.jpeg", kImageJpeg},
        {"scan.bmp", kImageBmp},          {"logo.png", kImagePng},    {"a.bmp.gif", kImageBmp},
        {"notes.txt", kImageUnsupported}, {"png", kImageUnsupported},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(ImageTypeFromName(name), type) << name;
    }
}

// GetImageSize reads the width and height from the header of the type it is told. It returns false
// when the bytes are not that type or stop short. Width and height are checked only when a size
// was found.
TEST(ImageTypes, SizesFromTheHeaders) {
    struct Case {
        std::string bytes;
        notes::WORD type;
        bool found;
        unsigned width, height;
    };
    const Case cases[] = {
        {GifPicture(10, 20), kImageGif, true, 10, 20},
        {JpegPicture(30, 40), kImageJpeg, true, 30, 40},
        {ExifJpegPicture(31, 41), kImageJpeg, true, 31, 41},
        {BmpPicture(50, 60), kImageBmp, true, 50, 60},
        {PngPicture(70, 80), kImagePng, true, 70, 80},
        {GifPicture(1, 1), kImagePng, false, 0, 0},  // not the picture the type says
        {std::string("\xFF\xD8\xFF\xE0", 4), kImageJpeg, false, 0, 0},  // truncated
    };
    for (const Case& c : cases) {
        notes::WORD w = 0, h = 0;
        const auto* bytes = reinterpret_cast<const notes::BYTE*>(c.bytes.data());
        EXPECT_EQ(GetImageSize(bytes, c.bytes.size(), c.type, w, h), c.found);
        if (c.found) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
    }
    // The rich-text header's own rule takes JFIF files only.
    notes::WORD w = 0, h = 0;
    const std::string jfif = JpegPicture(30, 40);
    EXPECT_TRUE(GetJPegSize(reinterpret_cast<const notes::BYTE*>(jfif.data()), jfif.size(), w, h));
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 40);
    const std::string exif = ExifJpegPicture(30, 40);
    EXPECT_FALSE(GetJPegSize(reinterpret_cast<const notes::BYTE*>(exif.data()), exif.size(), w, h));
}

}  // namespace
}  // namespace zodo
