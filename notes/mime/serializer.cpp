// ParsedMessage -> mail text (see serializer.h).
#include "notes/mime/serializer.h"

#include <type_traits>

#include "notes/mime/header_syntax.h"

namespace notes::mime {

SplitHeaders SplitHeaderBytes(std::string_view h) {
    SplitHeaders out;
    std::size_t p = 0;
    auto next_line = [&](std::size_t from) {
        std::size_t lf = h.find('\n', from);
        return lf == std::string_view::npos ? h.size() : lf + 1;
    };
    while (p < h.size()) {
        std::size_t line_end = h.find('\n', p);
        std::string_view line =
            h.substr(p, (line_end == std::string_view::npos ? h.size() : line_end) - p);
        std::size_t name_end = 0;
        if (FieldNameLength(line, &name_end) == 0) {
            break;
        }
        std::size_t q = next_line(p);
        while (q < h.size() && (h[q] == ' ' || h[q] == '\t')) {
            q = next_line(q);
        }
        HeaderField f;
        f.raw.assign(h.substr(p, q - p));
        f.name.assign(h.substr(p, name_end));
        f.kind = FieldKind::Mime;
        out.fields.push_back(std::move(f));
        p = q;
    }
    out.rest.assign(h.substr(p));
    return out;
}

std::string MergeHeaderBlock(const std::vector<HeaderField>& original,
                             const std::vector<HeaderField>& current) {
    std::string out;
    std::vector<bool> used(current.size(), false);
    std::ptrdiff_t last_slot = -1;
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (original[i].kind == FieldKind::Mime) {
            last_slot = std::ptrdiff_t(i);
        }
    }
    auto flush_unused = [&] {
        for (std::size_t j = 0; j < current.size(); ++j) {
            if (!used[j]) {
                out += current[j].raw;
                used[j] = true;
            }
        }
    };
    for (std::size_t i = 0; i < original.size(); ++i) {
        const HeaderField& f = original[i];
        if (f.kind == FieldKind::Message) {
            out += f.raw;
        } else {
            for (std::size_t j = 0; j < current.size(); ++j) {
                if (!used[j] && EqualsIgnoreCase(current[j].name, f.name)) {
                    out += current[j].raw;
                    used[j] = true;
                    break;
                }
            }
        }
        if (std::ptrdiff_t(i) == last_slot) {
            flush_unused();
        }
    }
    flush_unused();
    return out;
}

namespace {

// Writes `m` into a new string; with `release`, each part's content is
// freed once written. The string is reserved whole first: its pages become
// resident only as they are written, so what the process holds grows by
// what is written and shrinks by what is released.
template <typename Message>
std::string Serialize(Message& m, bool release) {
    std::string out;
    std::size_t total = 0;
    for (const HeaderField& f : m.fields) {
        total += f.raw.size();
    }
    for (const Part& p : m.parts) {
        total += p.boundary.size() + p.headers.size() + p.content.size();
    }
    out.reserve(total);
    if (m.parts.empty()) {
        for (const HeaderField& f : m.fields) {
            out += f.raw;
        }
        return out;
    }
    const auto take = [&out, release](auto& part) {
        out += part.content;
        if constexpr (!std::is_const_v<std::remove_reference_t<decltype(part)>>) {
            if (release) {
                std::string().swap(part.content);
            }
        }
    };
    auto& first = m.parts.front();
    SplitHeaders top = SplitHeaderBytes(first.headers);
    out += MergeHeaderBlock(m.fields, top.fields);
    out += top.rest;
    take(first);
    for (std::size_t i = 1; i < m.parts.size(); ++i) {
        auto& p = m.parts[i];
        out += p.boundary;
        out += p.headers;
        take(p);
    }
    return out;
}

}  // namespace

std::string SerializeMessage(const ParsedMessage& m) {
    return Serialize(m, false);
}

std::string SerializeMessage(ParsedMessage&& m) {
    return Serialize(m, true);
}

}  // namespace notes::mime
