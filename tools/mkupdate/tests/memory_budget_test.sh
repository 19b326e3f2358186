#!/usr/bin/env bash
# mkupdate build and verify keep to --memory for the whole run: a 128 MiB file with a few changed
# bytes, built and checked with budgets well below its size, succeeds, and the peak resident set
# stays far below what holding the file whole would take (the old and the rebuilt form, 256 MiB).
# inspect and verify of an update whose package entry claims 4 GiB allocate none of it.
#   usage: memory_budget_test.sh MKUPDATE
set -uo pipefail
mkupdate=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

. "$(dirname "$0")/expectations.sh"

# Runs a command; prints its peak resident set in MiB on stdout, its output on stderr.
peak_mib() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
status = subprocess.run(sys.argv[1:], stdout=sys.stderr).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
sys.exit(status)
PY
}

mkdir -p "$work/old" "$work/new" "$work/out"
head -c $((128 << 20)) /dev/urandom >"$work/old/big.bin"
cp "$work/old/big.bin" "$work/new/big.bin"
for at in 1000 50000000 120000000; do printf 'CHANGED' | dd of="$work/new/big.bin" bs=1 seek=$at conv=notrunc status=none; done
printf 'product_key = "P"\nrequired_patch_level = 1\nnew_patch_level = 2\n' >"$work/u.toml"
python3 "$(dirname "$0")/fake_stub.py" "$work/stub.exe"

# command | budget | most MiB it may peak at (the budget, the process itself and a wide margin)
cases=(
  "build|100M|200"
  "verify|16M|96"
)
for case in "${cases[@]}"; do
  IFS='|' read -r command budget most <<<"$case"
  if [ "$command" = build ]; then
    run=(build -q --old "$work/old" --new "$work/new" --config "$work/u.toml" --stub "$work/stub.exe" -o "$work/out/u.exe")
  else
    run=(verify "$work/out/u.exe" --old "$work/old" --new "$work/new")
  fi
  peak=$(peak_mib "$mkupdate" "${run[@]}" --memory "$budget" 2>"$work/log")
  status=$?
  [ "$status" = 0 ] || fail "$command --memory $budget -> status $status: $(cat "$work/log")"
  [ "$peak" -le "$most" ] || fail "$command --memory $budget peaked at $peak MiB, more than $most MiB"
  echo "$command --memory $budget: peak $peak MiB"
done
patch=$("$mkupdate" inspect "$work/out/u.exe" | grep -c 'patch .*"big.bin"')
[ "$patch" = 1 ] || fail "big.bin is not shipped as a patch, which the check would rebuild"

# The first entry's container says it decodes to 4 GiB - 1 bytes: refused for what its bytes decode
# to, within an address space of 1 GiB.
mkdir "$work/small-old" "$work/small-new"
echo one >"$work/small-old/a.txt"
echo two >"$work/small-new/a.txt"
"$mkupdate" build -q --old "$work/small-old" --new "$work/small-new" --config "$work/u.toml" --stub "$work/stub.exe" \
  -o "$work/out/claims.exe" 2>/dev/null || fail "the small update was not built"
python3 - "$work/out/claims.exe" <<'PY' || fail "the entry's claimed size could not be set"
import struct, sys
exe = bytearray(open(sys.argv[1], "rb").read())
directory = struct.unpack_from("<I", exe, len(exe) - 4)[0]
entry = directory + struct.unpack_from("<H", exe, directory + 2)[0]
name_length = struct.unpack_from("<H", exe, entry + 2)[0] & 0x7FFF
container = entry + 24 + name_length
assert struct.unpack_from("<I", exe, container)[0] == 0x1A43574D, "the first entry is stored, not a container"
struct.pack_into("<I", exe, container + 4, 0xFFFFFFFF)
open(sys.argv[1], "wb").write(exe)
PY
for command in inspect verify; do
  run=("$mkupdate" "$command" "$work/out/claims.exe")
  [ "$command" = verify ] && run+=(--old "$work/small-old" --new "$work/small-new")
  expect 1 "decode to" bash -c 'ulimit -v $((1 << 20)); exec "$@"' limited "${run[@]}"
done
exit $((failures > 0))
