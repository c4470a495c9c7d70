#!/usr/bin/env bash
# The guide's sehost runs under wine's Command Prompt (guide_runs_wine.py).
#   guide_runs_wine.sh PREFIX GUIDE EXAMPLES SEHOST.EXE
set -euo pipefail
prefix=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/../boundary/wine_prefix.sh"
wine_prefix_ready "$prefix" || exit 1
exec python3 "$(dirname "${BASH_SOURCE[0]}")/guide_runs_wine.py" "$wine" "$@"
