/*
 * Brings the networking library up in a test process and hosts a game on loopback, so raw peers
 * can stand in for remote machines. enter_test_network_game starts uber, registers the hooks once
 * per process and creates the library record with record_delivered_packet as its handler, which
 * appends each packet handed to the game to delivered_packets. host_test_game_on_loopback then
 * creates and joins the game. net_host_fixture does both in SetUp and drives the test through
 * pump_once: one network pass, then every peer is drained into `received` at the same index and
 * filtered later by packet type.
 */
#include "net_library_fixture.h"

#include <poll.h>

#include <chrono>
#include <cstdio>

#include "networking/connection_manager.h"
#include "networking/tcp_module.h"
#include "vesk_networking/network_hooks.h"
#include "vesk_networking/network_packets.h"
#include "vesk_networking/network_server.h"
#include "vesk_networking/vesk_packets.h"

std::vector<std::vector<uint8_t>> delivered_packets;

void record_delivered_packet(void *packet)
{
    const net_message_header *const header = (const net_message_header *)packet;
    const uint8_t *const bytes = (const uint8_t *)packet;
    // Copies messageLen bytes starting at the header, so each entry is the whole packet including
    // its header.
    delivered_packets.emplace_back(bytes, bytes + header->messageLen);
}

const char *test_network_message(int16_t index)
{
    // One static buffer per index, so a returned pointer stays valid while other indexes are
    // formatted; index must be below INTERNAL_NETWORK_MSG_COUNT.
    static char texts[INTERNAL_NETWORK_MSG_COUNT][32];
    // %% writes a literal % into message 3, so that text keeps a format specifier: index 3 gives
    // "message 3 (%d)" and index 5 gives "message 5".
    snprintf(texts[index], sizeof(texts[index]), index == 3 ? "message 3 (%%d)" : "message %d", index);
    return texts[index];
}

std::vector<uint8_t> player_record(uint8_t fill) { return std::vector<uint8_t>(NETWORK_PLAYER_DATA_SIZE, fill); }

net_game_data *enter_test_network_game(net_progress_procedure progress)
{
    InitUber();
    static bool registered = false; // once per process, as the program does
    if (!registered) register_network_hooks();
    registered = true;
    // Packets from an earlier game in this process are dropped so a test sees only its own.
    delivered_packets.clear();
    // Both queues get DEFAULT_NET_QUEUE_SIZE; the result is null on failure, which callers check.
    return net_enter(0, DEFAULT_NET_QUEUE_SIZE, DEFAULT_NET_QUEUE_SIZE, record_delivered_packet,
                     vesk_packet_byteswapping, NETWORK_PLAYER_DATA_SIZE, progress, test_network_message, nullptr);
}

uint16_t host_test_game_on_loopback(net_game_data *game, const char *password, const std::vector<uint8_t> &own_record,
                                    std::string *failure)
{
    ProtocolConfig *config = nullptr;
    // Any nonzero result counts as failure.
    if (ProtocolCreateConfig(kModuleID, NETWORK_GAME_ID, "Host", nullptr, 0, nullptr, &config) != 0)
    {
        *failure = "no protocol configuration";
        return 0;
    }
    config->configuration_data->connectionMode = kNMStreamMode;
    config->configuration_data->host = 0x7F000001;
    config->configuration_data->port = 0;
    char text[256] = "";
    const bool created = create_game(game, config, password, false, text, sizeof(text));
    // The configuration is disposed right after create_game, whether creation worked or not, and
    // before join_game.
    ProtocolDisposeConfig(config);
    // join_game runs only if create_game succeeded; both write their reason into `text`, which
    // goes to `failure` whichever one failed.
    if (created &&
        join_game(game, nullptr, "Host", password, own_record.data(), (int32_t)own_record.size(), text, sizeof(text), true))
        return tcp_endpoint_local_port(net_get_listener_endpoint(game)->module, _stream_socket);
    *failure = text;
    return 0;
}

void net_host_fixture::SetUp(void) { host(""); }

void net_host_fixture::host(const char *password)
{
    // Hosting again replaces the game SetUp made: peers are dropped first so their sockets close
    // before net_exit, and uber is ended so enter_test_network_game can start it afresh.
    if (game)
    {
        peers.clear();
        received.clear();
        net_exit(game);
        EndUber();
    }
    game = enter_test_network_game();
    ASSERT_NE(game, nullptr);
    std::string failure;
    // The host's own record is filled with 0xC0, distinct from a joined peer's record, which is
    // filled with its index.
    port = host_test_game_on_loopback(game, password, player_record(0xC0), &failure);
    ASSERT_NE(port, 0) << failure;
    // The host's own player is expected to get id 0.
    EXPECT_EQ(net_get_local_player_id(game), 0);
}

void net_host_fixture::TearDown(void)
{
    if (game) net_exit(game);
    game = nullptr;
    peers.clear();
    EndUber();
    // After net_exit and EndUber no connection context may remain in use, which catches
    // connections left open.
    EXPECT_EQ(connection_manager_used_context_count(), 0);
}

bool net_host_fixture::out_of_time(int32_t turn)
{
    // A fresh 5-second net is armed at the first turn of each wait, so every pump_until gets its
    // own time budget.
    if (turn == 0) net = hang_net(std::chrono::seconds(5));
    return net.spent();
}

void net_host_fixture::pump_once(void)
{
    net_process(game);
    // Reading after the pass lets peers see what this pass sent; read_raw_peers also waits up to a
    // millisecond, so pumping does not spin.
    read_raw_peers(peers, received);
}

void net_host_fixture::pump_a_while(int32_t turns)
{
    for (int32_t turn = 0; turn < turns; turn++) pump_once();
}

size_t net_host_fixture::connect_peer(int receive_buffer)
{
    // Admission is detected by the host's player count rising by one from its value before
    // connecting.
    const int16_t before = host_player_count();
    peers.push_back(std::make_unique<raw_peer>(port, kNMStreamMode, receive_buffer));
    // An empty packet list is added at the new peer's index so `received` stays aligned with
    // `peers`.
    received.emplace_back();
    EXPECT_TRUE(pump_until([&] { return host_player_count() == before + 1; })) << "the connection was not admitted";
    return peers.size() - 1;
}

size_t net_host_fixture::join_peer(const std::string &name, const std::string &password, int receive_buffer)
{
    const size_t peer = connect_peer(receive_buffer);
    // The record is filled with the peer's index, e.g. peer 2 sends NETWORK_PLAYER_DATA_SIZE bytes
    // of 0x02.
    peers[peer]->send_bytes(raw_join_request(name, password, player_record((uint8_t)peer)));
    // Joined once the host's announcement of it (its own record, twice) is in.
    EXPECT_TRUE(pump_until([&] {
        size_t own = 0;
        // Byte 11 is the owner flag of a new-player packet, laid out as in raw_new_player: id at
        // 8-9, a zero at 10, owner at 11.
        for (const std::vector<uint8_t> &packet : library_packets_of(peer, 3)) own += (packet[11] & 1) != 0;
        return own == 2;
    })) << name << " did not join";
    return peer;
}

int16_t net_host_fixture::id_of_peer(size_t peer)
{
    for (const std::vector<uint8_t> &packet : library_packets_of(peer, 3))
    {
        // The id is the big-endian int16 at offset 8 of the first new-player packet whose owner
        // flag is set.
        if (packet[11] & 1) return packet_int16(packet, 8);
    }
    return -1;
}

std::vector<std::vector<uint8_t>> net_host_fixture::library_packets_of(size_t peer, uint16_t type)
{
    std::vector<std::vector<uint8_t>> packets;
    for (const std::vector<uint8_t> &packet : received[peer])
    {
        // Library types carry the high bit, e.g. type 3 matches what 0x8003.
        if (packet_what(packet) == (0x8000 | type)) packets.push_back(packet);
    }
    return packets;
}

std::vector<std::vector<uint8_t>> net_host_fixture::game_packets_of(size_t peer, uint16_t what)
{
    std::vector<std::vector<uint8_t>> packets;
    for (const std::vector<uint8_t> &packet : received[peer])
    {
        // `what` is compared as given, so a game packet type is passed without the 0x8000 bit.
        if (packet_what(packet) == what) packets.push_back(packet);
    }
    return packets;
}

// Reads the server's game description directly, so the game must have been hosted.
int16_t net_host_fixture::host_player_count(void) { return game->server->game_desc.player_count; }
