// The table of how a network session ends for each machine.  Its cells are
// made from two smaller tables, the words of each way of leaving and the
// rules of each phase, so that a word or a rule is written once.

#include "vesk_networking/session_endings.h"

#include <cstdio>
#include <cstring>

#include "cseries/cseries.h"

namespace
{
// What the one who left and each other player read of one way of leaving.
struct leaving_words
{
    const char *leaver_reads;
    const char *others_read;
};

const char *const HOST_LOST = "The connection to the host was lost.";

const leaving_words words_of_leaving[NUMBER_OF_SESSION_LEAVERS][NUMBER_OF_SESSION_LEAVINGS] = {
    /* a player */ {
        /* quits */ {"You left the game at tick TICK.", "NAME left the game."},
        /* link ends */ {HOST_LOST, "NAME left the game."},
        /* link resets */ {HOST_LOST, "NAME left the game."},
        /* falls silent */
        {"The host dropped you from the game. Nothing was heard from your machine for SECONDS seconds.",
         "NAME was dropped: nothing was heard from their machine for SECONDS seconds."},
        /* falls behind */
        {"The host dropped you from the game. Your connection fell too far behind the game.",
         "NAME was dropped: their connection fell too far behind."},
        /* killed */ {nullptr, "NAME left the game."},
    },
    /* the host */ {
        /* quits */ {"You left the game at tick TICK.", "NAME, the host, has left the game."},
        /* link ends */ {"NAME left the game.", HOST_LOST},
        /* link resets */ {"NAME left the game.", HOST_LOST},
        /* falls silent */
        {"NAME was dropped: nothing was heard from their machine for SECONDS seconds.",
         "Nothing heard from the host for SECONDS seconds. The connection to the host was lost."},
        /* falls behind */ {nullptr, nullptr}, // the host's game is the one the others are behind
        /* killed */ {nullptr, HOST_LOST},
    },
};

// What each phase leaves the one who left and the others with.
struct phase_rule
{
    session_result leaver_result;
    int16_t leaver_exit;
    session_result others_result;
    int16_t others_exit;
    const char *stops;
    const char *longest_wait;
};

const phase_rule player_phase_rules[NUMBER_OF_SESSION_PHASES] = {
    /* set-up */ {_result_none, 1, _result_final, 0, "no game yet: the others start without it",
                  "none: the set-up goes on"},
    /* start */
    {_result_none, 1, _result_final, 0,
     "the others start together with the players listed at the host's start; the host's command drops the one "
     "who left at the first tick",
     "none: the host counts it arrived"},
    /* play */
    {_result_none, 0, _result_final, 0, "the one who left at the last tick it ran; the others at the game's last tick",
     "the silence limit for a silent player, 2 s past 10 s behind for a slow one, else none"},
    /* end countdown */
    {_result_standings, 0, _result_final, 0,
     "the one who left at the last tick it ran, with the standings decided at the end; the others at the game's "
     "last tick",
     "as in play"},
    /* end barrier */
    {_result_final, 0, _result_final, 0, "everybody at the game's last tick, which each ran",
     "the host waits for no report of a player gone"},
    /* after the end */
    {_result_final, 0, _result_final, 0, "everybody at the game's last tick", "none"},
};

const phase_rule host_phase_rules[NUMBER_OF_SESSION_PHASES] = {
    /* set-up */ {_result_none, 1, _result_none, 1, "no game: the set-up ends for everybody",
                  "the silence limit for a silent host, else none"},
    /* start */ {_result_none, 1, _result_none, 1, "no game: the start is called off for everybody",
                 "the silence limit for a silent host, else none"},
    /* play */
    {_result_final, 0, _result_none, 0, "the others each at the last tick it ran, which they leave the game at",
     "the silence limit for a silent host, else none"},
    /* end countdown */
    {_result_final, 0, _result_standings, 0,
     "the others each at the last tick it ran, which they leave the game at, with the standings decided at the end",
     "as in play"},
    /* end barrier */
    {_result_final, 0, _result_final, 0, "everybody at the game's last tick, which each ran",
     "the silence limit for a silent host, else none"},
    /* after the end */ {_result_final, 0, _result_final, 0, "everybody at the game's last tick", "none"},
};

// A host that quits a running game stamps its last tick and gives its links
// the time to carry it: that tick is the game's end for everybody.
const phase_rule host_quits_a_running_game = {
    _result_none, 0, _result_final, 0, "everybody at the last tick the host stamped; the host left there",
    "the host's 5 s for its links to carry its last ticks"};

session_ending endings[NUMBER_OF_SESSION_LEAVERS][NUMBER_OF_SESSION_PHASES][NUMBER_OF_SESSION_LEAVINGS];
bool endings_made = false;

bool dropped_by_the_host(session_leaving way) { return way == _leaving_falls_silent || way == _leaving_falls_behind; }

session_ending make_ending(session_leaver leaver, session_phase phase, session_leaving way)
{
    const leaving_words &words = words_of_leaving[leaver][way];
    session_ending ending = {};
    ending.happens = words.others_read != nullptr;
    if (!ending.happens) return ending;
    phase_rule rule = (leaver == _leaver_a_player ? player_phase_rules : host_phase_rules)[phase];
    const bool running = phase == _session_play || phase == _session_end_countdown;
    if (leaver == _leaver_the_host && way == _leaving_quits && running) rule = host_quits_a_running_game;
    // A player the host dropped is out of the game whatever its own ran to.
    if (leaver == _leaver_a_player && dropped_by_the_host(way) && phase >= _session_play && phase <= _session_end_barrier)
        rule.leaver_result = _result_none;
    // A host whose links all ended plays on alone, as a player whose link
    // ended before the game does not start: a killed one keeps nothing.
    if (way == _leaving_killed) rule.leaver_result = _result_none;
    ending.leaver = {words.leaver_reads, rule.leaver_result, rule.leaver_exit};
    ending.others = {words.others_read, rule.others_result, rule.others_exit};
    ending.stops = rule.stops;
    ending.longest_wait = rule.longest_wait;
    return ending;
}

void make_endings(void)
{
    if (endings_made) return;
    for (int32_t leaver = 0; leaver < NUMBER_OF_SESSION_LEAVERS; ++leaver)
        for (int32_t phase = 0; phase < NUMBER_OF_SESSION_PHASES; ++phase)
            for (int32_t way = 0; way < NUMBER_OF_SESSION_LEAVINGS; ++way)
                endings[leaver][phase][way] =
                    make_ending((session_leaver)leaver, (session_phase)phase, (session_leaving)way);
    endings_made = true;
}

const char *const phase_names[NUMBER_OF_SESSION_PHASES] = {"set-up", "start", "play", "end countdown", "end barrier",
                                                           "after the end"};
const char *const leaving_names[NUMBER_OF_SESSION_LEAVINGS] = {
    "quits", "its link ends", "its link resets", "goes silent", "falls too far behind", "is killed or stopped"};
const char *const result_names[] = {"no result", "the standings, no final state", "the standings and final state"};
} // namespace

const session_ending *get_session_ending(session_leaver leaver, session_phase phase, session_leaving way)
{
    if (leaver < 0 || leaver >= NUMBER_OF_SESSION_LEAVERS || phase < 0 || phase >= NUMBER_OF_SESSION_PHASES ||
        way < 0 || way >= NUMBER_OF_SESSION_LEAVINGS)
        return nullptr;
    make_endings();
    return &endings[leaver][phase][way];
}

const char *session_phase_name(session_phase phase)
{
    return phase >= 0 && phase < NUMBER_OF_SESSION_PHASES ? phase_names[phase] : "?";
}

const char *session_leaving_name(session_leaving way)
{
    return way >= 0 && way < NUMBER_OF_SESSION_LEAVINGS ? leaving_names[way] : "?";
}

size_t format_session_words(const char *words, const char *name, int32_t seconds, int32_t tick, char *text, size_t size)
{
    if (!size) return 0;
    text[0] = 0;
    if (!words) return 0;
    size_t length = 0;
    const auto append = [&](const char *piece, size_t count)
    {
        const size_t room = size - 1 - length;
        if (count > room) count = room;
        memcpy(text + length, piece, count);
        length += count;
        text[length] = 0;
    };
    while (*words)
    {
        char number[16];
        if (!strncmp(words, "NAME", 4))
        {
            append(name ? name : "A player", strlen(name ? name : "A player"));
            words += 4;
        }
        else if (!strncmp(words, "SECONDS", 7) || !strncmp(words, "TICK", 4))
        {
            const bool ticks = words[0] == 'T';
            snprintf(number, sizeof(number), "%d", (int)(ticks ? tick : seconds));
            append(number, strlen(number));
            words += ticks ? 4 : 7;
        }
        else
        {
            append(words, 1);
            ++words;
        }
    }
    return length;
}

size_t write_session_endings_table(char *text, size_t size)
{
    if (!size) return 0;
    text[0] = 0;
    size_t length = 0;
    const auto line = [&](const char *format, auto... values)
    {
        if (length >= size) return;
        const int written = snprintf(text + length, size - length, format, values...);
        if (written > 0) length += (size_t)written < size - length ? (size_t)written : size - length - 1;
    };
    line("| who | phase | what happens | the one who left reads | it keeps, exit | each other player reads | they "
         "keep, exit | where they stop | longest wait |\n");
    line("|---|---|---|---|---|---|---|---|---|\n");
    for (int32_t leaver = 0; leaver < NUMBER_OF_SESSION_LEAVERS; ++leaver)
        for (int32_t phase = 0; phase < NUMBER_OF_SESSION_PHASES; ++phase)
            for (int32_t way = 0; way < NUMBER_OF_SESSION_LEAVINGS; ++way)
            {
                const session_ending *ending =
                    get_session_ending((session_leaver)leaver, (session_phase)phase, (session_leaving)way);
                if (!ending->happens) continue;
                line("| %s | %s | %s | %s | %s, %d | %s | %s, %d | %s | %s |\n",
                     leaver == _leaver_a_player ? "a player" : "the host", phase_names[phase], leaving_names[way],
                     ending->leaver.reads ? ending->leaver.reads : "(nothing: it is gone)",
                     result_names[ending->leaver.result], (int)ending->leaver.exit_status, ending->others.reads,
                     result_names[ending->others.result], (int)ending->others.exit_status, ending->stops,
                     ending->longest_wait);
            }
    return length;
}
