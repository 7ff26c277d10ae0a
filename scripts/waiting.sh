# Sourced by the release checks (sh): how they wait.  A check waits for what
# it needs to see (a log line, a window, a file), never for a stretch of the
# clock; a bound on such a wait only guards against a hang.  A busy machine
# stops a process for a while now and then: a check stopped past a bound
# must still see what happened meanwhile, so each wait looks at its
# condition once more after its bound has passed.
#
# `pace_ms MS` and `pace_s SECONDS` are a figure of the reference machine on
# this one (tests/support/machine_pace.py), measured once and exported as
# VESK_TEST_SLOWNESS, so that every step of the check, and every script it
# starts, scales by the same figure.  `now_ms` is the clock in milliseconds.
# `wait_until MS COMMAND [ARGUMENT...]` runs COMMAND every tenth of a second
# until it succeeds or MS milliseconds (a scaled figure) have passed, then
# runs it once more: its status is that of the last run.

if [ -z "${VESK_TEST_SLOWNESS:-}" ]; then
    VESK_TEST_SLOWNESS=$(python3 "$(dirname "$0")/../tests/support/machine_pace.py")
fi
export VESK_TEST_SLOWNESS

pace_ms() { awk -v n="$1" -v s="$VESK_TEST_SLOWNESS" 'BEGIN { printf "%d\n", n * s + 0.5 }'; }
pace_s() { awk -v n="$1" -v s="$VESK_TEST_SLOWNESS" 'BEGIN { printf "%d\n", n * s + 0.999 }'; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

wait_until() { # milliseconds, command...
    wait_until_by=$(($(now_ms) + $1))
    shift
    while [ "$(now_ms)" -lt "$wait_until_by" ]; do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    "$@"
}
