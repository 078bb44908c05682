// Internal to the URL parser: the host parser (domains through IDNA, IPv4 in all its number
// forms, IPv6, opaque hosts) writing the host's serialisation straight into a caller's string:
// the URL's own buffer for the full parse, an in-place string for the scheme and host reading.
// Both readings share this one host parser.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "url/url.h"

namespace zelk::url::detail {

// Parses `input` as a host, `is_opaque` for a URL that is not special, and appends its
// serialisation to `out`. On failure `out` is left as it was and nullopt is returned. `input`
// must hold no tab or newline, and any byte of 0x80 or above must be part of valid UTF-8.
template <class String>
[[nodiscard]] std::optional<HostType> parse_host(std::string_view input, bool is_opaque, String& out);

extern template std::optional<HostType> parse_host(std::string_view, bool, std::string&);
extern template std::optional<HostType> parse_host(std::string_view, bool, HostText&);

// Unicode ToASCII with the flags the URL Standard's domain parser uses; nullopt on an error
// that those flags do not ignore. `domain` must be valid UTF-8. The result goes into `out` and
// its length is returned; a result longer than `out` is not written, but its length is still
// returned, so that the caller can call again with room for it.
[[nodiscard]] std::optional<std::size_t> domain_to_ascii(std::string_view domain, std::span<char> out);

}  // namespace zelk::url::detail
