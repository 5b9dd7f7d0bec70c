# shellcheck shell=bash
# The route table's plan for one group (table.py): routes_plan GROUP puts
# its lines in the array "plan" and starts the servers its rows need
# (after tb_ca).
routes_plan() {
  python3 "$TVPN_SRC/tests/integration/routes/table.py" "$1" "$TB_SVC_V4" "$TB_DIR/server.crt" "$TB_DIR/server.key" \
    >"$TB_DIR/plan"
  mapfile -t plan <"$TB_DIR/plan"
  local line f
  for line in "${plan[@]}"; do
    IFS=$'\t' read -ra f <<<"$line"
    case ${f[0]} in
      v2ray) tb_v2ray "${f[1]}" ;;
      peer) "${f[@]:1}" ;;
    esac
  done
}
