#!/usr/bin/env bash
# scripts/setup --check names a missing program with its package; the lint
# finds a program a script starts that the table lacks, through a testbed
# wrapper and inside $(...), and stays quiet on words that only look like
# programs (loop variables, heredoc bodies, quoted text, builtins).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL $1"; fail=1; }

mkdir -p "$work/scripts/packages" "$work/tests"
cp "$TVPN_SRC/scripts/setup" "$TVPN_SRC/scripts/lint-programs" "$work/scripts/"
: >"$work/scripts/packages/empty.list"

# --- the check -------------------------------------------------------------
printf '# program package\nsh dash # the shell\ntvpn-no-such-program tvpn-no-such-package # none\n' \
  >"$work/scripts/packages/programs.list"
if out=$("$work/scripts/setup" --check 2>&1); then bad "check passed with a program missing"; fi
[[ $out == "missing tvpn-no-such-program (package tvpn-no-such-package): run scripts/setup" ]] ||
  bad "check said: $out"
printf 'sh dash\n' >"$work/scripts/packages/programs.list"
out=$("$work/scripts/setup" --check 2>&1) || bad "check failed with nothing missing: $out"

# --- the lint --------------------------------------------------------------
# ip: outside the base system, and every machine that runs this suite has it.
cat >"$work/tests/t.sh" <<'T'
#!/usr/bin/env bash
c() { tb_client "$@"; }
for ip in a b; do echo "$ip"; done
local ip=1
cat <<DOC
ip link
DOC
echo "ip addr" 'ip route' # ip
kill 1
out=$(c ip link 2>&1 || true)
T
out=$(python3 "$work/scripts/lint-programs" "$work") && bad "lint passed without ip in the table"
[[ $out == "tests/t.sh:10: ip (package iproute2) is started here but scripts/packages/programs.list does not name it" ]] ||
  bad "lint said: $out"
printf 'sh dash\nip iproute2 # c\n' >"$work/scripts/packages/programs.list"
out=$(python3 "$work/scripts/lint-programs" "$work") || bad "lint found with ip in the table: $out"

[[ $fail -eq 0 ]] && echo "ok"
exit "$fail"
