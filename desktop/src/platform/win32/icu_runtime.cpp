// ICU's IDNA functions on Windows, from the icu.dll that Windows 10 1903 and later ship in
// System32, loaded when first needed. The URL parser calls ICU's C API as it does on Linux; these
// definitions stand behind those declarations. Without icu.dll (older Windows, Wine) every call
// fails with U_MISSING_RESOURCE_ERROR, so a non-ASCII domain does not parse.
//
// Each open UIDNA holds its own reference to the DLL, taken in uidna_openUTS46 and given back
// in uidna_close, so the DLL stays loaded exactly as long as an object of it is alive.
#include <windows.h>

#include <unicode/uidna.h>

namespace {

HMODULE load_icu() {
  // System32 only: a DLL of that name next to the program must never be picked up.
  return LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <class Function>
Function* find(HMODULE module, const char* name) {
  return module != nullptr ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                           : nullptr;
}

using OpenFn = UIDNA*(uint32_t, UErrorCode*);
using CloseFn = void(UIDNA*);
using NameToAsciiFn = int32_t(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

}  // namespace

U_CAPI UIDNA* U_EXPORT2 uidna_openUTS46(uint32_t options, UErrorCode* pErrorCode) {
  if (pErrorCode == nullptr || U_FAILURE(*pErrorCode)) {
    return nullptr;
  }
  HMODULE module = load_icu();
  auto* open = find<OpenFn>(module, "uidna_openUTS46");
  if (open == nullptr || find<CloseFn>(module, "uidna_close") == nullptr) {
    if (module != nullptr) {
      FreeLibrary(module);
    }
    *pErrorCode = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  UIDNA* idna = open(options, pErrorCode);
  if (idna == nullptr || U_FAILURE(*pErrorCode)) {
    FreeLibrary(module);  // nothing of the DLL is kept
    return nullptr;
  }
  return idna;  // keeps the reference taken above until uidna_close
}

U_CAPI void U_EXPORT2 uidna_close(UIDNA* idna) {
  if (idna == nullptr) {
    return;
  }
  // Loaded: the object being closed holds a reference.
  HMODULE module = GetModuleHandleW(L"icu.dll");
  if (auto* close = find<CloseFn>(module, "uidna_close"); close != nullptr) {
    close(idna);
    FreeLibrary(module);
  }
}

U_CAPI int32_t U_EXPORT2 uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest,
                                                int32_t capacity, UIDNAInfo* pInfo, UErrorCode* pErrorCode) {
  if (pErrorCode == nullptr || U_FAILURE(*pErrorCode)) {
    return 0;
  }
  auto* convert =
      idna != nullptr ? find<NameToAsciiFn>(GetModuleHandleW(L"icu.dll"), "uidna_nameToASCII_UTF8") : nullptr;
  if (convert == nullptr) {
    *pErrorCode = idna == nullptr ? U_ILLEGAL_ARGUMENT_ERROR : U_MISSING_RESOURCE_ERROR;
    return 0;
  }
  return convert(idna, name, length, dest, capacity, pInfo, pErrorCode);
}
