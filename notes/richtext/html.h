// Rich text <-> HTML, and rich text -> plain text.
//
// What it is for. The rich-text -> MIME converter writes a Document as an
// HTML part and a plain-text part; the local-signature tools keep
// signatures written as HTML and store them as rich text. Only a small
// HTML subset is read: p, div, br, b/strong, i/em, u, s/strike/del,
// a href, img src (width, height), font (face, size 1..7, color), span and
// any element's style (color, font-size in pt or px, font-family,
// font-weight bold, font-style italic, text-decoration underline and
// line-through). Other elements are dropped, their text kept; script,
// style, head and title are dropped with their text.
//
// Formatting written: each text run is a span whose style holds the
// non-default font-family, font-size and color, around b, i, u and s as
// set; a link is an a element; a picture an img element whose src the
// caller chooses (the converter names cid: parts). HTML -> rich text ->
// HTML gives the same text and formatting.
//
// Limits against hostile input: one linear pass; at most 64 open elements
// are tracked (deeper ones are dropped, their text kept); an img whose
// source the resolver does not give is dropped.
//
// Ownership: results are values.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/richtext/document.h"

namespace notes::richtext {

// `image_source(run, index)` gives the src of the index-th picture (from 0).
using ImageSourceFn = std::function<std::string(const Run& image, std::size_t index)>;

// The body's HTML: a complete document "<html><body>...</body></html>".
std::string WriteHtml(const Document& document, const ImageSourceFn& image_source);

// Plain text: paragraphs and breaks end with CR LF; a link whose text is
// not its URL is followed by " <URL>".
std::string WritePlainText(const Document& document);

// Gives the bytes of the picture at `src` (a cid:, a data: or any other
// URL the caller knows); false to drop the img.
using ImageResolverFn = std::function<bool(const std::string& src, std::vector<BYTE>* data)>;

// HTML (UTF-8) -> Document. data: URLs in base64 are resolved here.
Document ReadHtml(std::string_view html, const ImageResolverFn& resolve = {});

}  // namespace notes::richtext
