// The sites a window shows, by origin: which origins are the window's own, and how an origin is
// named to the user. The window's own origins are the http(s) origins whose addresses load in the
// window (classify_url answers Allow); only they are asked about permissions, read the clipboard
// and print. about:, data: and blob: documents, although they load in the window, have no origin
// of their own that could be asked about, and count as other sites.
//
// The settings the user chose for the sites (the permission answers and the zoom level) live in
// a file of the profile folder, site/settings.h; the permission decisions in site/permissions.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// The ASCII serialization of the origin of an http(s) URL ("scheme://host[:port]", default port
// left out), or nothing for a URL of any other scheme and for text that is not a URL.
[[nodiscard]] std::optional<std::string> origin_of(std::string_view url);

// True for an http(s) origin in its serialized form, as origin_of gives it.
[[nodiscard]] bool is_origin(std::string_view text);

// True for an origin in its serialized form (as origin_of gives it) whose documents load in the
// window. Any other text (a URL with a path, "null", an address of another site) is false.
[[nodiscard]] bool is_in_window_origin(std::string_view origin);

// The origin of the document at `url` is one of the window's own.
[[nodiscard]] bool is_in_window_document(std::string_view url);

// The origin as the user is shown it: host and port for http(s) ("localhost:47110",
// "app.zelk.example"), empty for anything else (an opaque origin, "null").
[[nodiscard]] std::string display_name(std::string_view origin);

// The title of a JavaScript dialog, given the origin or the address of the document that opened
// it (empty: one of the window's own). A document of the window's own is the program itself
// (`product_name`); a document of another site is named by its origin, so that it cannot speak
// with the window's voice.
[[nodiscard]] std::string dialog_title(std::string_view opener, std::string_view product_name);

}  // namespace zelk
