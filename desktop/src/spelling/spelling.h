// The languages to check spelling in: the user's, read from the environment as gettext reads
// them, each mapped to one of the dictionaries installed. Pure rules: the environment and the
// list of dictionaries are handed in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The user's languages, best first, each as given (for instance "de_AT.UTF-8@euro"). The locale
// is the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; LANGUAGE, a list
// separated by colons, comes before it, except that gettext ignores LANGUAGE when the locale is
// "C" or "POSIX" (with or without a codeset).
[[nodiscard]] std::vector<std::string> user_languages(const EnvironmentLookup& lookup);

// The dictionaries to check with, from `installed` (their names as enchant gives them: "en_US",
// "de", "de_DE_frami"), in the order of `languages` and each once. A language ("pt_BR.UTF-8",
// "pt-BR"; codeset and modifier do not count, "-" reads as "_") takes the dictionary of its
// language and territory ("pt_BR", else a variant of it such as "pt_BR_extra"), else that of
// its language alone ("pt"); a language named without a territory ("pt") takes, after its own,
// the one of its main territory ("pt_PT"), else the first installed of that language in name
// order. "C", "POSIX" and what matches nothing give none.
[[nodiscard]] std::vector<std::string> spelling_dictionaries(const std::vector<std::string>& languages,
                                                             const std::vector<std::string>& installed);

}  // namespace zelk
