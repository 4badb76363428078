#!/usr/bin/env bash
# The real editor of the built open-rack bundle, hosted through JUCE's VST3 hosting under Xvfb: the
# page's session answers one host request over the bridge, and no web-view child outlives the host.
# Skips (exit 77) when no display server can be started here.
set -u
host=$1
bundles=$2

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -n 40 "$f"; done; exit 1; }

command -v Xvfb >/dev/null || skip "Xvfb is not installed (scripts/setup.sh installs xvfb)"
command -v xprop >/dev/null || skip "xprop is not installed (scripts/setup.sh installs x11-utils)"
command -v node >/dev/null || skip "node is not installed (scripts/setup.sh installs nodejs)"
bundle=$(awk -F'\t' '$1 == "" { print $4 }' "$bundles")
[ -n "$bundle" ] && [ -d "$bundle" ] || { echo "FAIL: no open-rack bundle listed in $bundles"; exit 1; }

work=$(mktemp -d)
xvfb="" hostpid=""
cleanup() {
    [ -n "$hostpid" ] && kill -0 "$hostpid" 2>/dev/null && kill -9 "$hostpid"
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, well away from :0 (where programs without DISPLAY look, so other tests running
# beside this one would attach to it and die with it). Xvfb writes the number once it accepts clients;
# one that loses a race for a number exits, and the next number is tried.
for n in $(seq 91 160); do
    [ -e "/tmp/.X$n-lock" ] && continue
    : >"$work/display"
    Xvfb ":$n" -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    until [ -s "$work/display" ] || ! kill -0 "$xvfb" 2>/dev/null; do sleep 0.1; done
    [ -s "$work/display" ] && break
    wait "$xvfb" 2>/dev/null
    xvfb=""
done
[ -n "$xvfb" ] || skip "Xvfb could not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display" | tr -dc 0-9)"
xprop -root >/dev/null 2>&1 || skip "the display server did not answer"

# With no window manager these atoms do not exist, and JUCE's first property change on them fails.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_STATE WM_CHANGE_STATE _NET_WM_PING \
    _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_COMBO _NET_WM_STATE \
    _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS \
    _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_MOVE _NET_WM_ACTION_RESIZE _NET_WM_ACTION_MINIMIZE \
    _NET_WM_ACTION_SHADE _NET_WM_ACTION_STICK _NET_WM_ACTION_MAXIMIZE_HORZ _NET_WM_ACTION_MAXIMIZE_VERT \
    _NET_WM_ACTION_FULLSCREEN _NET_WM_ACTION_CHANGE_DESKTOP _NET_WM_ACTION_CLOSE _NET_WM_ACTION_ABOVE \
    _NET_WM_ACTION_BELOW _NET_WM_NAME _NET_WM_ICON _NET_ACTIVE_WINDOW _NET_SUPPORTED UTF8_STRING; do
    xprop -root -f "$atom" 32a -set "$atom" "$atom" || fail "cannot intern $atom"
done

# The plug-in's per-user folders stay inside the run.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VANTOR_EDITOR_ROOT_FILE="$work/root" VANTOR_USER_LIBRARY="$work/library.json" VANTOR_IR_LIBRARY="$work/IRs"

limit=200
"$host" editor "$bundle" --seconds "$limit" --quit-file "$work/quit" >"$work/host.log" 2>"$work/host-stderr.log" &
hostpid=$!
started=$SECONDS
# Each wait below is for an event, not for a time: a loaded machine only makes them later, and CTest's
# timeout is the bound. The host itself quits after --seconds, which ends any wait that would hang.
until [ -s "$work/root" ]; do
    kill -0 "$hostpid" 2>/dev/null || fail "the host ended before the editor published its session"
    sleep 0.1
done
root=$(head -n 1 "$work/root")

reply=$(node -e '
const root = process.argv[1];
const token = new URL(root).pathname.split("/")[1];
fetch(new URL("_bridge/call", root), { method: "POST", headers: { "Content-Type": "application/json", "X-Vantor-Token": token },
  body: JSON.stringify({ name: "vantorHost", args: [{ op: "state" }] }) })
  .then(async (r) => console.log(r.status + " " + (await r.text()).slice(0, 200)))
  .catch((e) => console.log("error " + e.message));' "$root")
case "$reply" in
    '200 {"ok":true,'*) echo "state answered through the bridge: ${reply:0:80}..." ;;
    *) fail "the bridge did not answer the state request: $reply" ;;
esac

# Every process the host started (the web view's child and whatever it forked), to check after it ends.
descendants() {
    local child
    for child in $(pgrep -P "$1"); do echo "$child"; descendants "$child"; done
}
# The web view forks its child when the window is shown, which may come after the session is published.
children=$(descendants "$hostpid")
until [ -n "$children" ]; do
    kill -0 "$hostpid" 2>/dev/null || fail "the editor started no web-view child under a display"
    sleep 0.1
    children=$(descendants "$hostpid")
done
echo "host $hostpid, children: $children"

touch "$work/quit"
wait "$hostpid"; status=$?
[ $((SECONDS - started)) -lt "$limit" ] || fail "the host ran out its time instead of closing on the quit file"
hostpid=""
[ "$status" -eq 0 ] || fail "the host ended with $status"

left=""
for child in $children; do
    # A child still running a minute after its host ended is one that outlives it.
    for _ in $(seq 1 600); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$child" 2>/dev/null; then left="$left $child"; kill -9 "$child"; fi
done
[ -z "$left" ] || fail "web-view child processes left running:$left"
echo "editor closed, no child left"
