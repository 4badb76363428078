#!/usr/bin/env bash
# The code base's layout rules that the compiler cannot see, checked on the source tree.
#   check-layout.sh includes ROOT            no include arrow back up between the layers
#   check-layout.sh type-ids ROOT META       no module type id outside Core/ (its folders and the registry):
#                                            the framework, rack, state, editor and page read types
#                                            through their traits and the module descriptions (META)
set -euo pipefail
mode="$1"
root="$2"
cd "$root"

failed=0
report() {
    echo "$1" >&2
    failed=1
}

# Lines of the files under a folder (prunes given as further folders) that include one of the patterns.
includes_of() {
    local folder="$1" pattern="$2"
    shift 2
    local prune=()
    for skip in "$@"; do prune+=(-path "$skip" -prune -o); done
    find "$folder" "${prune[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 \
        | xargs -0 grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($pattern)" || true
}

case "$mode" in
    includes)
        check() {
            local what="$1" found
            shift
            found="$(includes_of "$@")"
            [ -z "$found" ] || report "$what:"$'\n'"$found"
        }
        check "a module reaches above the framework and the shared blocks" Core 'state/|rack/|editor/|products/'
        check "the shared blocks know a module or a layer above" Shared 'Core/|state/|rack/|editor/|products/'
        check "the framework knows a module or a layer above" source/framework 'Core/|Shared/|state/|rack/|editor/|products/'
        check "the graph model is not a leaf" source/rack/graph 'Core/|state/|rack/[^g]|rack/g[^r]|editor/|products/'
        check "the formats know a module or the running rack" source/state 'Core/|rack/[^g]|rack/g[^r]|editor/|products/'
        check "the rack knows a module or the plug-in" source/rack 'Core/|rack/processor/|editor/|products/' \
            source/rack/processor
        ;;
    type-ids)
        meta="$3"
        ids="$(grep -oE '"typeId": *"[a-z0-9]+"' "$meta" | sed -E 's/.*"([a-z0-9]+)"$/\1/' | sort -u | paste -sd '|')"
        [ -n "$ids" ] || { echo "no type ids in $meta" >&2; exit 1; }
        found="$(grep -rnE "[\"'\`]($ids)[\"'\`]" source Shared project/rack \
            --include='*.h' --include='*.cpp' --include='*.js' --include='*.mjs' --include='*.html' --include='*.css' || true)"
        [ -z "$found" ] || report "type ids outside the module folders:"$'\n'"$found"
        ;;
    *)
        echo "check-layout.sh: unknown mode $mode" >&2
        exit 2
        ;;
esac
exit "$failed"
