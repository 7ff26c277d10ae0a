#pragma once
// Ping and latency: once a second the host pings every player over the game
// connection and shares the whole table of latencies with everybody, so that
// every machine's player list can show each player's latency.  Players of
// versions 2179 and older are never pinged.
//
// Indexes follow the game layer's player list (vesk_networking.h).  A client
// takes pings only from the host's own player (id 0): nobody else can
// rewrite its table.
//
// Main thread only.

#include <cstdint>

#include "vesk_networking/vesk_networking.h" // MAXIMUM_NET_GAME_PLAYERS

enum
{
    PING_INTERVAL_MS = 1001, // the host pings when at least this long has passed
    PING_SILENCE_MS = 3999, // a player silent longer than this shows no latency
    MINIMUM_PING_VERSION = 2180, // the oldest player version that is pinged
    // A player answers a ping as it reads it, after everything the host sent
    // before: the ping's age then is how far behind the host's game the
    // player's stream is.  One whose answers show it more than this far
    // behind for PLAYER_BEHIND_SPAN_MS running is dropped (a player back
    // from a pause reads its backlog at once, and is not).
    PLAYER_BEHIND_LIMIT_MS = 10000,
    PLAYER_BEHIND_SPAN_MS = 2000,
    LATENCY_UNKNOWN = 65535, // unknown or silent
    // The player list's answer for "none yet": the largest value its signed
    // 16-bit latency holds (65535 would read as -1 ms).
    PLAYER_LIST_LATENCY_UNKNOWN = 32767,
};

struct ping_data
{
    uint32_t last_ping_time; // host: machine milliseconds of the last round
    uint32_t last_pong_time[MAXIMUM_NET_GAME_PLAYERS]; // host: of each player's last accepted answer
    uint16_t latency[MAXIMUM_NET_GAME_PLAYERS]; // milliseconds; 0 the host; LATENCY_UNKNOWN
    // The host's, by player id (the list's indexes shift as players leave):
    uint32_t answered_ping_time[MAXIMUM_PLAYER_ID + 1]; // the time of the newest ping it answered
    bool answered[MAXIMUM_PLAYER_ID + 1];               // that time is known
    // Its answers have shown it past PLAYER_BEHIND_LIMIT_MS since
    // `behind_since`, and (too_far_behind) still did PLAYER_BEHIND_SPAN_MS on.
    bool behind[MAXIMUM_PLAYER_ID + 1], too_far_behind[MAXIMUM_PLAYER_ID + 1];
    uint32_t behind_since[MAXIMUM_PLAYER_ID + 1];
};

// The record (read-only; tests).
const ping_data *get_ping_data(void);
// A new or torn-down session: no latency known, no round sent.
void clear_ping_data(void);
// A player joined under `player_id`: nothing is known of its answers.
void forget_ping_answers(int32_t player_id);

// The host's per-frame call, after idle_game_server: a round of pings when
// PING_INTERVAL_MS have passed.  Anywhere but on the host it is refused
// (assertion) and does nothing.
void idle_ping(void);

// A ping packet (type 9) in host order.  On a client, a ping from player 0 is
// answered at once with a pong to the host carrying the same time, and its
// latencies are taken when it holds one for every listed player.  On the
// host, a pong measures its sender's round trip: the first answer after
// silence sets the latency, later ones smooth it as (3 x old + new) / 4.
// An answer to a ping no later than the newest answered is no answer.
void handle_ping_packet(void *packet);
// The host, each pass while a game runs and in its end barrier: drops the
// first player whose answers have shown it more than PLAYER_BEHIND_LIMIT_MS
// behind for PLAYER_BEHIND_SPAN_MS (its last answer too), named to the
// others (network_player_leaves).
void drop_players_far_behind(void);

// What networking's table offers the screen and the dialogs (named apart
// from the table's own front functions, which fall back when nothing is
// registered):
// A session is up and the host's player (id 0) is of a version that pings.
bool vesk_ping_supported(void);
// The latency of the listed player with that network id; LATENCY_UNKNOWN
// without a session or when the player is not listed.
uint16_t vesk_ping_player_latency(int32_t player_id);
uint16_t vesk_ping_local_player_latency(void);
// The same for the player list's signed point: PLAYER_LIST_LATENCY_UNKNOWN
// for none, and no value above it.
int16_t vesk_ping_player_list_latency(int32_t player_id);
