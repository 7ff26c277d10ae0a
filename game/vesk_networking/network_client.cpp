// The client's handlers of library packets.  See network_client.h.

#include "vesk_networking/network_client.h"

#include <cstdio>
#include <cstring>

#include "cseries/log.h"
#include "networking/packet_construction.h"
#include "networking/packet_definitions.h"
#include "networking/public_packet_definitions.h"

static int16_t read_int16(const void *packet, int32_t offset)
{
    int16_t value;
    // Copying through memcpy reads a 16-bit field at any byte offset, aligned or not, in the
    // packet's current byte order.
    memcpy(&value, (const uint8_t *)packet + offset, sizeof(value));
    return value;
}

// The same two bytes as an unsigned value, for flag words tested bit by bit.
static uint16_t read_uint16(const void *packet, int32_t offset) { return (uint16_t)read_int16(packet, offset); }

static void write_status_header(void *packet, const net_game_data *game, int32_t type, int32_t length)
{
    // Every status packet is stamped as sent by the local player and addressed to the server. The
    // id is narrowed to a byte, which holds any id up to MAXIMUM_PLAYER_ID (127).
    const net_message_header header = {(uint16_t)(kNetLibPacketBit | type), (uint16_t)length,
                                       (uint8_t)game->client.local_player_id, kSendToServer, 0};
    memcpy(packet, &header, sizeof(header));
}

static void queue_bare_status(net_game_data *game, int32_t type, int16_t player_id, bool with_player_id)
{
    // The buffer always fits the longer form. With `with_player_id` false the header claims only
    // its own size, so the id bytes are neither written nor counted.
    uint8_t packet[PUBLIC_PLAYER_ID_OFFSET + sizeof(int16_t)];
    const int32_t length = with_player_id ? (int32_t)sizeof(packet) : (int32_t)sizeof(net_message_header);
    write_status_header(packet, game, type, length);
    if (with_player_id) memcpy(packet + PUBLIC_PLAYER_ID_OFFSET, &player_id, sizeof(player_id));
    // The result is not checked: a full "client status" queue drops the local player inside
    // queue_status_packet.
    queue_status_packet(game, packet);
}

void queue_player_left_game(net_game_data *game)
{
    // The left-game notice names no player: it always means the local player's game is over.
    queue_bare_status(game, _player_left_game_packet_public, 0, false);
}

static void queue_player_added(net_game_data *game, const char *name, int16_t player_id, const void *data,
                               int32_t data_length)
{
    // Zeroed, so the bytes after the name's terminator are zero. The copy of `data_length` bytes
    // fits only because callers pass the record's player data size, which net_enter keeps within 1
    // .. NETWORK_PLAYER_DATA_SIZE.
    uint8_t packet[(int32_t)PLAYER_ADDED_PUBLIC_DATA_OFFSET + (int32_t)NETWORK_PLAYER_DATA_SIZE] = {};
    write_status_header(packet, game, _player_added_packet_public, PLAYER_ADDED_PUBLIC_DATA_OFFSET + data_length);
    snprintf((char *)packet + PLAYER_ADDED_PUBLIC_NAME_OFFSET, PLAYER_ADDED_PUBLIC_NAME_SIZE, "%s", name);
    memcpy(packet + PLAYER_ADDED_PUBLIC_PLAYER_ID_OFFSET, &player_id, sizeof(player_id));
    memcpy(packet + PLAYER_ADDED_PUBLIC_DATA_OFFSET, data, (size_t)data_length);
    queue_status_packet(game, packet);
}

bool handle_new_player_packet(net_game_data *game, void *packet, int32_t)
{
    client_data *const client = &game->client;
    // Every path returns true. Soliciting and deleting states drop the packet; only idle and
    // joining clients take it in.
    switch (client->state)
    {
    case _client_soliciting:
    case _client_deleting_player: return true;
    case _client_idle:
    case _client_joining: break;
    default: HALT("new player packet in an unexpected client state"); return true;
    }
    const int16_t player_id = read_int16(packet, LIBRARY_PACKET_PLAYER_ID_OFFSET);
    const uint16_t flags = read_uint16(packet, NEW_PLAYER_FLAGS_OFFSET);
    const char *const name = get_name_from_new_player_packet(packet);
    int32_t data_length = 0;
    const void *const data = get_player_data_from_new_player_packet(packet, &data_length);
    // The player data must be exactly the record's size and the id within 0 .. 127. Anything else
    // is logged and dropped, and the list stays unchanged.
    if (!name || !data || data_length != game->parameters.player_userdata_size || player_id < 0 ||
        player_id > MAXIMUM_PLAYER_ID)
    {
        LOG_REPEATED("new player packet refused: id %d, %d bytes of player data", player_id,
                     data_length);
        return true;
    }
    // This flag marks the copy sent to the joiner itself. Setting idle and the local id here is
    // what ends join_game's wait with success. It is done before the duplicate check, so a
    // repeated own packet still completes the join.
    if (TEST_FLAG(flags, _sent_new_player_packet_to_owner_flag_bit))
    {
        client->state = _client_idle;
        client->local_player_id = player_id;
    }
    net_game_description_2 *const description = &client->game_desc;
    // A player already listed is not added twice: its packet is passed on as a player-data change
    // instead.
    if (net_player_id_to_player_index(description, player_id) != NONE)
    {
        uint8_t status[(int32_t)PLAYER_DATA_CHANGED_PUBLIC_DATA_OFFSET + (int32_t)NETWORK_PLAYER_DATA_SIZE];
        if (build_player_data_changed_packet_public(status, sizeof(status), (uint8_t)client->local_player_id,
                                                    player_id, data, data_length))
        {
            queue_status_packet(game, status);
        }
        return true;
    }
    // A host announcing more players than a game holds is not believed past
    // the list's end.
    if (description->player_count >= MAXIMUM_NETWORK_PLAYERS)
    {
        LOG_REPEATED("the host announced a player beyond %d (id %d): ignored",
                     MAXIMUM_NETWORK_PLAYERS, player_id);
        return true;
    }
    // The new player is appended, keeping join order. For example, with 3 players listed, id 5
    // lands at index 3 and the count becomes 4. The memset leaves the packet tracking fields zero.
    net_player_data *const player = &description->players[description->player_count++];
    memset(player, 0, sizeof(*player));
    snprintf(player->name, sizeof(player->name), "%s", name);
    player->player_id = player_id;
    queue_player_added(game, player->name, player_id, data, data_length);
    return true;
}

void client_connection_ended(net_game_data *game)
{
    client_data *const client = &game->client;
    // Nobody is listed once the connection to the host has ended: the game
    // reads an empty list as the connection gone.
    client->game_desc.player_count = 0;
    // Only a pending join turns a closed connection into a refusal. Setting `_client_refused` is
    // what stops join_game's wait, with this text as the reason.
    if (client->state != _client_joining)
    {
        // A host that said it leaves has been heard leaving once already.
        if (!client->host_said_goodbye) queue_player_left_game(game);
        return;
    }
    if (client->failure_reason && client->failure_reason_length > 0)
        snprintf(client->failure_reason, (size_t)client->failure_reason_length, "%s",
                 "The host closed the connection without answering the join.");
    client->state = _client_refused;
}

bool handle_join_request_denied_packet(net_game_data *game, void *packet, int32_t length)
{
    char text[NETWORK_MESSAGE_LENGTH + 1] = "";
    // The body is a NUL-terminated text, optionally followed by "error=N". When N is a library
    // message index (0 .. 10), the game's own text replaces the host's. For example,
    // "...\0error=9" yields message 9 in the local language.
    if (length > (int32_t)sizeof(net_message_header) + 1)
    {
        char *const body = (char *)packet + LIBRARY_PACKET_BODY_OFFSET;
        const int32_t body_length = length - LIBRARY_PACKET_BODY_OFFSET;
        // Forcing a terminator at the body's last byte keeps strlen and sscanf inside the packet
        // whatever the host sent.
        body[body_length - 1] = 0;
        snprintf(text, sizeof(text), "%s", body);
        const int32_t first_length = (int32_t)strlen(body) + 1;
        int32_t error = NONE;
        if (first_length < body_length && sscanf(body + first_length, "error=%d", &error) == 1 && error >= 0 &&
            error < INTERNAL_NETWORK_MSG_COUNT)
        {
            const char *const local = get_internal_network_message(game, (int16_t)error);
            log_message(__FILE__, __LINE__, "got %s via err %d - vs: %s", local, error, text);
            snprintf(text, sizeof(text), "%s", local);
        }
    }
    client_data *const client = &game->client;
    // To a player that has joined, the same packet is the host's last word
    // before it drops the player: why.  (Earlier programs ignore it.)
    if (client->state != _client_joining)
    {
        // Only a joined player records the reason: a nonzero local id and the idle state. In any
        // other state the packet is ignored.
        if (client->local_player_id != 0 && client->state == _client_idle)
        {
            snprintf(client->dropped_because, sizeof(client->dropped_because), "%s", text);
            log_message(__FILE__, __LINE__, "the host drops this player: %s", text);
        }
        return true;
    }
    if (client->failure_reason && client->failure_reason_length > 0)
    {
        snprintf(client->failure_reason, (size_t)client->failure_reason_length, "%s", text);
    }
    client->state = _client_refused;
    return true;
}

bool handle_server_deleted_player_packet(net_game_data *game, void *packet, int32_t)
{
    client_data *const client = &game->client;
    // Deletions are ignored while joining or soliciting.
    if (client->state != _client_idle && client->state != _client_deleting_player) return true;
    const int16_t player_id = read_int16(packet, LIBRARY_PACKET_PLAYER_ID_OFFSET);
    net_game_description_2 *const description = &client->game_desc;
    // Losing the local player ends the whole game on this machine: the list empties and the game
    // hears that the player left.
    if (player_id == client->local_player_id)
    {
        client->state = _client_idle;
        description->player_count = 0;
        queue_player_left_game(game);
        return true;
    }
    const int16_t index = net_player_id_to_player_index(description, player_id);
    if (index == NONE) return true;
    queue_bare_status(game, _player_deleted_packet_public, player_id, true);
    // Closing the gap keeps join order. For example, removing index 1 of 4 moves entries 2 and 3
    // down and leaves 3 players. The status notice is queued first, while the player is still
    // listed.
    memmove(&description->players[index], &description->players[index + 1],
            sizeof(description->players[0]) * (size_t)(description->player_count - index - 1));
    description->player_count--;
    return true;
}

bool handle_game_data_packet(net_game_data *game, void *packet, int32_t length)
{
    uint8_t status[(int32_t)GAME_DATA_PUBLIC_DATA_OFFSET + (int32_t)MAXIMUM_USER_GAME_DATA_SIZE];
    // The body is forwarded as public game data. When the builder refuses it, for instance because
    // it is longer than MAXIMUM_USER_GAME_DATA_SIZE, nothing is queued.
    if (build_game_data_packet_public(status, sizeof(status), (uint8_t)game->client.local_player_id,
                                      (const uint8_t *)packet + LIBRARY_PACKET_BODY_OFFSET,
                                      length - LIBRARY_PACKET_BODY_OFFSET))
    {
        queue_status_packet(game, status);
    }
    return true;
}

// The host's word that it leaves, the last of its stream: the player has
// every tick the host stamped.
bool handle_client_connection_closed_packet(net_game_data *game, void *, int32_t)
{
    client_data *const client = &game->client;
    // The goodbye is heard at most once, and never during a join. Once it is set,
    // client_connection_ended does not queue a second left-game notice.
    if (client->host_said_goodbye || client->state == _client_joining) return true;
    client->host_said_goodbye = true;
    queue_player_left_game(game);
    return true;
}
