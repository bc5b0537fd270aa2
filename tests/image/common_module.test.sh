#!/usr/bin/env bash
# The common module's rules (POSIX and the Windows variants), in the runtime
# that will carry it.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
LARVIX_ROOT="$ROOT" plain_runtime --test "$LIB/common_cases.js"
