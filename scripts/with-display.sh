#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (1280x1024, 24 bits), and
# ends the server after it; exits with the command's status.
#
#   scripts/with-display.sh COMMAND [ARGUMENTS...]
#
# The server picks a free display number itself (-displayfd) and says which
# once it accepts clients, so test runs side by side never race for the same
# number, as "xvfb-run -a" can: one run's programs then find the other's
# server, which goes away under them.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$ready"' EXIT
# The number comes with a line end once the server is up.
for _ in $(seq 600); do
  [ "$(wc -l <"$ready")" -ge 1 ] && break
  kill -0 "$server" 2>/dev/null || { echo "$0: the X server did not start" >&2; exit 1; }
  sleep 0.05
done
display=$(head -n 1 "$ready")
[ -n "$display" ] || { echo "$0: the X server did not say its display" >&2; exit 1; }
status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
