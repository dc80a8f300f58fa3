# Sourced by the scripts that run the program (they define fail). check_exit_threads LOG WHAT fails when the
# program's output LOG lacks its last line ("exit: N other threads alive: NAMES") or that line names a thread
# of ours: the work pools', the players' and the cloud client's (qv-...), the SDK's (psl_..., tnl_..., rsc_...)
# or one without a name of its own (it carries the program's), or when the program said it left one running.
# The libraries' own threads may remain.
check_exit_threads() {
    exit_line=$(grep -o "exit: [0-9]* other threads alive: .*" "$1" | tail -n 1)
    [ -n "$exit_line" ] || fail "$2: the program did not name its threads at the end of main"
    left=$(grep -o "exit: .* still busy, left running" "$1" | head -n 1)
    [ -z "$left" ] || fail "$2: $left"
    ours=$(printf '%s\n' "${exit_line#*alive: }" | tr ',' '\n' | sed 's/^ *//' |
        grep -E '^(qv-|psl_|tnl_|rsc_|tessera$)' | sort | uniq -c | tr -s ' \n' ' ')
    [ -z "$ours" ] || fail "$2: threads of ours still ran at the end of main:$ours"
    echo "$2: at the end of main, no thread of ours (${exit_line#*alive: })"
}
