#!/usr/bin/env bash
# A longer run of the bad input campaign than CI's, with a seed and a count of variants per
# stage of your choice: every part of every stage in parallel, then the figures.
#   usage: campaign.sh SEED VARIANTS_PER_STAGE      (after ./scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seed=${1:?usage: campaign.sh SEED VARIANTS_PER_STAGE}
variants=${2:?usage: campaign.sh SEED VARIANTS_PER_STAGE}
program="$build/win/tests/campaign/campaign_tests.exe"
[ -x "$program" ] || { echo "campaign: build first (./scripts/build.sh)" >&2; exit 2; }

. "$root/scripts/wine-session.sh" "$build/win"
figures="$build/win/campaign_figures"
logs="$build/win/campaign_logs"
rm -rf "$figures" "$logs"
mkdir -p "$logs"
export UPDATER_CAMPAIGN_SEED=$seed UPDATER_CAMPAIGN_VARIANTS=$variants UPDATER_CAMPAIGN_FIGURES=$figures
# The product's locale for the Windows programs only: this shell ignores a LOCPATH it exports
# itself, and would warn where the locale is not generated.
in_product_locale() { env LOCPATH="$build/win/locale" LC_ALL=ja_JP.UTF-8 "$@"; }
parts=$(in_product_locale wine "$program" --gtest_list_tests --gtest_filter='Stages/*' | tr -d '\r' | awk '/^  /{print $1}')
pids=()
for part in $parts; do
  name=${part##*/}
  in_product_locale wine "$program" --gtest_filter="Stages/*.*/$name" >"$logs/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
"$root/scripts/campaign_figures.sh" "$figures"
[ $status -eq 0 ] || echo "campaign: failures; the variants are named in $logs" >&2
exit $status
