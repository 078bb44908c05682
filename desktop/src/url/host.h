// Internal to the URL parser: the host parser (domains through IDNA, IPv4 in all its number
// forms, IPv6, opaque hosts) writing the host's serialisation straight into the URL's buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace zelk::url::detail {

// Parses `input` as a host, `is_opaque` for a URL that is not special, and appends its
// serialisation to `out`. On failure `out` is left as it was and nullopt is returned.
[[nodiscard]] std::optional<HostType> parse_host(std::string_view input, bool is_opaque, std::string& out);

// Unicode ToASCII with the flags the URL Standard's domain parser uses; nullopt on an error
// that those flags do not ignore. `domain` must be valid UTF-8.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace zelk::url::detail
