#!/bin/sh
# A link that falls silent without a reset: a 4-player game between a host
# and three joiners in two network namespaces (scripts/namespace_pair.sh);
# at tick 570 a packet filter in the host's namespace drops everything the
# host sends and receives.  Every joiner must leave, saying it heard nothing
# from its host, and the host must drop the three silent players and finish
# the game alone, each within the silence limit plus 5 seconds (scaled by the
# machine's pace).  No packet leaves the namespaces.
#
# The silence limit is VESK_TEST_SILENCE_LIMIT_MS (4000 unless given; 30000
# is the game's own).  Needs root (network namespaces) and nft (nftables).
# Without root it says so and exits 0, or 1 when CI=1.
set -eu
what="the silent link"
prefix=nl
programs=vesk_sim
needs_tags=1
. "$(dirname "$0")/namespace_pair.sh"
. "$(dirname "$0")/waiting.sh"
sim="$bin/vesk_sim"
command -v nft >/dev/null 2>&1 || fail "'nft' (nftables) is missing: scripts/install_dependencies.sh installs it"

limit_ms=${VESK_TEST_SILENCE_LIMIT_MS:-4000}
export VESK_TEST_SILENCE_LIMIT_MS=$limit_ms
cut_tick=570
# The game goes on well past the cut plus the limit.
ticks=$((cut_tick + (limit_ms / 1000 + 15) * 30))
# Each game plays to its end; the wall limit only guards against a hang.
wall=$((ticks / 30 + $(pace_s 300)))

mkdir "$work/host"
in_host "$sim" --data "$data" --log "$work/host/log.txt" --net-host 3453 --players 4 --map demo --seed 5 \
    --ticks $ticks --random-orders 1 --wall-limit $wall >"$work/host/out" 2>"$work/host/err" &
host=$!
pids="$pids $host"
wait_until "$(pace_ms 10000)" grep -qs '^vesk_sim: hosting' "$work/host/err" ||
    fail "the host did not start: $(cat "$work/host/err")"
joiners=""
for i in 1 2 3; do
    mkdir "$work/join$i"
    in_search "$sim" --data "$data" --log "$work/join$i/log.txt" --net-join 192.0.2.1:3453 --ticks $ticks \
        --random-orders $((i + 1)) --wall-limit $wall >"$work/join$i/out" 2>"$work/join$i/err" &
    joiners="$joiners $!"
done
pids="$pids $joiners"

# The cut, made as soon as the game reaches its tick by a process of its own
# (a check held up meanwhile does not make it late), which notes the clock
# before and after it.  The game takes 19 s to the cut; the bound only
# guards against a hang.
(
    wait_until "$(pace_ms 300000)" grep -qs "^$cut_tick " "$work/host/out" || exit 1
    now_ms >"$work/cut_starting"
    in_host nft add table inet "$prefix"_cut
    in_host nft add chain inet "$prefix"_cut in '{ type filter hook input priority 0; policy accept; }'
    in_host nft add chain inet "$prefix"_cut out '{ type filter hook output priority 0; policy accept; }'
    in_host nft add rule inet "$prefix"_cut in ip saddr 192.0.2.2 drop
    in_host nft add rule inet "$prefix"_cut out ip daddr 192.0.2.2 drop
    now_ms >"$work/cut_made"
) &
cutter=$!
pids="$pids $cutter"
wait "$cutter" || fail "the game did not reach tick $cut_tick, or the cut failed: $(tail -n 5 "$work/host/err")"
cut_starting=$(cat "$work/cut_starting")
cut=$(cat "$work/cut_made")
# The limit, then the reference machine's 5 s to notice and end, scaled by
# this machine's pace.
bound=$((limit_ms + $(pace_ms 5000)))

# When each side said so, in milliseconds after the cut: between the last
# look that did not find COUNT lines like PATTERN in FILE and the one that
# did.  Fails only when a look more than $bound ms after the cut found them
# missing (a check held up sees them late, not missing).
said_after_cut() { # what, count, pattern, file
    while :; do
        look=$(now_ms)
        [ "$(grep -cs "$3" "$4")" -lt "$2" ] || break
        [ $((look - cut)) -le "$bound" ] || fail "$1 later than $bound ms after the cut: $(tail -n 3 "$4")"
        sleep 0.05
    done
    took=$(($(now_ms) - cut_starting))
}
i=0
for joiner in $joiners; do
    i=$((i + 1))
    said_after_cut "joiner $i said its host fell silent" 1 'Nothing heard from the host for [0-9]* seconds. The connection to the host was lost. (play)' \
        "$work/join$i/err"
    status=0
    wait "$joiner" || status=$?
    echo "$0: joiner $i left $took ms after the cut or sooner (status $status)"
done
said_after_cut "the host dropped the 3 silent players" 3 'Nothing heard from player' "$work/host/log.txt"
echo "$0: the host had dropped the 3 silent players $took ms after the cut (or sooner)"
wait "$host" || fail "the host failed: $(tail -n 5 "$work/host/err")"
final=$(grep '^final ' "$work/host/out" || true)
[ -n "$final" ] || fail "the host did not finish: $(tail -n 5 "$work/host/err")"
echo "$0: the host played on alone to '$final'"
