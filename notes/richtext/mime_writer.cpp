// Rich text -> MIME message text (see mime_writer.h).
#include "notes/richtext/mime_writer.h"

#include <functional>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "notes/richtext/html.h"

namespace notes::richtext {
namespace {

// Any image type other than GIF, JPEG, BMP or PNG is labelled application/octet-stream, so the
// part is still sent.
const char* MimeType(ImageType t) {
    switch (t) {
        case ImageType::Gif:
            return "image/gif";
        case ImageType::Jpeg:
            return "image/jpeg";
        case ImageType::Bmp:
            return "image/bmp";
        case ImageType::Png:
            return "image/png";
        default:
            return "application/octet-stream";
    }
}

const char* Extension(ImageType t) {
    switch (t) {
        case ImageType::Gif:
            return "gif";
        case ImageType::Jpeg:
            return "jpg";
        case ImageType::Bmp:
            return "bmp";
        case ImageType::Png:
            return "png";
        default:
            return "bin";
    }
}

// Each header line ends in CR LF; Multipart and BuildMimeMessage add the blank line between
// headers and body.
struct Entity {
    std::string headers;  // without the blank line
    std::string body;
};

// Encoding 2 gives base64, 0 gives raw 8bit, and any other value gives quoted-printable; the
// charset is always UTF-8.
Entity TextEntity(const char* subtype, const std::string& text, WORD encoding) {
    Entity e;
    e.headers = std::string("Content-Type: text/") + subtype + "; charset=\"UTF-8\"\r\n";
    if (encoding == 2) {
        e.headers += "Content-Transfer-Encoding: base64\r\n";
        e.body = codec::Base64EncodeLines(text);
    } else if (encoding == 0) {
        e.headers += "Content-Transfer-Encoding: 8bit\r\n";
        e.body = text;
    } else {
        e.headers += "Content-Transfer-Encoding: quoted-printable\r\n";
        e.body = codec::QuotedPrintableEncode(text);
    }
    return e;
}

// A boundary that occurs in none of the children.
std::string Boundary(const char* kind, const std::vector<Entity>& children, std::size_t seed) {
    // Candidates are tried as seed, seed+1, and so on until none clashes; for kind "related" and
    // seed 42 the first is "=_zodo_related_42_=". A nested multipart child's own boundaries sit in
    // its headers and body, so they are checked too.
    for (std::size_t n = 0;; ++n) {
        const std::string b = std::string("=_zodo_") + kind + "_" + std::to_string(seed + n) + "_=";
        bool clash = false;
        for (const Entity& c : children) {
            if (c.body.find(b) != std::string::npos || c.headers.find(b) != std::string::npos) {
                clash = true;
                break;
            }
        }
        if (!clash) {
            return b;
        }
    }
}

Entity Multipart(const char* subtype, std::vector<Entity> children, std::size_t seed,
                 const std::string& extra = {}) {
    const std::string b = Boundary(subtype, children, seed);
    Entity e;
    e.headers = std::string("Content-Type: multipart/") + subtype + "; boundary=\"" + b + "\"" +
                extra + "\r\n";
    for (const Entity& c : children) {
        e.body += "--" + b + "\r\n" + c.headers + "\r\n" + c.body;
        // Each child must end in CR LF so the next "--" delimiter starts its own line; an empty or
        // short body gets one added.
        if (e.body.size() < 2 || e.body.compare(e.body.size() - 2, 2, "\r\n") != 0) {
            e.body += "\r\n";
        }
    }
    e.body += "--" + b + "--\r\n";
    return e;
}

// Quotes and backslashes are escaped and CR and LF are dropped, so an attachment name cannot end
// the quoted string or start a new header line.
std::string QuoteName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c == '\r' || c == '\n') {
            continue;
        }
        out += c;
    }
    return "\"" + out + "\"";
}

}  // namespace

std::string BuildMimeMessage(const Document& document, const ConvertOptions& options,
                             const std::vector<Attachment>& attachments) {
    // Encoding values above 2 fall back to 1, which TextEntity writes as quoted-printable.
    const WORD encoding = options.content_encoding <= 2 ? options.content_encoding : 1;
    std::vector<const Run*> images;
    for (const Paragraph& p : document.paragraphs) {
        for (const Run& r : p.runs) {
            // Pictures with no bytes get no part; the HTML callback below skips them the same way,
            // so the k-th cid always names images[k].
            if (r.kind == Run::Kind::Image && !r.data.empty()) {
                images.push_back(&r);
            }
        }
    }
    const std::string plain = WritePlainText(document);
    // One seed, derived from the plain text, feeds both the boundaries and the Content-IDs; with
    // seed 1234 the first image is "zodo-image-1.1234@richtext".
    const std::size_t seed = std::hash<std::string>{}(plain) % 1000000;
    auto content_id = [&](std::size_t index) {
        return "zodo-image-" + std::to_string(index + 1) + "." + std::to_string(seed) + "@richtext";
    };
    std::size_t image_number = 0;
    // The index argument is ignored: image_number counts only pictures with data, matching the
    // images list, while an empty picture gets an empty src.
    const std::string html = WriteHtml(document, [&](const Run& r, std::size_t) {
        if (r.data.empty()) {
            return std::string();
        }
        return "cid:" + content_id(image_number++);
    });

    std::vector<Entity> alternatives;
    // Format 0 leaves out the plain part and format 2 leaves out the HTML part; other values keep
    // both, plain first, since multipart/alternative puts the preferred form last.
    if (options.format != 0) {
        alternatives.push_back(TextEntity("plain", plain, encoding));
    }
    if (options.format != 2) {
        Entity html_entity = TextEntity("html", html, encoding);
        // With pictures, the HTML becomes the first part of a multipart/related whose image parts
        // are matched by Content-ID.
        if (!images.empty()) {
            std::vector<Entity> related{html_entity};
            for (std::size_t i = 0; i < images.size(); ++i) {
                Entity image;
                const std::string name =
                    "image" + std::to_string(i + 1) + "." + Extension(images[i]->image_type);
                image.headers = std::string("Content-Type: ") + MimeType(images[i]->image_type) +
                                "; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n" +
                                "Content-ID: <" + content_id(i) + ">\r\n" +
                                "Content-Disposition: inline; filename=\"" + name + "\"\r\n";
                image.body =
                    codec::Base64EncodeLines(images[i]->data.data(), images[i]->data.size());
                related.push_back(std::move(image));
            }
            html_entity = Multipart("related", std::move(related), seed, "; type=\"text/html\"");
        }
        alternatives.push_back(std::move(html_entity));
    }
    // A single alternative is sent bare instead of inside a one-part multipart/alternative.
    Entity top = alternatives.size() == 1 ? std::move(alternatives[0])
                                          : Multipart("alternative", std::move(alternatives), seed);
    // Attachments wrap the message body as the first part of multipart/mixed, each attachment
    // following as base64.
    if (!attachments.empty()) {
        std::vector<Entity> mixed{std::move(top)};
        for (const Attachment& a : attachments) {
            Entity e;
            const std::string name = QuoteName(a.name);
            e.headers = "Content-Type: application/octet-stream; name=" + name +
                        "\r\nContent-Transfer-Encoding: base64\r\n" +
                        "Content-Disposition: attachment; filename=" + name + "\r\n";
            e.body = codec::Base64EncodeLines(a.data.data(), a.data.size());
            mixed.push_back(std::move(e));
        }
        top = Multipart("mixed", std::move(mixed), seed);
    }
    // The top entity's headers become the message headers, followed by the blank line and its
    // body.
    return "MIME-Version: 1.0\r\n" + top.headers + "\r\n" + top.body;
}

}  // namespace notes::richtext
