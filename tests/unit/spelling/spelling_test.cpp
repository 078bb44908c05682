// The languages spelling is checked in: the environment read as gettext reads it, and each
// language mapped to an installed dictionary.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "spelling/spelling.h"

namespace zelk {
namespace {

using Names = std::vector<std::string>;

TEST(Spelling, TheUsersLanguagesAsGettextReadsThem) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    Names languages;
  };
  // The first non-empty one of LC_ALL, LC_MESSAGES and LANG gives the locale, and the parts of
  // LANGUAGE go in front of it: "nl:de:en" with en_US.UTF-8 yields four names. A C or POSIX locale
  // switches LANGUAGE off. Codesets are left on the names, since spelling_dictionaries disregards
  // them later.
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"LANG alone", {{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
      {"LC_MESSAGES before LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr_FR.UTF-8"}},
      {"LC_ALL before both",
       {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "it_IT.UTF-8"}},
       {"it_IT.UTF-8"}},
      {"an empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "pt_BR.UTF-8"}}, {"pt_BR.UTF-8"}},
      {"LANGUAGE leads, in its order",
       {{"LANGUAGE", "nl:de:en"}, {"LANG", "en_US.UTF-8"}},
       {"nl", "de", "en", "en_US.UTF-8"}},
      {"empty parts of LANGUAGE are skipped",
       {{"LANGUAGE", ":nl::de:"}, {"LANG", "en_US.UTF-8"}},
       {"nl", "de", "en_US.UTF-8"}},
      {"LANGUAGE without a locale", {{"LANGUAGE", "sv"}}, {"sv"}},
      {"LANGUAGE is ignored under the C locale", {{"LANGUAGE", "de"}, {"LANG", "C"}}, {"C"}},
      {"and under C.UTF-8", {{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"C.UTF-8"}},
      {"and under POSIX", {{"LANGUAGE", "de"}, {"LC_MESSAGES", "POSIX"}}, {"POSIX"}},
      {"an empty LANGUAGE", {{"LANGUAGE", ""}, {"LANG", "es_ES.UTF-8"}}, {"es_ES.UTF-8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup reads the case's map, so the result does not depend on the environment the test
    // runs in. It keeps unset (nullopt) apart from set but empty, which leaves treating both alike
    // to user_languages.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.environment.find(std::string(name));
      return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(user_languages(lookup), c.languages);
  }
}

TEST(Spelling, EachLanguageTakesAnInstalledDictionary) {
  struct Case {
    const char* name;
    Names languages;
    Names installed;
    Names dictionaries;
  };
  // es_MX stands before es_AR so that the choice of es_AR proves an ordering by name, not by
  // position in this list.
  const Names usual = {"en_US", "de_DE_frami", "de_AT", "fr", "pt_BR", "pt_PT", "es_MX", "es_AR"};
  // A language with a territory never borrows another territory's dictionary, so en_GB finds
  // nothing beside en_US. A bare language prefers its main territory: pt takes pt_PT although
  // pt_BR sorts first. In the long case de_AT matches itself, en_GB adds nothing, en brings en_US,
  // en_US.UTF-8 repeats it and is dropped, and de brings de_DE_frami.
  const Case cases[] = {
      {"the locale's own dictionary", {"en_US.UTF-8"}, usual, {"en_US"}},
      {"codeset and modifier do not count", {"pt_BR.ISO-8859-1@euro"}, usual, {"pt_BR"}},
      {"a dash for the underscore, and any case", {"PT-br"}, usual, {"pt_BR"}},
      {"a variant of the language and territory", {"de_DE.UTF-8"}, usual, {"de_DE_frami"}},
      {"else the language's own", {"fr_CA.UTF-8"}, usual, {"fr"}},
      {"a territory without a dictionary gets none of another territory", {"en_GB.UTF-8"}, usual, {}},
      {"a language alone takes its main territory", {"pt"}, usual, {"pt_PT"}},
      {"else the first of that language by name", {"es"}, usual, {"es_AR"}},
      {"a language alone, a variant of its own", {"de"}, {"de_DE_frami"}, {"de_DE_frami"}},
      {"in the order of the languages, each once",
       {"de_AT", "en_GB", "en", "en_US.UTF-8", "de"},
       usual,
       {"de_AT", "en_US", "de_DE_frami"}},
      {"the C locale has none", {"C.UTF-8", "POSIX", "C"}, usual, {}},
      {"nothing installed", {"en_US.UTF-8"}, {}, {}},
      {"a name that is no language", {"", "_US", "12", "e n"}, {"en"}, {}},
      {"a prefix of a longer language is not it", {"e"}, {"en_US", "en"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spelling_dictionaries(c.languages, c.installed), c.dictionaries);
  }
}

}  // namespace
}  // namespace zelk
