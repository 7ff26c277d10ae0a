#pragma once
// The tests' films carry a verb the game neither writes nor reads (sync
// formation) as filler of any size; the game's check passes only a verb
// something reads.  Registered unless it is (a test may have emptied all).
#include "commands.h"
#include "unit_commands.h"

inline void register_filler_command_reader(void)
{
    const command_header probe = {MINIMUM_COMMAND_SIZE, (int8_t)_command_sync_formation, NONE, 0};
    if (!command_decode_problem(&probe)) return;
    register_command_verb_reader_procedure(_command_sync_formation, [](command_codec_state *state, command_header *command) {
        command_decode_new(state, command, command->verb);
        state->offset = command->size; // every byte is the filler's
    });
}
