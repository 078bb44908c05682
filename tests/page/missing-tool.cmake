# Stands in for the offline page tests when configure found no node or no chromium.
message(FATAL_ERROR "page.offline: ${MISSING} not found when the build was configured; "
                    "install them (scripts/install-deps) and configure again")
