/*
 * Turns locale settings into an ordered list of installed spelling dictionaries, in two separate
 * steps. user_languages asks the lookup for the locale variables and returns the entries as raw
 * text; spelling_dictionaries then parses each entry, matches it against the installed names and
 * collects the results. Entries that cannot be parsed or matched drop out only in the second step,
 * so the first may still hand on "C" or repeats. Nothing is kept between calls.
 */
#include "spelling/spelling.h"

#include <algorithm>

#include "text/text.h"

namespace zelk {
namespace {

bool is_c_locale(std::string_view locale) {
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  return name == "C" || name == "POSIX";
}

std::vector<std::string> split(std::string_view list, char separator) {
  std::vector<std::string> parts;
  // Empty pieces are dropped, so ":de::en" gives "de" and "en". Without a further separator, end
  // is list.size() and the next start lies one past it, which ends the loop.
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(separator, start), list.size());
    if (end > start) {
      parts.emplace_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

// "pt-br.UTF-8@x" as "pt_BR": the language in lowercase, the territory in capitals.
struct Language {
  std::string language;
  std::string territory;  // empty when none is named
};

std::optional<Language> read_language(std::string_view entry) {
  entry = entry.substr(0, entry.find_first_of(".@"));
  std::string name(entry);
  std::replace(name.begin(), name.end(), '-', '_');
  const std::size_t underscore = name.find('_');
  // Only the first underscore divides the name: "de-at-x" gives "de" and, once capitalized below,
  // "AT_X".
  Language read{name.substr(0, underscore), underscore == std::string::npos ? "" : name.substr(underscore + 1)};
  // The C locale test is case-sensitive, so it has to come before the lowercasing, which would let
  // "C" through as "c".
  if (read.language.empty() || !std::all_of(read.language.begin(), read.language.end(), text::is_ascii_alpha) ||
      is_c_locale(read.language)) {
    return std::nullopt;
  }
  for (char& c : read.language) {
    c = text::ascii_lower(c);
  }
  for (char& c : read.territory) {
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return read;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] == '-' ? '_' : text::ascii_lower(a[i]);
    const char y = b[i] == '-' ? '_' : text::ascii_lower(b[i]);
    if (x != y) {
      return false;
    }
  }
  return true;
}

// A dictionary named `prefix`, then "_" or "-", then more ("de_DE_frami" for "de_DE").
bool is_variant_of(std::string_view dictionary, std::string_view prefix) {
  return dictionary.size() > prefix.size() + 1 && same_name(dictionary.substr(0, prefix.size()), prefix) &&
         (dictionary[prefix.size()] == '_' || dictionary[prefix.size()] == '-');
}

// Returns the first match in the order of `installed`, so the caller must pass it sorted for a
// stable choice.
std::optional<std::string> dictionary_for(const Language& wanted, const std::vector<std::string>& installed) {
  const auto find = [&](auto matches) -> std::optional<std::string> {
    for (const auto& dictionary : installed) {
      if (matches(dictionary)) {
        return dictionary;
      }
    }
    return std::nullopt;
  };
  const auto exactly = [&](const std::string& name) {
    return find([&](const std::string& dictionary) { return same_name(dictionary, name); });
  };
  // The dictionary of a language and territory, or of a variant of them.
  const auto of_territory = [&](const std::string& territory) -> std::optional<std::string> {
    const std::string full = wanted.language + "_" + territory;
    if (auto found = exactly(full)) {
      return found;
    }
    return find([&](const std::string& dictionary) { return is_variant_of(dictionary, full); });
  };
  if (!wanted.territory.empty()) {
    if (auto found = of_territory(wanted.territory)) {
      return found;
    }
    // A named territory never falls back to another one: "de_AT" with only "de_DE" installed gets
    // nothing.
    return exactly(wanted.language);
  }
  if (auto found = exactly(wanted.language)) {
    return found;
  }
  // The main territory is taken to be the language code in capitals, "de" to "DE"; the arithmetic
  // relies on read_language having left only lowercase ASCII letters. For "en" this finds no
  // "en_EN", so the last step picks "en_GB" ahead of "en_US".
  std::string main_territory = wanted.language;
  for (char& c : main_territory) {
    c = static_cast<char>(c - 'a' + 'A');
  }
  if (auto found = of_territory(main_territory)) {
    return found;
  }
  return find([&](const std::string& dictionary) { return is_variant_of(dictionary, wanted.language); });
}

}  // namespace

std::vector<std::string> user_languages(const EnvironmentLookup& lookup) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = lookup(name); value && !value->empty()) {
      locale = std::move(value);
      break;
    }
  }
  std::vector<std::string> languages;
  // With no locale set at all, LANGUAGE still counts.
  if (!locale || !is_c_locale(*locale)) {
    if (auto list = lookup("LANGUAGE"); list && !list->empty()) {
      languages = split(*list, ':');
    }
  }
  if (locale) {
    languages.push_back(*locale);
  }
  return languages;
}

std::vector<std::string> spelling_dictionaries(const std::vector<std::string>& languages,
                                               const std::vector<std::string>& installed) {
  std::vector<std::string> sorted = installed;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> chosen;
  for (const auto& entry : languages) {
    const auto language = read_language(entry);
    if (!language) {
      continue;
    }
    // Different languages can end at the same dictionary, as "de_AT" and "de_CH" both do at "de";
    // the first occurrence keeps its place.
    if (auto dictionary = dictionary_for(*language, sorted);
        dictionary && std::find(chosen.begin(), chosen.end(), *dictionary) == chosen.end()) {
      chosen.push_back(std::move(*dictionary));
    }
  }
  return chosen;
}

}  // namespace zelk
