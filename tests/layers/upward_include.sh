#!/usr/bin/env bash
# The layer check must refuse an include that runs back up: a copy of the tree with one planted upward
# include per kind of wall, each of which must fail the check with its file named, while the clean copy passes.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$root/src" "$root/cmake" "$work/tree/"
}

fresh
if ! "$root/scripts/check-layers" "$work/tree" >/dev/null; then
  echo "the clean tree fails the layer check"
  status=1
fi

# file that gets the planted include | the include
cases=(
  'src/audio/capture.cpp|commands/app_state.h'
  'src/capture/session.cpp|commands/dispatcher.h'
  'src/settings/store.cpp|capture/service.h'
  'src/diagnostics.cpp|lib.h'
  'src/framework/app.cpp|capture/service.h'
  'src/core/tasks.cpp|platform/disk.h'
  'src/capture/service.cpp|framework/gtk/gtk_backend.h'
)
for entry in "${cases[@]}"; do
  file=${entry%%|*}
  include=${entry#*|}
  fresh
  printf '#include "%s"\n' "$include" >>"$work/tree/$file"
  if out=$("$root/scripts/check-layers" "$work/tree"); then
    echo "not refused: $file including $include"
    status=1
  elif [[ $out != *"$file"* ]]; then
    echo "refused without naming $file: $out"
    status=1
  fi
done
exit $status
