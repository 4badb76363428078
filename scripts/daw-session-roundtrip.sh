#!/usr/bin/env bash
# Sets one parameter of a built product in Debian's Ardour 7 (headless, Dummy backend), saves the
# session, reopens it and prints what the parameter reads before the save and after the reopen.
# Needs the ardour package (apt-get install ardour); CI does not run it. Everything Ardour keeps
# (configuration, plug-in cache, the session) stays in a temporary folder.
#   scripts/daw-session-roundtrip.sh Chorwell KEY 0.452 [plain|rolling|automation]
# plain: set while stopped; rolling: set while the transport rolls; automation: an automation lane
# holding the value played back.
set -euo pipefail
cd "$(dirname "$0")/.."

product="${1:-Chorwell}"
label="${2:-KEY}"
value="${3:-0.452}"
mode="${4:-plain}"
bundle="$(awk -F'\t' -v name="$product" '$2 == name { print $4 }' build/bundles.tsv)"
if [[ -z "$bundle" ]]; then
    echo "no built product named $product (see build/bundles.tsv)" >&2
    exit 1
fi
command -v ardour7-lua > /dev/null || { echo "ardour7-lua not found: apt-get install ardour" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7"
# Without this the Dummy backend is hidden and no session starts.
cat > "$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
EOF
cp -r "$bundle" "$HOME/.vst3/"
copied="$HOME/.vst3/$(basename "$bundle")"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$copied"
# Ardour takes a cache file older than the module (its time has whole seconds) for stale.
touch -d '+2 seconds' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i

cat > "$work/common.lua" <<'EOF'
function find_parameter (plug, label)
  for j = 0, plug:parameter_count () - 1 do
    if plug:parameter_label (j) == label then return j end
  end
  return -1
end
EOF
cat > "$work/create.lua" <<EOF
dofile ("$work/common.lua")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session ("$work/session", "roundtrip", 48000), "no session")
local track = Session:new_audio_track (1, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local proc = ARDOUR.LuaAPI.new_plugin (Session, "$product", ARDOUR.PluginType.VST3, "")
assert (not proc:isnil (), "Ardour does not list $product")
track:add_processor_by_index (proc, 0, nil, true)
local insert = proc:to_insert ()
local index = find_parameter (insert:plugin (0), "$label")
assert (index >= 0, "no parameter $label")
if "$mode" == "automation" then
  local control = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, index), false)
  control:alist ():add (Temporal.timepos_t (0), $value, false, true)
  control:alist ():add (Temporal.timepos_t (48000 * 10), $value, false, true)
  control:set_automation_state (ARDOUR.AutoState.Play)
elseif "$mode" == "rolling" then
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  sleep (1)
  ARDOUR.LuaAPI.set_processor_param (proc, index, $value)
else
  ARDOUR.LuaAPI.set_processor_param (proc, index, $value)
end
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep (2)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1)
print ("before save: $label (index " .. index .. ") = " .. ARDOUR.LuaAPI.get_processor_param (proc, index, true))
Session:save_state ("", false, false, false, false, false)
close_session ()
EOF
cat > "$work/reopen.lua" <<EOF
dofile ("$work/common.lua")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$work/session", "roundtrip"), "the session did not load")
local proc = nil
for route in Session:get_routes ():iter () do
  if route:name () == "T" then proc = route:nth_plugin (0) end
end
local index = find_parameter (proc:to_insert ():plugin (0), "$label")
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep (2)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1)
print ("after reopen: $label = " .. ARDOUR.LuaAPI.get_processor_param (proc, index, true))
close_session ()
EOF
quiet='call-slot|call slot|Reasonable Synth|Butler drops'
timeout 120 ardour7-lua "$work/create.lua" 2>&1 | grep -Ev "$quiet" || true
timeout 120 ardour7-lua "$work/reopen.lua" 2>&1 | grep -Ev "$quiet" || true
