#!/bin/sh
# Keeps a precompiled header in step with the files that it was made from. An update of the system's packages gives a
# file the date it has in the package, which is older than the build, so nothing would remake the precompiled header,
# and clang refuses to use it once a header's size has changed. So the precompiled header also includes a stamp, which
# is rewritten when one of those files, or the compiler, has changed in size or date since. Other files under
# /usr/include may come and go without remaking anything.
#
#   system_headers.sh made LIST COMPILER COMMAND...
#       runs COMMAND, the compiler's command for a precompiled header (or for a source that uses one), and writes in
#       LIST the size and date of COMPILER and of each file that the precompiled header was made from
#   system_headers.sh check LIST STAMP
#       rewrites STAMP, unless it is there and every file in LIST is as LIST says; it is left as it is otherwise, so
#       that what includes it is remade only then
set -eu

# "path size date" of each path on the input; a path that is gone has no line.
state() {
    tr '\n' '\0' | xargs -0 -r stat -L -c '%n %s %.9Y' -- 2>/dev/null || true
}

case $1 in
made)
    list=$2 compiler=$3
    shift 3
    depfile='' output='' previous=''
    for argument; do
        case $previous in
        -MF) depfile=$argument ;;
        -o) output=$argument ;;
        esac
        previous=$argument
    done
    "$@"
    case $output in *.pch) ;; *) exit 0 ;; esac
    # The depfile names the output, a colon, then what it read, over lines that end in a backslash; a space in a path
    # is escaped.
    {
        printf '%s\n' "$compiler"
        sed -e '1s/^[^:]*://' -e 's/\\$//' -e 's/\\ /\x1f/g' "$depfile" |
            tr -s ' \t' '\n\n' | tr '\037' ' ' | sed '/^$/d'
    } | state >"$list.new"
    mv "$list.new" "$list"
    ;;
check)
    list=$2 stamp=$3
    now=$([ ! -f "$list" ] || sed 's/ [^ ]* [^ ]*$//' "$list" | state)
    [ -f "$list" ] && [ -f "$stamp" ] && [ "$now" = "$(cat "$list")" ] && exit 0
    line="// $(printf '%s\n' "$now" | sha256sum | cut -d' ' -f1)"
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$line" ] && exit 0
    printf '%s\n' "$line" >"$stamp.new"
    mv "$stamp.new" "$stamp"
    ;;
*)
    echo "usage: $0 made LIST COMPILER COMMAND... | check LIST STAMP" >&2
    exit 2
    ;;
esac
