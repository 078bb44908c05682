// International domain names on Windows go through the system's icu.dll (Windows 10 1903 and
// later). Where it is missing (older Windows, Wine) a non-ASCII domain does not parse, while
// ASCII domains never need it.
#include <windows.h>

#include <gtest/gtest.h>

#include "url/url.h"

namespace zelk {
namespace {

bool system_has_icu() {
  HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (icu == nullptr) {
    return false;
  }
  FreeLibrary(icu);
  return true;
}

TEST(Win32Icu, AsciiDomainsNeverNeedIt) {
  auto parsed = url::parse("HTTPS://App.Zelk.Example./app/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->hostname(), "app.zelk.example.");
}

TEST(Win32Icu, NonAsciiDomainsUseTheSystemsIcuOrFail) {
  auto parsed = url::parse(
      "https://b\xc3\xbc"
      "cher.example/");
  if (system_has_icu()) {
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->hostname(), "xn--bcher-kva.example");
  } else {
    EXPECT_FALSE(parsed) << "without icu.dll no international domain can be converted";
  }
  // Repeated use gives the same answer: the parser opens its handle once and keeps it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(url::parse("https://\xe4\xbe\x8b.example/").has_value(), system_has_icu());
  }
}

}  // namespace
}  // namespace zelk
