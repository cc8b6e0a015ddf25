// The readable description of rich text: JSON <-> Document.
//
// What it is for. Administrators and tests write rich text (signatures)
// without a mail client, and `zodo db export` shows it back:
//
//   [{"paragraph": [
//       {"text": "Kind regards,", "bold": true, "font": "Arial", "size": 10,
//        "color": "#1a4d8f"},
//       {"break": true},
//       {"link": "https://acme.example", "text": "acme.example"}]},
//    {"paragraph": [{"image": "logo.png", "width": 120, "height": 40}]}]
//
// A run is one of: text (with optional bold, italic, underline, strike,
// font, size (points, default 10), color "#rrggbb", link), break, image
// ("image": a file path relative to `base_dir`, or "base64": the bytes;
// optional width, height, "imagetype" gif/jpeg/bmp/png), or raw ("raw":
// one whole record in base64, for records this description has no words
// for), section ("section": its title; the collapsible section a Notes
// client puts the quoted history of a reply in) or its end
// ("end_section": true). Runs that carry "link" stand in that link.
//
// Limits against hostile input: every field is checked, an error names the
// run ("paragraph 2, run 3: size must be 1..255"); image files are read
// only below `base_dir` and up to 16 MB each.
//
// Ownership: results are values; nothing is kept.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>

#include "notes/richtext/document.h"

namespace notes::richtext {

using Json = nlohmann::ordered_json;

// JSON -> Document. With an empty `base_dir`, "image" file paths are
// refused (only "base64" images).
bool ReadDescription(const Json& json, const std::filesystem::path& base_dir, Document* out,
                     std::string* error);

// Document -> JSON; defaults (size 10, default font, black, plain) are
// left out. Images are written with "base64".
Json WriteDescription(const Document& document);

}  // namespace notes::richtext
