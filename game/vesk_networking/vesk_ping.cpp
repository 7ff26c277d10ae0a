// Ping and latency.  See vesk_ping.h.

#include "vesk_networking/vesk_ping.h"

#include <cstring>

#include "cseries/log.h"
#include "cseries/timers.h"
#include "networking/network_constants.h"
#include "vesk_networking/network_packets.h"
#include "vesk_networking/vesk_netsync.h"
#include "vesk_networking/vesk_packets.h"

// The initializer sets every latency slot to LATENCY_UNKNOWN and leaves the times and flags zero.
// The static_assert ties the four groups of four to sixteen players, so a different player count
// stops the build instead of leaving slots at 0, which would read as a measured 0 ms.
#define UNKNOWN_4 LATENCY_UNKNOWN, LATENCY_UNKNOWN, LATENCY_UNKNOWN, LATENCY_UNKNOWN
static struct vesk_ping_globals
{
    ping_data data;
} vesk_ping_globals = {{0, {}, {UNKNOWN_4, UNKNOWN_4, UNKNOWN_4, UNKNOWN_4}}};
#undef UNKNOWN_4
static_assert(MAXIMUM_NET_GAME_PLAYERS == 16);

// Signed distance from `earlier` to `later` on the wrapping millisecond clock.
static int32_t elapsed_ms(uint32_t later, uint32_t earlier) { return (int32_t)(later - earlier); }

const ping_data *get_ping_data(void) { return &vesk_ping_globals.data; }

void clear_ping_data(void)
{
    ping_data &data = vesk_ping_globals.data;
    // memset zeroes the round time, the answer times and every per-id flag. Latencies are then set
    // to LATENCY_UNKNOWN, because zero would show as a real 0 ms.
    memset(&data, 0, sizeof(data));
    for (uint16_t &latency : data.latency) latency = LATENCY_UNKNOWN;
}

void forget_ping_answers(int32_t player_id)
{
    ping_data &data = vesk_ping_globals.data;
    // Ids outside 0..MAXIMUM_PLAYER_ID index none of the per-id arrays and are ignored.
    if (player_id < 0 || player_id > MAXIMUM_PLAYER_ID) return;
    // Clearing `answered` lets the newcomer's first pong be accepted whatever its ping time.
    // Clearing the behind flags keeps an earlier holder of this id from getting the newcomer
    // dropped.
    data.answered[player_id] = data.behind[player_id] = data.too_far_behind[player_id] = false;
}

static bool session_is_up(void) { return is_vesk_networking() && get_vesk_net_globals()->game; }

void idle_ping(void)
{
    if (!VASSERT(local_player_is_network_originator(), "idle_ping on a machine that is not the host")) return;
    ping_data &data = vesk_ping_globals.data;
    const uint32_t now = machine_tick_count();
    // Wrap-aware spacing of rounds: with now = 5000 and last_ping_time = 4500, the elapsed time is
    // 500 < 1001, so no round is sent yet.
    if (elapsed_ms(now, data.last_ping_time) < PING_INTERVAL_MS) return;

    const int16_t count = get_net_player_count();
    for (int16_t index = 0; index < count; ++index)
    {
        const new_player_data *player = get_net_player(index);
        if (player->unique_identifier == NET_HOST_PLAYER_ID)
        {
            data.latency[index] = 0;
            data.last_pong_time[index] = 0;
            continue; // the host measures nothing of itself
        }
        // A player whose last accepted pong is older than PING_SILENCE_MS shows LATENCY_UNKNOWN,
        // and measure_pong then takes its next round trip raw instead of smoothing it.
        if (elapsed_ms(now, data.last_pong_time[index]) > PING_SILENCE_MS) data.latency[index] = LATENCY_UNKNOWN;
    }
    // This is a second pass, so the table carried by every ping already holds this round's
    // silences.
    for (int16_t index = 0; index < count; ++index)
    {
        const new_player_data *player = get_net_player(index);
        if (player->unique_identifier == NET_HOST_PLAYER_ID || player->version < MINIMUM_PING_VERSION) continue;
        uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
        // Each ping carries the whole table of `count` latencies. A player whose packet cannot be
        // built is skipped for this round only.
        if (!build_ping_packet(packet, sizeof(packet), (uint8_t)player->unique_identifier, data.latency, count))
            continue;
        ((vesk_ping_packet *)packet)->ping_time = now;
        net_send(get_vesk_net_globals()->game, packet, 0);
    }
    // This is updated even when no ping went out, so rounds stay PING_INTERVAL_MS apart.
    // measure_pong also uses it as the newest time a genuine pong may echo.
    data.last_ping_time = now;
}

static void answer_ping(void *packet)
{
    const net_message_header *header = (const net_message_header *)packet;
    if (header->from != NET_HOST_PLAYER_ID)
    {
        LOG_REPEATED("ping from player %d refused: only the host pings", header->from);
        return;
    }
    uint8_t pong[PING_FIXED_SIZE];
    if (build_pong_packet(pong, sizeof(pong), packet)) net_send(get_vesk_net_globals()->game, pong, 0);
    const int16_t count = get_net_player_count();
    // A ping listing fewer players than this list leaves the table as it was.
    extract_ping_packet_latencies(vesk_ping_globals.data.latency, count, packet);
}

static void measure_pong(const void *packet)
{
    ping_data &data = vesk_ping_globals.data;
    const int32_t player_id = ((const net_message_header *)packet)->from;
    const int16_t index = find_net_player_index(player_id);
    // The list index addresses latency and last_pong_time, while the id addresses the per-id
    // arrays. Both must be valid, and the host's own id never measures itself.
    if (player_id == NET_HOST_PLAYER_ID || index < 0 || player_id > MAXIMUM_PLAYER_ID) return;

    const uint32_t now = machine_tick_count();
    const uint32_t sent = ((const vesk_ping_packet *)packet)->ping_time;
    // A time from the future, from after the last round, or no later than
    // the newest ping answered is no answer to a ping of ours.  (The time of
    // the last answer is no bound: a player behind answers each ping long
    // after it was sent, and every answer counts.)
    if (elapsed_ms(now, sent) < 0 || elapsed_ms(sent, data.last_ping_time) > 0 ||
        (data.answered[player_id] && elapsed_ms(sent, data.answered_ping_time[player_id]) <= 0))
        return;
    // Recording the newest answered time makes a duplicated or reordered pong that carries the
    // same or an older time fail the check above.
    data.answered[player_id] = true;
    data.answered_ping_time[player_id] = sent;
    // Judged at its answers only: a host that was itself held up reads old
    // answers late, and its next round's answers clear them.
    if (elapsed_ms(now, sent) <= PLAYER_BEHIND_LIMIT_MS)
        data.behind[player_id] = data.too_far_behind[player_id] = false;
    else if (!data.behind[player_id])
        data.behind[player_id] = true, data.behind_since[player_id] = now;
    else if (elapsed_ms(now, data.behind_since[player_id]) >= PLAYER_BEHIND_SPAN_MS)
        data.too_far_behind[player_id] = true;
    // The result is never negative, since a future time was refused above. For example, now =
    // 10250 and sent = 10000 give 250 ms.
    uint32_t round_trip = (uint32_t)elapsed_ms(now, sent);
    // The clamp keeps the value within uint16_t, so a very long round trip reads as unknown
    // instead of wrapping.
    if (round_trip > LATENCY_UNKNOWN) round_trip = LATENCY_UNKNOWN;
    uint32_t latency = round_trip;
    // Smoothing works like this: old 200 and new 280 give (600 + 280) >> 2 = 220. Because old is
    // at most 65534, the result stays below LATENCY_UNKNOWN.
    if (data.latency[index] != LATENCY_UNKNOWN) latency = (3u * data.latency[index] + round_trip) >> 2;
    data.latency[index] = (uint16_t)latency;
    data.last_pong_time[index] = now;
}

void handle_ping_packet(void *packet)
{
    if (!packet || !session_is_up()) return;
    // The same packet type is a pong on the host and a ping on a client, and the local role
    // decides which.
    if (local_player_is_network_originator())
        measure_pong(packet);
    else
        answer_ping(packet);
}

void drop_players_far_behind(void)
{
    const vesk_networking_globals *net = get_vesk_net_globals();
    if (!session_is_up() || !local_player_is_network_originator() || net->state != _net_game_in_progress) return;
    ping_data &data = vesk_ping_globals.data;
    const uint32_t now = machine_tick_count();
    for (int16_t index = 0; index < get_net_player_count(); ++index)
    {
        const int32_t player_id = get_net_player(index)->unique_identifier;
        // The local player, and ids beyond the per-id arrays, are never dropped.
        if (player_id < 0 || player_id > MAXIMUM_PLAYER_ID || player_id == get_local_player_id() ||
            !data.too_far_behind[player_id])
            continue;
        // The flags are cleared before the drop, so a player still listed during its departure is
        // not dropped again on the next pass.
        data.behind[player_id] = data.too_far_behind[player_id] = false;
        LOG_REPEATED_OF_SUBJECT(player_id,
                                "player %d answered pings more than %d seconds after they were sent (its answer to a ping "
                                "of %d ms ago): dropped",
                                (int)player_id, PLAYER_BEHIND_LIMIT_MS / 1000,
                                (int)elapsed_ms(now, data.answered_ping_time[player_id]));
        network_player_leaves(player_id, _departure_fell_behind, NONE);
        // At most one player goes per call, because network_player_leaves changes the list being
        // walked. Other players flagged too_far_behind are dropped on later calls.
        return; // the list changes under the drop
    }
}

bool vesk_ping_supported(void)
{
    if (!session_is_up()) return false;
    const int16_t host = find_net_player_index(NET_HOST_PLAYER_ID);
    return host >= 0 && get_net_player(host)->version >= MINIMUM_PING_VERSION;
}

uint16_t vesk_ping_player_latency(int32_t player_id)
{
    if (!session_is_up()) return LATENCY_UNKNOWN;
    const int16_t index = find_net_player_index(player_id);
    // The lookup goes by list position, which is where measure_pong and
    // extract_ping_packet_latencies write.
    return index < 0 ? (uint16_t)LATENCY_UNKNOWN : vesk_ping_globals.data.latency[index];
}

uint16_t vesk_ping_local_player_latency(void) { return vesk_ping_player_latency(get_local_player_id()); }

int16_t vesk_ping_player_list_latency(int32_t player_id)
{
    const uint16_t latency = vesk_ping_player_latency(player_id);
    // For example, 65535 (unknown) becomes 32767 and 250 stays 250. Any value above 32767 would
    // turn negative in int16_t.
    return latency > PLAYER_LIST_LATENCY_UNKNOWN ? (int16_t)PLAYER_LIST_LATENCY_UNKNOWN : (int16_t)latency;
}
