// Domain to ASCII through the system's ICU (UTS #46), the same library the system's web engine
// converts host names with, so that both agree on every international name.
#include <unicode/uidna.h>

#include <memory>

#include "url/host.h"

namespace zelk::url::detail {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// CheckHyphens and VerifyDnsLength are off in the URL Standard's domain parser: their errors
// do not fail a host.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  // UseSTD3ASCIIRules off (no UIDNA_USE_STD3_RULES), nontransitional, CheckBidi, CheckJoiners.
  IdnaPtr idna(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status) || !idna) {
    return std::nullopt;
  }
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  const auto length = static_cast<int32_t>(domain.size());
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    // The length goes with the pointer, so no terminator is needed.
    // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
    int32_t written = uidna_nameToASCII_UTF8(idna.get(), domain.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace zelk::url::detail
