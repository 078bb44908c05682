// The offline page's text: the template that the build packs, filled with the address it goes to
// once the server answers, and the script that presses its Retry.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

inline constexpr std::string_view APP_URL_PLACEHOLDER = "\"__ZELK_APP_URL__\"";

// The template with every placeholder token replaced by the literal.
[[nodiscard]] std::string fill_offline_page(std::string_view page_template, std::string_view url_literal);

// Left as it is, the page connects at once; filled with "offline", it starts in its offline
// state and waits for Retry or its automatic retry.
inline constexpr std::string_view START_PLACEHOLDER = "\"__ZELK_START__\"";

// The offline page that goes to `address` once the server answers: at the first start the
// application's, after a lost connection the address that failed. Unless it has to `wait`, it
// is filled exactly as at the first start.
[[nodiscard]] std::string offline_page_for(std::string_view page_template, std::string_view address, bool wait);

// Presses the offline page's Retry, in the offline page only: a disabled Retry (a check of the
// page's own is running) ignores it, as it ignores the user.
inline constexpr std::string_view OFFLINE_RETRY_SCRIPT =
    "location.href === \"about:blank\" && document.getElementById(\"retry\") && "
    "document.getElementById(\"retry\").click()";

}  // namespace zelk
