// The ways a network session ends for one machine: the session's phases
// against what happens to a player or to the host.  Every word a player
// reads of a departure, whether it keeps a result, where it stops and how
// the simulator exits come from this one table (docs/network.md draws it).
#pragma once

#include <cstddef>
#include <cstdint>

enum session_phase
{
    _session_setup = 0,        // joined, the game not started
    _session_start,            // from the host's start to the end of the start barrier
    _session_play,             // the game runs, nobody has won yet
    _session_end_countdown,    // the game is decided; its last ticks still run
    _session_end_barrier,      // the last tick ran; the final states are compared
    _session_after_end,        // the endgame
    NUMBER_OF_SESSION_PHASES
};

enum session_leaving
{
    _leaving_quits = 0,        // through the quit dialog (a host: its session ends)
    _leaving_link_ends,        // its link ends cleanly, without the host's last word
    _leaving_link_resets,      // its link is reset
    _leaving_falls_silent,     // nothing is heard from it for the silence limit
    _leaving_falls_behind,     // its answers show it too far behind the game
    _leaving_killed,           // its process is killed or stopped
    NUMBER_OF_SESSION_LEAVINGS
};

enum session_leaver
{
    _leaver_a_player = 0,
    _leaver_the_host,
    NUMBER_OF_SESSION_LEAVERS
};

// What a machine keeps of the game.
enum session_result
{
    _result_none = 0,      // no result: it left the game (or none was played)
    _result_standings,     // the standings and winner decided at the game's end, no final state
    _result_final,         // the standings and the final state of the game's last tick
};

// What one machine reads and keeps: `reads` is null where it can read nothing
// (its process is gone); the simulator's exit status.
struct session_view
{
    const char *reads;
    session_result result;
    int16_t exit_status;
};

struct session_ending
{
    bool happens; // false: a cell that cannot happen (the host is never behind itself)
    session_view leaver, others;
    const char *stops;        // where each stops
    const char *longest_wait; // the longest anyone waits on it
};

// The cell of `leaver` leaving `way` in `phase`; null out of range.
const session_ending *get_session_ending(session_leaver leaver, session_phase phase, session_leaving way);

const char *session_phase_name(session_phase phase);
const char *session_leaving_name(session_leaving way);

// The words of `view` for this machine: NAME stands for the one who left,
// SECONDS for the silence limit in seconds, TICK for the tick it left at.
// Returns the length written (bounded by `size`, always terminated).
size_t format_session_words(const char *words, const char *name, int32_t seconds, int32_t tick, char *text,
                            size_t size);

// The whole table as docs/network.md draws it (markdown rows), for the
// check that the page and the code agree.  Returns the length written.
size_t write_session_endings_table(char *text, size_t size);
