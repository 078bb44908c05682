// The executable's resources and header as Windows reads them: the icon group 32512 of six PNG
// images, the manifest, the version information, the GUI subsystem and the 2 MiB stack reserve.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"

namespace zelk {
namespace {

// Opens zelk-desktop.exe from the test binary's own directory and checks what the file contains
// without starting it. The fixture maps it as data before a test body runs, and the icon, manifest
// and header tests read through that mapping, the first two by way of a lookup that returns views
// into it. The version test goes by path instead and copies the version block into a buffer. Views
// and pointers own nothing, so the mapping or the buffer must outlive them.
std::filesystem::path program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / L"zelk-desktop.exe";
}

// Takes type before name, the reverse of FindResourceW. A resource that is not found or not loaded
// gives an empty view, so callers check the size before they read.
std::string_view resource(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, type);
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  if (loaded == nullptr) {
    return {};
  }
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
}

#pragma pack(push, 2)
// Two-byte packing keeps the entry at 14 bytes, its size in the resource; natural alignment would
// pad it to 16 and put the second entry at the wrong offset.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both flags map the file without running its code and mark the handle in its low two bits;
    // the resource functions accept such a handle.
    module_.reset(
        LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(module_) << win32::last_error_text("LoadLibraryExW");
  }
  win32::UniqueModule module_;
};

TEST_F(ResourcesTest, IconGroup32512HoldsSixPngImagesFrom16To256) {
  const auto group = resource(module_.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  WORD header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[1], 1);  // icons
  ASSERT_EQ(header[2], 6);
  // The header is three WORDs, 6 bytes, so six entries of 14 bytes make 90 in total.
  ASSERT_EQ(group.size(), 6 + 6 * sizeof(GroupIconEntry));
  const std::vector<int> sizes = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // A BYTE cannot hold 256, so the format stores 0 for it.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
    EXPECT_EQ(entry.bit_count, 32);
    const auto image = resource(module_.get(), RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    // Byte 25 is the last one read: 8 of signature, 8 of chunk length and type, 8 of width and
    // height, then bit depth at 24 and colour type at 25.
    ASSERT_GE(image.size(), 26u);
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(static_cast<unsigned char>(image[25]), 6u) << "colour type RGBA";
  }
}

TEST_F(ResourcesTest, ManifestDeclaresOnlyTheCommonControlsDependency) {
  const std::string manifest(resource(module_.get(), RT_MANIFEST, MAKEINTRESOURCEW(1)));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(type="win32")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(processorArchitecture="*")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(language="*")"), std::string::npos);
  // A plain substring search, so the word fails the test even inside a comment of the manifest.
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "supportedOS"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(manifest.find(absent), std::string::npos);
  }
}

TEST_F(ResourcesTest, VersionInformationIsLanguageNeutralUnicode) {
  const std::wstring path = program().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);

  struct Case {
    const wchar_t* name;
    const wchar_t* value;
  };
  for (const Case c : {Case{L"CompanyName", L"ZELK Developers"}, Case{L"FileDescription", L"ZELK"},
                       Case{L"FileVersion", L"0.1.0"}, Case{L"LegalCopyright", L"Copyright (c) 2026 ZELK Developers"},
                       Case{L"ProductName", L"ZELK"}, Case{L"ProductVersion", L"0.1.0"}}) {
    SCOPED_TRACE(win32::narrow(c.name));
    wchar_t* text = nullptr;
    // The string table's key is the pair from above as eight hex digits, language 0000 then code
    // page 04b0.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + c.name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), c.value);
  }
}

TEST_F(ResourcesTest, HeaderSaysGuiSubsystemWithATwoMebibyteStackReserve) {
  // A data-file mapping keeps the headers where the file has them.
  const auto* base = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<ULONG_PTR>(module_.get()) & ~ULONG_PTR{3});
  // The mask above clears the handle's two mark bits, so 0x10000003 becomes 0x10000000, the
  // address where the DOS header starts.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt->OptionalHeader.SizeOfStackReserve, 2u * 1024 * 1024);
}

}  // namespace
}  // namespace zelk
