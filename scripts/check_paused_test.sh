#!/bin/bash
# Runs a test command and, once the test has started its first service,
# stops the test's own process (SIGSTOP) for a while and continues it
# (SIGCONT), as a busy machine may do to any process; the test must pass all
# the same.  The services and probes it started keep running meanwhile: a
# test that leans on their lifetimes, on a deadline it meets without a last
# look at its condition, or on output it must read in time, fails here.
#
#   scripts/check_paused_test.sh [--seconds N] [--service TEXT] [--after S] COMMAND...
#
# --seconds: how long the test stays stopped (default 65).  --service: what
# the service's command line holds (default vesk_test_lobby); the test's
# process is the service's parent.  --after: seconds to let the test run on
# once the service is up, before the stop (default 0).  Says "paused test
# passed" or "paused test FAILED" and exits with the command's status, or 1
# when nothing was paused (no service started, or the test ended first).
set -u

seconds=65
service=vesk_test_lobby
after=0
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --service) service=$2; shift 2 ;;
        --after) after=$2; shift 2 ;;
        *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    sed -n '2,16s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi

# The first process under `root` whose command line holds the service's name.
find_service() {
    local pids=$1 children pid
    while [ -n "$pids" ]; do
        children=""
        for pid in $pids; do
            if [ "$pid" != "$root" ] && { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF -- "$service"; then
                echo "$pid"
                return 0
            fi
            children="$children $(cat /proc/"$pid"/task/*/children 2>/dev/null)"
        done
        pids=$children
    done
    return 1
}

# The command in a process group of its own, whose parent (this script) is
# in another: a group with no such parent is orphaned, and a stopped process
# there brings the kernel's SIGHUP to the whole group at the next exit in it.
set -m
"$@" &
root=$!
set +m
# Ended itself (a limit of the suite's), it ends the test too, never leaving
# it stopped.  (Killed outright, it leaves the test's group orphaned with a
# stopped process in it: the kernel then ends the group by SIGHUP.)
trap 'kill -CONT -- -$root 2>/dev/null; kill -TERM -- -$root 2>/dev/null; exit 1' TERM INT HUP
test_process=""
paused=""
while kill -0 "$root" 2>/dev/null; do
    if found=$(find_service "$root"); then
        test_process=$(awk '{print $4}' "/proc/$found/stat" 2>/dev/null)
        [ -n "$test_process" ] && break
    fi
    sleep 0.05
done
if [ -n "$test_process" ]; then
    sleep "$after"
    if kill -STOP "$test_process" 2>/dev/null; then
        paused=1
        echo "check_paused_test: stopped the test's process $test_process for $seconds s" >&2
        sleep "$seconds" &
        wait $!  # (a signal's trap runs at once)
        kill -CONT "$test_process"
        echo "check_paused_test: continued $test_process" >&2
    fi
fi
[ -n "$paused" ] || echo "check_paused_test: the test started no $service, or ended first: nothing was paused" >&2
wait "$root"
status=$?
if [ "$status" -eq 0 ] && [ -n "$paused" ]; then
    echo "paused test passed"
else
    echo "paused test FAILED (status $status)"
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
