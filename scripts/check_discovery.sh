#!/bin/sh
# Local-network discovery between two machines, checked with vesk_netprobe
# from PROGRAM-DIRECTORY inside two network namespaces this script makes and
# removes: a veth pair with the documentation addresses 192.0.2.1/24 and
# 192.0.2.2/24 and a default route on it in each (without the route a send
# to 255.255.255.255 fails with "network unreachable").  No packet leaves the
# namespaces.  Checks: a host advertised in one namespace is listed in the
# other within a second; it is deleted about two seconds after it stops; two
# hosts on different ports are listed separately; queries are at least 500 ms
# apart; a 511-byte query is not answered.  The namespaces are removed on
# every exit path.
#
# Needs root (network namespaces).  Without root it says so and exits 0,
# or 1 when CI=1.
set -eu
what="the discovery check"
prefix=disc
programs=vesk_netprobe
. "$(dirname "$0")/namespace_pair.sh"
# Bounds that only guard against a hang: ten times the quiet time and more,
# scaled by this machine's pace (scripts/waiting.sh).
. "$(dirname "$0")/waiting.sh"
probe="$bin/vesk_netprobe"

# Starts a host in the background; its output goes to $work/<name>.  It
# listens until the check stops it (on its way out at the latest).
start_host() { # port, name
    # Started without a shell function around it, so that $! is the probe.
    ip netns exec "$host_ns" "$probe" listen "$1" --advertise "$2" >"$work/$2" 2>&1 &
    pids="$pids $!"
    last_host=$!
    wait_until "$(pace_ms 5000)" grep -qs '^listening' "$work/$2" || fail "the host $2 did not start: $(cat "$work/$2")"
}

# 1. Listed within a second, 2. two hosts on different ports separately.
start_host 3453 Alpha
alpha=$last_host
start_host 3454 Beta
# (A second of the reference machine, scaled by this machine's pace: the
# search's own clock, which a busy machine slows.)
listed_within=$(pace_s 1)
in_search "$probe" find --port 3453 --port 3454 --seconds "$listed_within" >"$work/find" 2>&1 ||
    fail "find failed: $(cat "$work/find")"
grep -q '^added 192.0.2.1:3453 Alpha$' "$work/find" || fail "Alpha was not listed within $listed_within s: $(cat "$work/find")"
grep -q '^added 192.0.2.1:3454 Beta$' "$work/find" || fail "Beta was not listed apart from Alpha: $(cat "$work/find")"

# 3. Deleted about two seconds after it stops: 2000 ms after its last
# answer, which came at most one query period (500 ms) before it stopped:
# Alpha is stopped once the watcher has heard it again after listing it, so
# that the deletion is timed from a later answer than the first.  The watcher
# runs until it is stopped below (its limit only guards against a hang).
ip netns exec "$search_ns" "$probe" find --answers --seconds "$(pace_s 600)" >"$work/watch" 2>&1 &
watcher=$!
pids="$pids $watcher"
heard_again() { [ "$(grep -cs '^answered 192.0.2.1:3453 Alpha$' "$work/watch")" -ge 2 ]; }
wait_until "$(pace_ms 5000)" heard_again || fail "the watcher did not hear Alpha twice: $(cat "$work/watch")"
grep -q '^added 192.0.2.1:3453 Alpha$' "$work/watch" || fail "the watcher never listed Alpha: $(cat "$work/watch")"
# 1500 to 2500 ms, read by the loop below up to the reference machine's
# 500 ms late, scaled by this machine's pace.  The stop and the deletion are
# each known to lie between two readings of the clock, which lie far apart
# only when the check itself was held up: it fails only when the deletion
# came too soon or too late whichever moments within them they were.
latest=$((2500 + $(pace_ms 500)))
stopping=$(now_ms)
kill "$alpha"
stopped=$(now_ms)
unseen=$stopped
seen=""
while [ -z "$seen" ]; do
    look=$(now_ms)
    if grep -q '^deleted 192.0.2.1:3453 Alpha$' "$work/watch"; then seen=$(now_ms); break; fi
    # (The bound is judged by the clock read before the look, so the look
    # that fails the check came after the bound had passed.)
    [ $((look - stopped)) -lt $((latest + $(pace_ms 1500))) ] ||
        fail "Alpha was not deleted within $((look - stopped)) ms of stopping: $(cat "$work/watch")"
    unseen=$look
    sleep 0.05
done
soonest=$((unseen - stopped))
after=$((seen - stopping))
if [ "$after" -lt 1450 ] || [ "$soonest" -gt "$latest" ]; then
    fail "Alpha was deleted $soonest to $after ms after it stopped (1500 to $latest expected)"
fi
if grep -q '^deleted 192.0.2.1:3454' "$work/watch"; then fail "Beta was deleted while it still answers"; fi
deleted="after $after ms"
if [ $((after - soonest)) -gt "$(pace_ms 500)" ]; then deleted="$soonest to $after ms after it stopped (the check was held up)"; fi
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true

# 4. Queries are at least 500 ms apart, counted on a plain listening socket
# at a port no host uses, each at the time the system received it (its own
# stamp): when the counter reads it later, as it may on a busy machine, the
# gap before looks longer and the one after shorter than the searcher made
# them; 5. a query of 511 bytes gets no answer, 512 do.  The counter says
# when it listens and counts until the searcher has ended (the file
# "$work/counted" is made), so a slow start on either side loses no query.
ip netns exec "$host_ns" python3 - 3455 "$work/counted" "$(pace_ms 600000)" >"$work/count" 2>&1 <<'EOF' &
import os, socket, struct, sys, time
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's number where Python names none
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("", int(sys.argv[1])))
s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
s.settimeout(0.1)
print("listening", flush=True)
times = []
end = time.monotonic() + int(sys.argv[3]) / 1000  # a hang guard only
while not os.path.exists(sys.argv[2]) and time.monotonic() < end:
    try:
        data, extra, _, _ = s.recvmsg(2048, socket.CMSG_SPACE(16))
    except socket.timeout:
        continue
    stamps = [struct.unpack("qq", payload[:16]) for level, kind, payload in extra
              if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS]
    if data == b"\xFA\xFB\xFC\xFD" * 128:
        times.append(stamps[0][0] + stamps[0][1] / 1e9 if stamps else time.time())
gaps = [round((b - a) * 1000) for a, b in zip(times, times[1:])]
print("queries %d gaps %s" % (len(times), gaps))
EOF
counter=$!
pids="$pids $counter"
wait_until "$(pace_ms 10000)" grep -qs '^listening' "$work/count" || fail "the query counter did not start: $(cat "$work/count")"
in_search "$probe" find --port 3455 --seconds "$(pace_s 2)" >/dev/null 2>&1 || fail "find at port 3455 failed"
: >"$work/counted"
wait "$counter" || true
queries=$(sed -n 's/^queries \([0-9]*\).*/\1/p' "$work/count")
[ -n "$queries" ] && [ "$queries" -ge 3 ] || fail "too few queries were heard: $(cat "$work/count")"
python3 - "$work/count" <<'EOF' || fail "queries came closer than 500 ms: $(cat "$work/count")"
import ast, sys
gaps = ast.literal_eval(open(sys.argv[1]).read().split("gaps ", 1)[1])
# The searcher waits more than 500 ms of its clock; the system's stamps may
# see a few milliseconds less.
sys.exit(0 if all(gap >= 495 for gap in gaps) else 1)
EOF

# Each size from a socket of its own: the whole query's answer is waited for
# (the bound only guards against a hang), then the short one's socket is
# read; an answer to it would have been sent first.
in_search python3 - "$(pace_ms 10000)" "$(pace_ms 500)" >"$work/short" 2>&1 <<'EOF' ||
import socket, sys
def ask(size):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("", 0))
    s.sendto((b"\xFA\xFB\xFC\xFD" * 128)[:size], ("255.255.255.255", 3454))
    return s
def answered(s, milliseconds):
    s.settimeout(milliseconds / 1000)
    try:
        data, sender = s.recvfrom(2048)
    except socket.timeout:
        return False
    return len(data) == 56 and data[:4] == b"\xAF\xBF\xCF\xDF"
short_query = ask(511)
whole_query = ask(512)
whole = answered(whole_query, int(sys.argv[1]))
short = answered(short_query, int(sys.argv[2]))
print("511: %s 512: %s" % (short, whole))
sys.exit(0 if not short and whole else 1)
EOF
    fail "the query check failed: $(cat "$work/short")"

clean_up
trap - EXIT
for ns in "$host_ns" "$search_ns"; do
    if ip netns list | grep -q "^$ns\\b"; then fail "namespace $ns was left behind"; fi
done
echo "discovery: listed, deleted $deleted, two ports apart, queries spaced, 511 bytes unanswered"
