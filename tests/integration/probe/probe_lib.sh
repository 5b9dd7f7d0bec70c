# shellcheck shell=bash
# What the tests of the "probe" mode share: one run of `service probe` in
# the client namespace, its exit status and lines checked. Sourced once the
# testbed (with its CA) is up; a failure says why and sets fail=1.

# probe_run NAME WANT ROUTE_FILE CHECK_URL TRACE_URL PATTERNS...: true when
# the probe (at most 60 s) exited with WANT and printed a line matching each
# extended pattern. What it printed is in probe_out.
probe_run() {
  local name=$1 want=$2 file=$3 check=$4 trace=$5 status=0 p
  shift 5
  probe_out=$(tb_client env TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt" TEMBRINVPN_CHECK_URL="$check" \
    TEMBRINVPN_TRACE_URL="$trace" timeout 60 "$TVPN_BIN/service" probe "$file" 2>&1) || status=$?
  if [[ $status != "$want" ]]; then
    echo "FAIL $name: exit $status, want $want"; echo "$probe_out"; fail=1; return 1
  fi
  for p in "$@"; do
    grep -qE -- "$p" <<<"$probe_out" || { echo "FAIL $name: no line matching $p"; echo "$probe_out"; fail=1; return 1; }
  done
}
