// Domain to ASCII through the system's ICU (UTS #46), the same library the system's web engine
// converts host names with, so that both agree on every international name.
//
// The UTS #46 handle is opened once, on first use, and shared: ICU makes an opened instance
// safe to use from any number of threads at once, and opening one costs far more than a
// conversion. It is never closed, because a thread may still be converting a name while the
// process exits; the system takes it back with the process. Opening fails only where ICU or
// its data is missing (on Windows, without the system's icu.dll), and then stays failed: every
// international name fails to convert, as it would on each new attempt.
#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

#include "url/host.h"

namespace zelk::url::detail {
namespace {

// CheckHyphens and VerifyDnsLength are off in the URL Standard's domain parser: their errors
// do not fail a host.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* open_uts46() {
  UErrorCode status = U_ZERO_ERROR;
  // UseSTD3ASCIIRules off (no UIDNA_USE_STD3_RULES), nontransitional, CheckBidi, CheckJoiners.
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) {
    uidna_close(idna);
    return nullptr;
  }
  return idna;
}

const UIDNA* shared_uts46() {
  static const UIDNA* const idna = open_uts46();
  return idna;
}

}  // namespace

std::optional<std::size_t> domain_to_ascii(std::string_view domain, std::span<char> out) {
  const UIDNA* idna = shared_uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4) ||
      out.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::nullopt;
  }
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  // The length goes with the pointer, so no terminator is needed.
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
  const int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && written > 0 && static_cast<std::size_t>(written) > out.size()) {
    return static_cast<std::size_t>(written);
  }
  if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0 || written < 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(written);
}

}  // namespace zelk::url::detail
