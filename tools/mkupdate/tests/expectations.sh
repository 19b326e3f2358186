# Sourced by the command-line tests: a failure counted in $failures, and a command expected to
# end with a status and to print a part of its message.
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect() {  # exit-status message-part command...
  local want=$1 part=$2 output status
  shift 2
  output=$("$@" 2>&1)
  status=$?
  if [ "$status" != "$want" ] || ! grep -qF -- "$part" <<<"$output"; then
    fail "$* -> status $status, wanted $want and '$part'; output:"
    echo "$output" | sed 's/^/    /'
  fi
}
