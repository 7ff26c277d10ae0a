// The command executor and the registrations of the commands subsystem.

#include "unit_commands.h"

#include <cstring>

#include "commands.h"
#include "cseries/cseries.h"
#include "cseries/log.h"
#include "cseries/registration.h"
#include "game_hooks.h"
#include "game_time.h"
#include "players.h"

// Maps a verb to its name for the two procedure tables and the executor's log. Any value outside 0
// .. NUMBER_OF_COMMAND_VERBS-1, negative ones included, gives "unknown" instead of indexing the
// array.
static const char *command_verb_name(int32_t verb)
{
    static const char *const names[NUMBER_OF_COMMAND_VERBS] = {
        "null", "sync", "general", "movement", "target", "attack location", "pick up", "rename",
        "rotation", "drop player", "chat", "detach", "unit adjustment", "sketch", "ally",
        "preset selection", "sync formation", "inventory", "inventory drop", "inventory prev",
        "inventory next", "forced endgame", "add player", "tutorial input"};
    return verb >= 0 && verb < NUMBER_OF_COMMAND_VERBS ? names[verb] : "unknown";
}

// Indexed by the positive verb. The executor looks up a verb's procedure here once the command's
// player is resolved.
static procedure_table<command_verb_procedure, NUMBER_OF_COMMAND_VERBS> command_verb_procedures("command verb",
                                                                                                command_verb_name);

// Parallel to the procedures. command_decode_problem refuses any verb that has no reader here.
static procedure_table<command_verb_reader_procedure, NUMBER_OF_COMMAND_VERBS>
    command_verb_readers("command verb reader", command_verb_name);

static struct command_executor_globals
{
    bool unknown_verb_logged[256]; // by the verb's byte: it had no procedure this map
} command_executor_globals;

// Returns fill's verdict unchanged, so a caller learns whether the slot was taken.
bool register_command_verb_procedure(int16_t verb, command_verb_procedure procedure)
{
    return command_verb_procedures.fill(verb, procedure);
}

bool register_command_verb_reader_procedure(int16_t verb, command_verb_reader_procedure procedure)
{
    return command_verb_readers.fill(verb, procedure);
}

// The checks run from cheapest to dearest: the pointer, then the size, then the verb's range, then
// whether a reader exists, and only then a full decode.
const char *command_decode_problem(const command_header *command)
{
    if (!command) return "no command";
    if (command->size < MINIMUM_COMMAND_SIZE || command->size > MAXIMUM_COMMAND_SIZE) return "a size outside 8..4096";
    // A verb of -5 is checked and read as verb 5, as the executor reads it once its player is
    // resolved.
    const int32_t verb = command->verb < 0 ? -command->verb : command->verb;
    if (verb >= NUMBER_OF_COMMAND_VERBS) return "a verb outside 0..23";
    const command_verb_reader_procedure reader = command_verb_readers.get(verb);
    // No game writes a verb that nothing reads (the program that runs a
    // verb reads it): one in a film or from a peer is damage.
    if (!reader) return "a verb this program reads no command of";
    // The reader converts the fields in place: it reads a copy.
    alignas(8) static uint8_t copy[MAXIMUM_COMMAND_SIZE];
    memcpy(copy, command, (size_t)command->size);
    command_header *header = (command_header *)copy;
    // The copy carries the positive verb, so the reader's command_decode_new sees the verb it was
    // registered for even when the original was negative.
    header->verb = (int8_t)verb;
    command_codec_state state;
    // The begin/end pair brackets the reader. A problem it records is returned ahead of the
    // state's own failure flag.
    begin_command_check();
    reader(&state, header);
    const char *problem = end_command_check();
    if (problem) return problem;
    if (state.failed) return "a field does not decode";
    // Every byte must belong to a field. A 12-byte command whose fields end at offset 10 is
    // refused here.
    if (state.offset != header->size) return "bytes follow the last field";
    return nullptr;
}

bool command_verb_known_to_gameplay_version(int32_t verb, int32_t gameplay_version)
{
    // Only the tutorial input verb depends on the version. Every other verb in range is known to
    // every version.
    if (verb < 0) verb = -verb;
    if (verb >= NUMBER_OF_COMMAND_VERBS) return false;
    if (verb == _command_tutorial_input) return gameplay_version >= FIRST_GAMEPLAY_VERSION_SNIFFING_RUNNING_COMMANDS;
    return true;
}

void reset_command_executor(void)
{
    memset(command_executor_globals.unknown_verb_logged, 0, sizeof(command_executor_globals.unknown_verb_logged));
}

// Makes the command's player an index into the game's players.  False: the
// command must not run.
static bool resolve_command_player(command_header *command)
{
    if (command->verb < 0)
    {
        // The network layer could not name the sender: it passed the sender's
        // network id (an unsigned byte) and negated the verb.
        const int32_t identifier = (uint8_t)command->player_index;
        const int16_t player_index = find_player_by_unique_identifier(identifier);
        if (player_index == NONE)
        {
            char text[64];
            slprintf(text, sizeof(text), "couldn't find player id %d for cmd %d", identifier, command->verb);
            assertion_failed(__FILE__, __LINE__, _assertion_vwarn, "player_index!=NONE", text);
            return false;
        }
        // The verb is made positive before the checks below, so the null/sync test and the
        // procedure lookup see the real verb.
        command->verb = (int8_t)-command->verb;
        command->player_index = (int8_t)player_index;
    }
    // This test comes after the network id is resolved, so a negative null or sync command still
    // needs a sender the game knows.
    if (command->verb == _command_null || command->verb == _command_sync) return true;
    if (command->player_index < 0 || command->player_index >= get_player_count())
    {
        log_message(__FILE__, __LINE__, "command (#%d,#%d,#%d) at tick %d names no player of the game; skipped",
                    command->size, command->verb, command->player_index, command->time);
        return false;
    }
    return true;
}

void execute_monster_commands(void)
{
    command_header *command;
    // Drains every command due at the current game time, in queue order, before the tick goes on.
    while ((command = dequeue_incoming_command(game_->game_time)) != nullptr)
    {
        if (!resolve_command_player(command)) continue;
        // From 1840 the tutorial watcher judges here, on the stream every
        // replay sees; a command it drops does not run.
        if (!command_passes_sniffing(command, _command_sniffed_when_run)) continue;
        const command_verb_procedure procedure = command_verb_procedures.get(command->verb);
        if (!procedure)
        {
            // The byte cast keeps the index within the 256 flags for any int8 verb.
            bool *logged = &command_executor_globals.unknown_verb_logged[(uint8_t)command->verb];
            if (!*logged)
                log_message(__FILE__, __LINE__, "no procedure runs commands of verb %d (%s); skipped", command->verb,
                            command_verb_name(command->verb));
            *logged = true;
            continue;
        }
        // Unlike an unknown verb, a decode failure is logged every time it happens.
        if (!procedure(command))
            log_message(__FILE__, __LINE__, "command (#%d,#%d,#%d) at tick %d could not be decoded; skipped",
                        command->size, command->verb, command->player_index, command->time);
    }
}

// ---- the verbs run here ---------------------------------------------------------

static bool execute_null_command(command_header *command)
{
    command_codec_state state;
    // A null command carries no fields. It fails only if its header does not decode as
    // _command_null.
    command_decode_new(&state, command, _command_null);
    return !state.failed;
}

static bool execute_sync_command(command_header *command)
{
    command_codec_state state;
    command_decode_new(&state, command, _command_sync);
    // Both parts are decoded before anything acts, so a bad command changes nothing.
    const sync_command_data *data = (const sync_command_data *)command_decode_data(
        &state, sizeof(sync_command_data), sync_command_data_byte_swapping_data);
    const sync_chain_data *chain = nullptr;
    // The chain is present only while sync chains are in use. read_sync_command makes the same
    // test, so the reader and the executor agree on the size.
    if (sync_chains_in_use())
        chain = (const sync_chain_data *)command_decode_data(&state, sizeof(sync_chain_data),
                                                             sync_chain_data_byte_swapping_data);
    // With chains in use, a command that lacks its chain is refused as a whole.
    if (!data || (sync_chains_in_use() && !chain)) return false;
    // A drift that healed before the command's tick shows in its chain alone.
    if (handle_sync_command(data) && chain) check_sync_chain(data, chain, "from the originator");
    return true;
}

static void read_null_command(command_codec_state *state, command_header *command)
{
    command_decode_new(state, command, _command_null);
}

// Must decode the same fields in the same order as execute_sync_command. If the two differ,
// command_decode_problem judges a layout the executor does not read.
static void read_sync_command(command_codec_state *state, command_header *command)
{
    command_decode_new(state, command, _command_sync);
    command_decode_data(state, sizeof(sync_command_data), sync_command_data_byte_swapping_data);
    if (sync_chains_in_use()) command_decode_data(state, sizeof(sync_chain_data), sync_chain_data_byte_swapping_data);
}

// ---- registration -----------------------------------------------------------------

static bool initialize_commands_for_map(const new_game_data *data)
{
    (void)data;
    // Clears the unknown-verb flags before the commands subsystem starts the new map, so each
    // map's log names missing verbs again.
    reset_command_executor();
    return initialize_commands_for_new_map();
}

void register_command_hooks(void)
{
    register_startup_procedure(_startup_commands, initialize_commands);
    register_map_procedures(_map_commands, initialize_commands_for_map, dispose_commands_from_old_map);
    register_tick_procedure(_tick_unit_commands, execute_monster_commands);
    register_queue_local_commands_procedure(queue_local_commands);
    register_queue_sync_command_procedure(queue_sync_command);
    // Null and sync each get both a procedure and a reader. Without the reader,
    // command_decode_problem would refuse them from peers and films.
    register_command_verb_procedure(_command_null, execute_null_command);
    register_command_verb_procedure(_command_sync, execute_sync_command);
    register_command_verb_reader_procedure(_command_null, read_null_command);
    register_command_verb_reader_procedure(_command_sync, read_sync_command);
}
