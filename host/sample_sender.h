// A real person of the directory to stand as the sender of a sample mail,
// for `zodo config check`: a member of a configuration's group (nested
// groups followed), a person whose name fits a "*..." pattern, or any
// person. Only persons with an Internet address qualify, since the mail
// must name its sender the way real mail does.
//
// Limits: groups are followed at most kMaxGroupDepth levels deep, each
// group once.
#pragma once

#include <optional>
#include <string>

namespace zodo::host {

struct SampleSender {
    std::string full_name;  // the first FullName entry (canonical), UTF-8
    std::string address;    // InternetAddress, UTF-8
};

inline constexpr int kMaxGroupDepth = 40;

// For a configuration's GroupName: the pattern's first fitting person
// ("*/O=Acme": a canonical name ending in "/O=Acme", letter case ignored),
// the person it names, or the first member (depth first) of the group it
// names. Nothing when none qualifies.
std::optional<SampleSender> SampleMemberOf(const std::string& group_utf8);

// The first person of the directory with an Internet address.
std::optional<SampleSender> AnySampleSender();

// The text of a new plain-text mail from `sender` to an external address,
// with an HTML alternative, so that both kinds of signature have a part.
std::string SampleMailFrom(const SampleSender& sender);

}  // namespace zodo::host
