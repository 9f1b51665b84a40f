#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vexmira. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh >/dev/null
exec build/bin/vexmira "$@"
