#!/bin/sh
# Writes OUTPUT as a header whose text changes whenever a file under the given folders, or the given files, changes in
# size or date. It is rewritten only then, so that what includes it is remade only then.
set -eu
output=$1
shift
line="// $(find "$@" -printf '%p %s %T@\n' 2>/dev/null | LC_ALL=C sort | sha256sum | cut -d' ' -f1)"
[ -f "$output" ] && [ "$(cat "$output")" = "$line" ] && exit 0
printf '%s\n' "$line" >"$output.new"
mv "$output.new" "$output"
