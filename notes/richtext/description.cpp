// JSON description <-> Document (see description.h).
#include "notes/richtext/description.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "codec/base64.h"
#include "notes/store/json_items.h"

namespace notes::richtext {
namespace {

using codec::Base64Decode;
using codec::Base64Encode;

// The cap is 16 << 20 = 16,777,216 bytes (16 MB), matching the limit named in ReadImageFile's
// error text.
constexpr std::uintmax_t kMaxImageFile = 16u << 20;

// Gives the "imagetype" spelling of each known type; ReadRun matches user input against these same
// strings. Any other value, such as Unknown, yields an empty string.
const char* TypeName(ImageType t) {
    switch (t) {
        case ImageType::Gif:
            return "gif";
        case ImageType::Jpeg:
            return "jpeg";
        case ImageType::Bmp:
            return "bmp";
        case ImageType::Png:
            return "png";
        default:
            return "";
    }
}

// Reads `name` relative to `base` into `out`, refusing anything that resolves outside `base`, is
// unreadable, or exceeds kMaxImageFile. On failure it sets `error` and returns false.
bool ReadImageFile(const std::filesystem::path& base, const std::string& name,
                   std::vector<BYTE>* out, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // weakly_canonical resolves "." and ".." and the part of the path that exists on disk, so a
    // name like "../x" or a link leading elsewhere is compared by where it really lands.
    const fs::path root = fs::weakly_canonical(base, ec);
    const fs::path file = fs::weakly_canonical(base / name, ec);
    // Example: base "/sig" and name "../etc/x" give rel "../etc/x", whose first element is "..",
    // so the file is refused. An empty base is refused outright, as the header promises.
    const auto rel = file.lexically_relative(root);
    if (ec || base.empty() || rel.empty() || *rel.begin() == "..") {
        *error = "image: the file must lie in the JSON file's folder";
        return false;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    const auto size = fs::file_size(file, ec);
    if (ec) {
        *error = "image: cannot read " + name;
        return false;
    }
    if (size > kMaxImageFile) {
        *error = "image: " + name + " is larger than 16 MB";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching end of file is the normal way for the iterator copy to stop; only a stream failure
    // for another reason counts as a read error.
    if (!in && !in.eof()) {
        *error = "image: cannot read " + name;
        return false;
    }
    return true;
}

// Parses one run object into `run`. Keys are checked against the known list first. The kind is
// then chosen by precedence: raw, section, end_section, break, image or base64, and last text.
// Fields that belong to another kind are accepted but not read.
bool ReadRun(const Json& j, const std::filesystem::path& base, Run* run, std::string* error) {
    if (!j.is_object()) {
        *error = "must be an object";
        return false;
    }
    // Each helper leaves `out` untouched when the key is absent, so the Run's own defaults stand.
    // It returns false with `error` set when the key has the wrong JSON type.
    auto str = [&](const char* key, std::string* out) {
        if (!j.contains(key)) {
            return true;
        }
        if (!j[key].is_string()) {
            *error = std::string(key) + " must be a string";
            return false;
        }
        *out = j[key].get<std::string>();
        return true;
    };
    auto flag = [&](const char* key, bool* out) {
        if (!j.contains(key)) {
            return true;
        }
        if (!j[key].is_boolean()) {
            *error = std::string(key) + " must be true or false";
            return false;
        }
        *out = j[key].get<bool>();
        return true;
    };
    auto number = [&](const char* key, int lo, int hi, int* out) {
        if (!j.contains(key)) {
            return true;
        }
        // The range is tested on the 64-bit value before converting to int. Example: "size": 300
        // fails with "size must be 1..255", and a huge number cannot wrap into range.
        if (!j[key].is_number_integer() || j[key].get<long long>() < lo ||
            j[key].get<long long>() > hi) {
            *error =
                std::string(key) + " must be " + std::to_string(lo) + ".." + std::to_string(hi);
            return false;
        }
        *out = j[key].get<int>();
        return true;
    };
    // A misspelled key such as "colour" is an error instead of being silently ignored.
    for (auto field = j.begin(); field != j.end(); ++field) {
        const std::string key = field.key();
        static const char* known[] = {"text",  "bold",    "italic",     "underline", "strike",
                                      "font",  "size",    "color",      "link",      "break",
                                      "image", "base64",  "width",      "height",    "imagetype",
                                      "raw",   "section", "end_section"};
        if (std::find_if(std::begin(known), std::end(known),
                         [&](const char* k) { return key == k; }) == std::end(known)) {
            *error = "unknown field " + key;
            return false;
        }
    }
    // "link" is read for every kind, but WriteDescription and BuildRecords use it only for text,
    // break and image runs.
    if (!str("link", &run->link)) {
        return false;
    }
    if (j.contains("raw")) {
        std::string b64;
        if (!str("raw", &b64)) {
            return false;
        }
        run->kind = Run::Kind::Raw;
        CDRecord rec;
        // The decoded bytes must form exactly one record, with a readable header whose length
        // equals the byte count. Trailing or missing bytes are refused.
        if (!Base64Decode(b64, run->record) ||
            CDReadRecordHeader(run->record.data(), DWORD(run->record.size()), rec) != NOERROR ||
            rec.length != run->record.size()) {
            *error = "raw: must be one whole record in base64";
            return false;
        }
        return true;
    }
    if (j.contains("section")) {
        // A section run takes no other key, not even "link"; the title is its only content.
        if (j.size() != 1 || !str("section", &run->text)) {
            *error = "section: must be the section's title and stand alone";
            return false;
        }
        run->kind = Run::Kind::Section;
        return true;
    }
    if (j.contains("end_section")) {
        bool b = false;
        if (!flag("end_section", &b) || !b || j.size() != 1) {
            *error = "end_section: must be true and stand alone";
            return false;
        }
        run->kind = Run::Kind::SectionEnd;
        return true;
    }
    if (j.contains("break")) {
        bool b = false;
        if (!flag("break", &b)) {
            return false;
        }
        // A break may not also carry "text". A break with link is allowed and stands inside that
        // link.
        if (!b || j.contains("text")) {
            *error = "break: must be true and stand alone";
            return false;
        }
        run->kind = Run::Kind::Break;
        return true;
    }
    if (j.contains("image") || j.contains("base64")) {
        run->kind = Run::Kind::Image;
        // When both "base64" and "image" are present, "base64" wins and the file is not read.
        if (j.contains("base64")) {
            std::string b64;
            if (!str("base64", &b64)) {
                return false;
            }
            if (!Base64Decode(b64, run->data)) {
                *error = "base64: not valid base64";
                return false;
            }
        } else {
            std::string file;
            if (!str("image", &file) || !ReadImageFile(base, file, &run->data, error)) {
                return false;
            }
        }
        std::string type;
        if (!str("imagetype", &type)) {
            return false;
        }
        if (!type.empty()) {
            for (ImageType t : {ImageType::Gif, ImageType::Jpeg, ImageType::Bmp, ImageType::Png}) {
                if (type == TypeName(t)) {
                    run->image_type = t;
                }
            }
            // The check relies on image_type still being Unknown when no name matched.
            if (run->image_type == ImageType::Unknown) {
                *error = "imagetype: must be gif, jpeg, bmp or png";
                return false;
            }
        } else {
            // Without "imagetype", the type must be recognisable from the data's leading bytes.
            run->image_type = DetectImageType(run->data);
            if (run->image_type == ImageType::Unknown) {
                *error = "image: not a GIF, JPEG, BMP or PNG picture (give imagetype)";
                return false;
            }
        }
        if (!number("width", 0, 65535, &run->width) || !number("height", 0, 65535, &run->height)) {
            return false;
        }
        // A missing or zero width or height is taken from the picture itself, capped to 65535. If
        // the picture's size cannot be read, the dimension stays 0.
        if (run->width == 0 || run->height == 0) {
            int w = 0, h = 0;
            ImageSize(run->data, &w, &h);
            run->width = run->width ? run->width : std::min(w, 65535);
            run->height = run->height ? run->height : std::min(h, 65535);
        }
        return true;
    }
    if (!j.contains("text")) {
        *error = "needs text, break, image, base64 or raw";
        return false;
    }
    run->kind = Run::Kind::Text;
    if (!str("text", &run->text) || !str("font", &run->font) || !str("color", &run->color) ||
        !flag("bold", &run->bold) || !flag("italic", &run->italic) ||
        !flag("underline", &run->underline) || !flag("strike", &run->strike) ||
        !number("size", 1, 255, &run->size)) {
        return false;
    }
    // Colours are normalised so that a round trip is stable. Example: "#1A4D8F" becomes "#1a4d8f",
    // and "#000000" becomes empty, which is how the default black is represented.
    BYTE rgb[3];
    if (!run->color.empty()) {
        if (!ParseColor(run->color, rgb)) {
            *error = "color: must be #rrggbb";
            return false;
        }
        run->color = FormatColor(rgb);
        if (run->color == "#000000") {
            run->color.clear();
        }
    }
    // "Swiss" is the default face (kDefaultFace in document.cpp), which both sides represent as an
    // empty font name.
    if (run->font == "Swiss") {
        run->font.clear();
    }
    // The limit counts UTF-8 bytes of the name as given.
    if (run->font.size() > 31) {
        *error = "font: a font name is at most 31 bytes";
        return false;
    }
    return true;
}

}  // namespace

// Converts the whole array, clearing `out` first. On failure `out` keeps the paragraphs already
// completed, and `error` is prefixed with 1-based positions, for example "paragraph 2, run 3: size
// must be 1..255".
bool ReadDescription(const Json& json, const std::filesystem::path& base_dir, Document* out,
                     std::string* error) {
    out->paragraphs.clear();
    if (!json.is_array()) {
        *error = "must be an array of paragraphs";
        return false;
    }
    std::size_t pi = 0;
    for (const Json& p : json) {
        ++pi;
        const std::string where = "paragraph " + std::to_string(pi);
        // Each paragraph must be an object with exactly one key, "paragraph", holding an array. An
        // empty array gives an empty paragraph.
        if (!p.is_object() || !p.contains("paragraph") || !p["paragraph"].is_array() ||
            p.size() != 1) {
            *error = where + ": must be {\"paragraph\": [runs]}";
            return false;
        }
        Paragraph paragraph;
        std::size_t ri = 0;
        for (const Json& r : p["paragraph"]) {
            ++ri;
            Run run;
            if (!ReadRun(r, base_dir, &run, error)) {
                *error = where + ", run " + std::to_string(ri) + ": " + *error;
                return false;
            }
            paragraph.runs.push_back(std::move(run));
        }
        out->paragraphs.push_back(std::move(paragraph));
    }
    return true;
}

// Emits each run's kind-specific keys, leaving out values equal to the defaults ReadRun assumes,
// so that reading the result back gives an equal Document.
Json WriteDescription(const Document& document) {
    Json out = Json::array();
    for (const Paragraph& p : document.paragraphs) {
        Json runs = Json::array();
        for (const Run& r : p.runs) {
            Json j = Json::object();
            switch (r.kind) {
                case Run::Kind::Text:
                    // With ordered_json, keys keep insertion order, so "link" appears before
                    // "text", as in the header's example.
                    if (!r.link.empty()) {
                        j["link"] = r.link;
                    }
                    j["text"] = r.text;
                    if (r.bold)
                        j["bold"] = true;
                    if (r.italic)
                        j["italic"] = true;
                    if (r.underline)
                        j["underline"] = true;
                    if (r.strike)
                        j["strike"] = true;
                    if (!r.font.empty())
                        j["font"] = r.font;
                    // Size 10 is the default point size and is omitted.
                    if (r.size != 10)
                        j["size"] = r.size;
                    if (!r.color.empty())
                        j["color"] = r.color;
                    break;
                case Run::Kind::Break:
                    j["break"] = true;
                    if (!r.link.empty())
                        j["link"] = r.link;
                    break;
                case Run::Kind::Image:
                    j["base64"] = Base64Encode(r.data.data(), r.data.size());
                    // "imagetype" is written only when detection from the bytes would give a
                    // different type. ReadRun therefore recovers the same type either way.
                    if (DetectImageType(r.data) != r.image_type) {
                        j["imagetype"] = TypeName(r.image_type);
                    }
                    // Width and height are always written, so a reader does not need to measure
                    // the picture.
                    j["width"] = r.width;
                    j["height"] = r.height;
                    if (!r.link.empty())
                        j["link"] = r.link;
                    break;
                case Run::Kind::Raw:
                    // A raw run's link is not written; raw records carry their own bytes only.
                    j["raw"] = Base64Encode(r.record.data(), r.record.size());
                    break;
                case Run::Kind::Section:
                    j["section"] = r.text;
                    break;
                case Run::Kind::SectionEnd:
                    j["end_section"] = true;
                    break;
            }
            runs.push_back(std::move(j));
        }
        out.push_back(Json{{"paragraph", std::move(runs)}});
    }
    return out;
}

}  // namespace notes::richtext
