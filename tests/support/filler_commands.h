#pragma once
// The films the tests make carry commands of a verb the game neither writes
// nor reads (sync formation) as filler of any size and content.  The game's
// check passes only a verb something reads: this reader takes every byte.

#include "commands.h"
#include "unit_commands.h"

inline void read_filler_command(command_codec_state *state, command_header *command)
{
    command_decode_new(state, command, command->verb);
    state->offset = command->size;
}

// Registers it unless it is (a test may have emptied every registration since).
inline void register_filler_command_reader(void)
{
    const command_header probe = {MINIMUM_COMMAND_SIZE, (int8_t)_command_sync_formation, NONE, 0};
    if (command_decode_problem(&probe)) register_command_verb_reader_procedure(_command_sync_formation, read_filler_command);
}
