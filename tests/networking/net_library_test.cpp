// The networking library's roles in one process: a host made by the library
// with raw peers as remote machines (the join handshake, denials,
// departures, routing, and a hostile peer's packets), and a library client
// facing a raw host (denial texts, a host announcing too many players, the
// join's time-out).  Loopback only; every wait is bounded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "cseries/timers.h"
#include "networking/connection_manager.h"
#include "networking/public_packet_definitions.h"
#include "support/expected_assertions.h"
#include "support/machine_pace.h"
#include "support/net_library_fixture.h"
#include "support/wire_packets.h"
#include "vesk_networking/network_packets.h"
#include "vesk_networking/network_server.h"
#include "vesk_networking/vesk_packets.h"

namespace net_library_test_file {

namespace {

std::vector<int16_t> subjects_of(const std::vector<std::vector<uint8_t>> &new_player_packets)
{
    std::vector<int16_t> ids;
    for (const std::vector<uint8_t> &packet : new_player_packets) ids.push_back(packet_int16(packet, 8));
    return ids;
}

size_t count_status(uint16_t type)
{
    size_t count = 0;
    for (const std::vector<uint8_t> &packet : delivered_packets)
    {
        const net_message_header *header = (const net_message_header *)packet.data();
        count += header->what == (kNetLibPacketBit | type);
    }
    return count;
}

// A game packet the host's own game sends to everybody: what an honest
// client keeps receiving whatever a hostile one does.
void host_sends_begin_sync(net_game_data *game)
{
    uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
    ASSERT_EQ(build_begin_sync_data_packet(packet, sizeof(packet), kSendToAllPlayers), 8);
    EXPECT_TRUE(net_send(game, packet, 0));
}

} // namespace

// Two peers join before the game data is set and the third after, so only the third can be handed
// the data during its join.
TEST_F(net_host_fixture, three_joiners_get_ids_in_order_and_hear_of_everybody_before_themselves)
{
    const size_t first = join_peer("one"), second = join_peer("two");
    const uint8_t data[3] = {7, 8, 9};
    ASSERT_TRUE(net_set_game_data(game, data, sizeof(data)));
    pump_a_while();
    const size_t third = join_peer("three");

    // Traced from the lists: a newcomer is sent the records up to and including its own id, and
    // then every joined peer, the newcomer included, gets the newcomer's announcement. The first
    // peer hears 0 and 1 when it joins, then 1, 2 and 3 as each announcement goes out, which gives
    // {0, 1, 1, 2, 3}.
    EXPECT_EQ(subjects_of(library_packets_of(first, 3)), (std::vector<int16_t>{0, 1, 1, 2, 3}));
    EXPECT_EQ(subjects_of(library_packets_of(second, 3)), (std::vector<int16_t>{0, 1, 2, 2, 3}));
    EXPECT_EQ(subjects_of(library_packets_of(third, 3)), (std::vector<int16_t>{0, 1, 2, 3, 3}));
    // The newcomer hears the game data before anybody.
    EXPECT_EQ(packet_what(received[third][0]), 0x8006);
    // The header bytes are type 0x8006, length 0x000B and address 3, then the sender byte 254 and
    // two zero bytes. The three data bytes follow, so the length is 8 + 3 = 11.
    EXPECT_EQ(received[third][0], bytes_of({0x80, 0x06, 0x00, 0x0B, 3, 254, 0, 0, 7, 8, 9}));
    for (const std::vector<uint8_t> &packet : library_packets_of(third, 3))
    {
        // The low bit of byte 11 is set only in the record whose subject id, read at offset 8,
        // equals the receiver's own id of 3.
        EXPECT_EQ(packet[11] & 1, packet_int16(packet, 8) == 3 ? 1 : 0) << "only its own record is marked";
        EXPECT_EQ(packet[5], 254) << "the host speaks as 254";
    }
    // Four players here means the host plus the three joiners.
    ASSERT_TRUE(pump_until([&] { return net_get_player_count(game) == 4; }));
    pump_a_while(); // the status packets reach the game on the pass after
    char name[32];
    // A known id yields the name it joined with, and an id with no player, such as 9, yields the
    // fixed text "<Unknown>".
    net_get_player_name(game, 2, name, sizeof(name));
    EXPECT_STREQ(name, "two");
    net_get_player_name(game, 9, name, sizeof(name));
    EXPECT_STREQ(name, "<Unknown>");
    // One player-added status per player, the host's own included, reached the host's game.
    EXPECT_EQ(count_status(_player_added_packet_public), 4u);
}

TEST_F(net_host_fixture, a_denied_joiner_is_never_announced_and_its_departure_is_not_told)
{
    // The host demands a password, so a join whose password is empty or wrong is denied.
    host("secret");
    const size_t honest = join_peer("honest", "secret");
    struct denial_case
    {
        const char *password;
        std::vector<uint8_t> body; // after the header
    };
    // An empty password is denied with reason 9 and a wrong one with reason 10. Each body is two
    // NUL-terminated strings: a text, then "error=" and the same index.
    const denial_case cases[] = {
        {"", {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', '9', 0, 'e', 'r', 'r', 'o', 'r', '=', '9', 0}},
        {"wrong", {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', '1', '0', 0, 'e', 'r', 'r', 'o', 'r', '=', '1', '0', 0}},
    };
    for (const denial_case &test : cases)
    {
        SCOPED_TRACE(test.password);
        // The peer only connects, then writes its join request by hand so the password can be set
        // per case.
        const size_t joiner = connect_peer();
        peers[joiner]->send_bytes(raw_join_request("intruder", test.password, player_record(1)));
        // Library type 4 is the denial, and the peer waits until it arrives.
        ASSERT_TRUE(pump_until([&] { return !library_packets_of(joiner, 4).empty(); }));
        const std::vector<uint8_t> denial = library_packets_of(joiner, 4)[0];
        EXPECT_EQ(std::vector<uint8_t>(denial.begin() + 8, denial.end()), test.body);
        // A denied joiner is sent no player records at all.
        EXPECT_EQ(library_packets_of(joiner, 3).size(), 0u);
        const size_t before = received[honest].size();
        peers[joiner].reset(new raw_peer(-1)); // closes the connection
        // A count of two (the host and the honest peer) shows that the host has seen the denied
        // connection close.
        ASSERT_TRUE(pump_until([&] { return host_player_count() == 2; }));
        pump_a_while();
        EXPECT_EQ(received[honest].size(), before) << "no announcement, no deletion notice";
    }
}

TEST_F(net_host_fixture, a_departure_is_told_only_about_players_who_had_joined)
{
    const size_t watcher = join_peer("watcher");
    // This connection sits between two joins but never sends a join request.
    const size_t unjoined = connect_peer();
    const size_t leaver = join_peer("leaver");
    const int16_t leaver_id = id_of_peer(leaver);
    // The connection that never joined is not announced to the newcomer.
    EXPECT_EQ(subjects_of(library_packets_of(leaver, 3)),
              (std::vector<int16_t>{0, id_of_peer(watcher), leaver_id, leaver_id}));
    // After the unjoined peer closes, the count of three is the host, the watcher and the leaver.
    peers[unjoined].reset(new raw_peer(-1));
    ASSERT_TRUE(pump_until([&] { return host_player_count() == 3; }));
    pump_a_while();
    // No type 5 deletion notice went out for the connection that never joined.
    EXPECT_TRUE(library_packets_of(watcher, 5).empty());
    peers[leaver].reset(new raw_peer(-1));
    ASSERT_TRUE(pump_until([&] { return library_packets_of(watcher, 5).size() == 1; }));
    // The notice has type 0x8005 and length 10, since it is the 8-byte header plus a big-endian
    // 16-bit id. It is addressed to the watcher and sent from 254, and it carries the leaver's id
    // in its last byte.
    EXPECT_EQ(library_packets_of(watcher, 5)[0], bytes_of({0x80, 0x05, 0, 10, (uint8_t)id_of_peer(watcher), 254, 0, 0, 0,
                                                            (uint8_t)leaver_id}));
    // The host's game sees exactly one deletion status, and its count of two is the host plus the
    // watcher.
    ASSERT_TRUE(pump_until([&] { return count_status(_player_deleted_packet_public) == 1; }));
    EXPECT_EQ(net_get_player_count(game), 2);
}

TEST_F(net_host_fixture, deleting_the_connections_ends_every_client)
{
    for (const char *name : {"a", "b", "c"}) join_peer(name);
    // A true result comes with an empty player list and no listener endpoint left.
    EXPECT_TRUE(delete_server_connections(game));
    EXPECT_EQ(host_player_count(), 0);
    EXPECT_EQ(net_get_listener_endpoint(game), nullptr);
    // Each raw peer keeps reading until it sees its connection end, with the wait bounded at five
    // seconds and polled every millisecond.
    for (size_t peer = 0; peer < peers.size(); peer++)
    {
        // The close is on its way through the loopback: the net guards only against a hang.
        EXPECT_TRUE(wait_until([&] { return peers[peer]->receive_packets(), peers[peer]->ended; }, std::chrono::seconds(5),
                               std::chrono::milliseconds(1)))
            << peer;
    }
}

// A program out of time (the simulator's wall-clock limit) waits for no
// orderly close: net_exit then closes the rest abortively.
TEST_F(net_host_fixture, a_cancelled_teardown_waits_for_no_close)
{
    for (const char *name : {"a", "b"}) join_peer(name);
    // The check returns true, so the teardown stops early and returns false.
    set_net_exit_cancel_check([] { return true; });
    EXPECT_FALSE(delete_server_connections(game));
    // The check is reset at once so that later teardowns run in full.
    set_net_exit_cancel_check(nullptr);
    // All three slots (the host and two peers) are still counted after the cancelled teardown.
    EXPECT_EQ(host_player_count(), 3);
}

TEST_F(net_host_fixture, packets_are_routed_by_their_address)
{
    const size_t sender = join_peer("sender"), other = join_peer("other");
    const size_t leaver = join_peer("leaver");
    const int16_t sender_id = id_of_peer(sender), other_id = id_of_peer(other), leaver_id = id_of_peer(leaver);
    // The leaver is closed first so that one case can address an id that no longer has a slot.
    peers[leaver].reset(new raw_peer(-1));
    ASSERT_TRUE(pump_until([&] { return host_player_count() == 3; }));
    pump_a_while(); // the deletion notices

    struct routing_case
    {
        const char *name;
        std::vector<uint8_t> bytes; // what the sender writes
        bool to_sender, to_other, to_host_game;
    };
    // A library type 9 packet to the server, followed in the same write by the broadcast chat. The
    // case expects the chat to be delivered all the same.
    std::vector<uint8_t> stopper = wire_packet(0x8009, 8, kSendToServer);
    const std::vector<uint8_t> chat = wire_packet(_chat_packet, 60, kSendToAllPlayers, 77, 0x41);
    stopper.insert(stopper.end(), chat.begin(), chat.end());
    // Expected reach of each case: a broadcast goes to both peers and the host's game, and a
    // directed chat goes only to its target. A chat to a departed id or of the unknown game type
    // 12 goes nowhere, and a packet to the server goes only to the host's game.
    const routing_case cases[] = {
        {"to everybody, the sender included, with a forged sender", chat, true, true, true},
        {"to one player", wire_packet(_chat_packet, 60, (uint8_t)other_id, 0, 0x42), false, true, false},
        {"to a player who left", wire_packet(_chat_packet, 60, (uint8_t)leaver_id, 0, 0x43), false, false, false},
        {"to the host's game", wire_packet(_request_more_commands_packet, 8, kSendToServer), false, false, true},
        {"a game type of 12", wire_packet(12, 8, kSendToAllPlayers), false, false, false},
        {"library type 9, then a chat handled on a later pass", stopper, true, true, true},
    };
    for (const routing_case &test : cases)
    {
        SCOPED_TRACE(test.name);
        const size_t sender_before = received[sender].size(), other_before = received[other].size();
        delivered_packets.clear();
        peers[sender]->send_bytes(test.bytes);
        // Sixty passes give the host time to route and deliver whatever each case produces.
        pump_a_while(60);
        // The booleans add as 0 or 1, so each peer must gain exactly the packets its case expects.
        ASSERT_EQ(received[sender].size(), sender_before + test.to_sender);
        ASSERT_EQ(received[other].size(), other_before + test.to_other);
        // Packets without the library bit are the ones that reached the host's own game as game
        // packets.
        const size_t host_game = std::count_if(delivered_packets.begin(), delivered_packets.end(), [](const auto &p) {
            return !(((const net_message_header *)p.data())->what & kNetLibPacketBit);
        });
        EXPECT_EQ(host_game, test.to_host_game ? 1u : 0u);
        if (test.to_other)
        {
            EXPECT_EQ(received[other].back()[5], sender_id) << "the slot's id replaces `from`";
        }
    }
}

TEST_F(net_host_fixture, a_packet_split_over_many_writes_arrives_whole)
{
    const size_t slow = join_peer("slow", "", 4096);
    const int16_t slow_id = id_of_peer(slow);
    const chat_appearance appearance = {"host", 1, 2, 3, 0};
    // The text is 3900 bytes long, and each packet's first six characters are overwritten with its
    // sequence number.
    std::string text(3900, 'x');
    // The peer does not read while the host writes until the sockets are
    // full and the host's queue holds what they refused, cut wherever the
    // socket stopped; then a few more.
    int32_t count = 0, after_held_back = 0;
    bool held_back = false;
    // The loop stops once eight packets have gone out after a backlog was first seen. It also
    // stops at 4000 packets or 20000 turns, so it always ends.
    for (int32_t turn = 0; after_held_back < 8 && count < 4000 && turn < 20000; turn++)
    {
        // A packet is queued only when more than 4000 bytes are free, so a whole chat of about
        // 3900 text bytes plus its header fits.
        if (net_get_player_client_outgoing_buffer_free_size(game, slow_id) > 4000)
        {
            // snprintf writes six digits and a terminator into the text's first seven bytes;
            // packet 42, for example, becomes "000042".
            snprintf(&text[0], 8, "%06d", count);
            // Putting back the 'x' over the terminator keeps the string 3900 characters long.
            text[6] = 'x';
            uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
            ASSERT_GT(build_chat_packet(packet, sizeof(packet), &appearance, (uint8_t)slow_id, 0,
                                        _directed_chat_message, slow_id, text.c_str()),
                      0);
            ASSERT_TRUE(net_send(game, packet, 0));
            count++;
            // Only packets sent after a backlog appeared count toward the stop condition.
            after_held_back += held_back;
        }
        net_process(game);
        // Free space below DEFAULT_NET_QUEUE_SIZE - 1 means the host's queue is holding bytes the
        // socket refused, and the flag then stays set.
        held_back = held_back || net_get_player_client_outgoing_buffer_free_size(game, slow_id) < DEFAULT_NET_QUEUE_SIZE - 1;
    }
    EXPECT_TRUE(held_back);
    // Every packet that was queued must arrive before the contents are checked.
    ASSERT_TRUE(pump_until([&] { return game_packets_of(slow, _chat_packet).size() == (size_t)count; }));
    int32_t expected = 0;
    for (std::vector<uint8_t> packet : game_packets_of(slow, _chat_packet))
    {
        // Each chat is CHAT_TEXT_OFFSET bytes followed by the 3900 text bytes and their
        // terminator.
        ASSERT_EQ(packet.size(), (size_t)CHAT_TEXT_OFFSET + 3901);
        // Fields are swapped before the text offset is read from the packet.
        vesk_packet_byteswapping(packet.data(), false);
        char decoded[4000];
        decode_chat_text(extract_text_from_chat_packet(packet.data()), decoded, sizeof(decoded));
        // atoi reads the leading digits, so the numbers must come back as 0, 1, 2 and so on. A
        // lost, repeated or reordered packet would fail here.
        EXPECT_EQ(atoi(decoded), expected++);
        EXPECT_EQ(strlen(decoded), 3900u);
    }
    // The slow peer is still connected after the backlog, alongside the host.
    EXPECT_EQ(host_player_count(), 2);
}

TEST_F(net_host_fixture, a_hostile_peer_changes_nothing_and_the_honest_one_keeps_receiving)
{
    const size_t honest = join_peer("honest");
    const int16_t honest_id = id_of_peer(honest);
    struct hostile_case
    {
        const char *name;
        bool joined;
        std::function<std::vector<uint8_t>(void)> bytes;
        bool close_after;
        bool dropped; // the host ends the connection
    };
    const std::vector<uint8_t> other_record = player_record(0x66);
    // Each case gives whether the peer joins first, the bytes it writes and whether it closes
    // after writing. It also gives whether the host is expected to end the connection. That is
    // expected only for the lengths 0, 7, 4097 and 65535, none of which lies in the 8 to 4096
    // range the other cases use.
    const hostile_case cases[] = {
        {"library type 0 to everybody", true, [] { auto p = raw_join_request("x", "", player_record(1)); p[4] = 255; return p; }, false, false},
        {"type 5 to 254 naming the host's player", true, [] { return raw_library_packet(5, 254, {0, 0}); }, false, false},
        {"type 3 with the owner flag to the host's player", true,
         [] { return raw_new_player(0, 100, true, "me", player_record(2)); }, false, false},
        {"type 2 with 4088 bytes", true, [] { return raw_library_packet(2, 254, std::vector<uint8_t>(4088, 1)); }, false, false},
        {"type 1 naming another player", true,
         [&] {
             // The body starts with the honest player's id as a big-endian 16-bit value, followed
             // by a different record, so the packet tries to replace the honest player's record.
             std::vector<uint8_t> body = {0, (uint8_t)honest_id};
             body.insert(body.end(), other_record.begin(), other_record.end());
             return raw_library_packet(1, 254, body);
         },
         false, false},
        {"a second join request", true, [] { return raw_join_request("renamed", "", player_record(4)); }, false, false},
        {"type 1 for itself with 100 bytes", true,
         [&] { return raw_library_packet(1, 254, std::vector<uint8_t>(102, 0)); }, false, false},
        {"type 2 with 10 bytes", true, [] { return raw_library_packet(2, 254, std::vector<uint8_t>(10, 1)); }, false, false},
        {"a chat before the join", false, [] { return wire_packet(_chat_packet, 60, kSendToAllPlayers); }, false, false},
        {"messageLen 0", true, [] { return wire_packet(_chat_packet, 0, kSendToAllPlayers); }, false, true},
        {"messageLen 7", true, [] { return wire_packet(_chat_packet, 7, kSendToAllPlayers); }, false, true},
        {"messageLen 4097", true, [] { return wire_packet(_chat_packet, 4097, kSendToAllPlayers); }, false, true},
        {"messageLen 65535", true, [] { return wire_packet(_chat_packet, 65535, kSendToAllPlayers); }, false, true},
        {"a truncated packet, then a close", true,
         [] { auto p = wire_packet(_chat_packet, 60, kSendToAllPlayers); p.resize(30); return p; }, true, false},
        {"begin sync to everybody", true, [] { return wire_packet(_begin_sync_data_packet, 8, kSendToAllPlayers); }, false, false},
        {"a description to everybody", true, [] { return wire_packet(_vesk_game_description_packet, 600, kSendToAllPlayers); }, false, false},
        {"a configuration broadcast", true, [] { return wire_packet(_configuration_packet, 16, kSendToAllPlayers, 0, 0); }, false, false},
        {"a ping with latencies", true, [] { return wire_packet(_ping_packet, 18, kSendToAllPlayers); }, false, false},
        {"a midgame start to one player", true, [&] { return wire_packet(_begin_game_midgame_packet, 134, (uint8_t)honest_id); }, false, false},
        {"cooperative veterans to everybody", true, [] { return wire_packet(_coop_vets_packet, 48, kSendToAllPlayers); }, false, false},
    };
    for (const hostile_case &test : cases)
    {
        SCOPED_TRACE(test.name);
        // Each case gets a fresh peer, either joined or only connected as the case asks.
        const size_t attacker = test.joined ? join_peer("attacker") : connect_peer();
        // The count is read after that peer is in place, so a dropped connection must bring it
        // down by exactly one.
        const int16_t players = host_player_count();
        const size_t honest_before = received[honest].size();
        delivered_packets.clear();
        // The truncated case writes 30 of its 60 declared bytes and then closes without sending
        // the rest.
        peers[attacker]->send_bytes(test.bytes());
        if (test.close_after) peers[attacker].reset(new raw_peer(-1));
        pump_a_while(60);

        const bool gone = test.dropped || test.close_after;
        if (gone)
        {
            EXPECT_TRUE(pump_until([&] { return host_player_count() == players - 1; }));
        }
        else
        {
            EXPECT_EQ(host_player_count(), players) << "the attacker stays";
        }
        if (test.dropped)
        {
            EXPECT_TRUE(pump_until([&] { return peers[attacker]->ended; }));
        }
        // Nothing reached the honest player but a deletion notice, and the
        // host's own player, id, record and game data are as they were.
        for (size_t index = honest_before; index < received[honest].size(); index++)
        {
            EXPECT_EQ(packet_what(received[honest][index]), 0x8005) << index;
        }
        // The host keeps local id 0 and its own record, and no player with id 100 appears in the
        // client's description. Also checked: the game data length stays 0 and the honest slot's
        // first record byte still equals the value it joined with.
        EXPECT_EQ(net_get_local_player_id(game), 0);
        EXPECT_NE(net_player_id_to_player_index(&game->server->game_desc, 0), NONE);
        EXPECT_EQ(net_player_id_to_player_index(&game->client.game_desc, 100), NONE);
        EXPECT_EQ(game->server->game_data_length, 0);
        const int16_t honest_slot = server_player_id_to_server_players_index(game, honest_id);
        EXPECT_EQ(game->server->server_players[honest_slot].player_data[0], honest);
        for (const std::vector<uint8_t> &packet : delivered_packets)
        {
            EXPECT_TRUE(((const net_message_header *)packet.data())->what & kNetLibPacketBit)
                << "no game packet reached the host's game";
        }
        // A broadcast from the host's own game must still reach the honest peer after each case.
        host_sends_begin_sync(game);
        EXPECT_TRUE(pump_until([&] { return game_packets_of(honest, _begin_sync_data_packet).size() > 0; }));
        received[honest].clear();
        // The remaining connection is closed so that every case starts again from the host plus
        // the honest peer.
        if (!gone) peers[attacker].reset(new raw_peer(-1));
        ASSERT_TRUE(pump_until([&] { return host_player_count() == 2; }));
        pump_a_while(5);
        // Notices that arrive while the count settles are cleared so they cannot count toward the
        // next case.
        received[honest].clear();
    }
}

TEST_F(net_host_fixture, a_seventeenth_player_is_refused_and_closed)
{
    // Joined: a connection that has not joined would make room for the newcomer.
    for (int32_t peer = 0; peer < MAXIMUM_NETWORK_PLAYERS - 1; peer++) join_peer("p" + std::to_string(peer));
    // The host plus the fifteen joiners fill all MAXIMUM_NETWORK_PLAYERS slots.
    ASSERT_EQ(host_player_count(), MAXIMUM_NETWORK_PLAYERS);
    {
        // Refusing the extra connection trips one assertion with this text, and the guard expects
        // exactly one.
        expected_assertions expect(1, "context->player_id!=NONE");
        // The extra peer only connects, and the test waits until the host has ended its
        // connection.
        peers.push_back(std::make_unique<raw_peer>(port, kNMStreamMode));
        received.emplace_back();
        EXPECT_TRUE(pump_until([&] { return peers.back()->ended; }));
    }
    EXPECT_EQ(host_player_count(), MAXIMUM_NETWORK_PLAYERS);
}

// ---- a library client facing a raw host ---------------------------------------------

namespace {

// A raw host on its own thread: takes one connection, reads the join request
// and answers with `answer` (nothing when empty), then waits for the close,
// or closes at once after its answer when `closes`.
struct scripted_host
{
    // The listener is declared before the thread, so it is built before the thread starts, since
    // members are built in declaration order. The same holds for join_request.
    raw_listener listener;
    std::vector<uint8_t> join_request;
    std::thread thread;

    explicit scripted_host(std::vector<uint8_t> answer, bool closes = false)
        : thread([this, answer, closes] {
              // The accept waits with a bound of 3000. The loop below then polls the connection up
              // to 3000 times with 1 ms pauses, until a packet arrives or the connection ends.
              raw_peer connection(listener.accept_connection(3000));
              for (int turn = 0; turn < 3000 && join_request.empty() && !connection.ended; turn++)
              {
                  std::vector<std::vector<uint8_t>> packets = connection.receive_packets();
                  // Only the first packet received is kept, as the join request.
                  if (!packets.empty()) join_request = packets[0];
                  else usleep(1000);
              }
              if (!answer.empty()) connection.send_bytes(answer);
              if (closes) return;
              int error = -1;
              // Reads are repeated up to 300 times, until a read reports an error value of 0.
              for (int turn = 0; turn < 300 && error != 0; turn++) connection.receive(10, &error);
          })
    {
    }
    // Joining here blocks until the script has finished, so the host cannot outlive its caller's
    // scope.
    ~scripted_host() { thread.join(); }
};

struct client_outcome
{
    bool joined;
    std::string failure;
    int16_t players;
    // The count of player-left statuses the game received.
    size_t left; // the word that this player left the game, as its game reads it
};

// Runs one client join against a scripted host. The host sits in an inner scope, so its thread has
// been joined before EndUber runs.
client_outcome join_scripted_host(const std::vector<uint8_t> &answer, net_progress_procedure progress = nullptr,
                                  bool host_closes = false)
{
    net_game_data *const game = enter_test_network_game(progress);
    client_outcome outcome = {false, "", 0, 0};
    if (!game) return outcome;
    {
        scripted_host host(answer, host_closes);
        ProtocolConfig *config = create_config_for_internet(kModuleID, "Game", 0x7F000001, host.listener.port);
        // The "unchanged" seed shows whether join_game wrote a failure text at all.
        char failure[64] = "unchanged";
        const std::vector<uint8_t> record = player_record(5);
        outcome.joined = join_game(game, config, "client", "", record.data(), (int32_t)record.size(), failure,
                                   sizeof(failure), false);
        ProtocolDisposeConfig(config);
        outcome.failure = failure;
        // A host that closed at once has its end read (bounded: a pause spends little of it).
        hang_net net(std::chrono::seconds(5));
        // This loop runs only when the host closes, and it keeps processing until the player-left
        // status appears. It is bounded by 3000 turns and by the five-second net.
        for (int32_t turn = 0; host_closes && turn < 3000 && !net.spent() && !count_status(_player_left_game_packet_public);
             turn++)
            net_process(game), usleep(1000);
        outcome.players = net_get_player_count(game);
        outcome.left = count_status(_player_left_game_packet_public);
        // net_exit runs before the scripted host's destructor joins its thread.
        net_exit(game);
    }
    EndUber();
    return outcome;
}

std::vector<uint8_t> denial(const std::vector<uint8_t> &body)
{
    // The denial is library type 4, with its sender byte at offset 5 set to 254, the id the host
    // speaks as.
    std::vector<uint8_t> packet = raw_library_packet(4, 0, body);
    packet[5] = 254;
    return packet;
}

} // namespace

TEST(net_client, denials_give_the_local_text_for_a_reason_index)
{
    struct denial_case
    {
        std::vector<uint8_t> body;
        const char *failure;
    };
    // Indices 9 and 10 are replaced by the local texts "message 9" and "message 10". With index 11
    // the host's own text "no" is kept. A body too short for any text leaves the failure empty.
    const denial_case cases[] = {
        {{'n', 'o', 0, 'e', 'r', 'r', 'o', 'r', '=', '9', 0}, "message 9"},
        {{'n', 'o', 0, 'e', 'r', 'r', 'o', 'r', '=', '1', '0', 0}, "message 10"},
        {{'n', 'o', 0, 'e', 'r', 'r', 'o', 'r', '=', '1', '1', 0}, "no"},
        {{'f', 'u', 'l', 'l'}, "ful"}, // the last byte is forced to the terminator
        {{'x'}, ""},                   // 9 bytes: no text
        {{}, ""},
    };
    for (const denial_case &test : cases)
    {
        // Each case is a separate join against a new scripted host that answers with the denial.
        const client_outcome outcome = join_scripted_host(denial(test.body));
        EXPECT_FALSE(outcome.joined) << test.failure;
        EXPECT_EQ(outcome.failure, test.failure);
    }
}

TEST(net_client, a_host_announcing_twenty_players_fills_sixteen_and_the_join_completes)
{
    std::vector<uint8_t> answer;
    // The host announces ids 1 to 20, more than the client can list, and then the client's own
    // record with id 21.
    for (int16_t id = 1; id <= 20; id++)
    {
        const std::vector<uint8_t> packet = raw_new_player(21, id, false, "p", player_record(1));
        answer.insert(answer.end(), packet.begin(), packet.end());
    }
    const std::vector<uint8_t> own = raw_new_player(21, 21, true, "client", player_record(5));
    answer.insert(answer.end(), own.begin(), own.end());
    const client_outcome outcome = join_scripted_host(answer);
    EXPECT_TRUE(outcome.joined) << outcome.failure;
    // The client fills every slot up to MAXIMUM_NETWORK_PLAYERS and still completes the join.
    EXPECT_EQ(outcome.players, MAXIMUM_NETWORK_PLAYERS);
}

namespace {

uint32_t fake_now = 0;
// The clock advances by one on every reading, so the times recorded count readings.
uint32_t fake_clock(void) { return ++fake_now; } // a millisecond a reading
std::vector<std::pair<int16_t, uint32_t>> progress_calls;
// Each call records the operation and the fake time at which it happened.
bool record_progress(int16_t operation, const char *, int32_t)
{
    progress_calls.emplace_back(operation, fake_now);
    return false;
}

} // namespace

// A host whose last packets (players it announces) reach the client with the
// close: the client reads them, then acts on the end, and lists nobody after
// it, so its game reads the connection as gone (once a player announced after
// the close kept a joiner in its start barrier until its time ran out).
TEST(net_client, a_host_that_closes_after_announcing_players_leaves_nobody_listed)
{
    // The client's own record comes first, then the records for ids 0 to 2, and the host closes
    // straight after sending them.
    std::vector<uint8_t> answer = raw_new_player(3, 3, true, "client", player_record(5));
    for (int16_t id = 0; id < 3; id++)
    {
        const std::vector<uint8_t> packet = raw_new_player(3, id, false, "p", player_record(1));
        answer.insert(answer.end(), packet.begin(), packet.end());
    }
    const client_outcome outcome = join_scripted_host(answer, nullptr, true);
    EXPECT_TRUE(outcome.joined) << outcome.failure;
    // The game receives exactly one player-left status, and after the close no players are
    // counted.
    EXPECT_EQ(outcome.left, 1u);
    EXPECT_EQ(outcome.players, 0);
}

TEST(net_client, an_unanswered_join_times_out_after_five_seconds_with_the_dialog_from_the_first)
{
    fake_now = 0;
    progress_calls.clear();
    // The fake clock replaces the tick count for the whole join, and it is removed before any
    // assertion can return.
    set_machine_tick_count_for_tests(fake_clock);
    // An empty answer means the scripted host never replies to the join request.
    const client_outcome outcome = join_scripted_host({}, record_progress);
    const uint32_t ended = fake_now;
    set_machine_tick_count_for_tests(nullptr);
    EXPECT_FALSE(outcome.joined);
    // An unanswered join fails with the local text "message 2".
    EXPECT_EQ(outcome.failure, "message 2");
    ASSERT_GE(progress_calls.size(), 4u);
    // The first progress call is operation 0, at roughly the 1000th clock reading.
    EXPECT_EQ(progress_calls.front().first, 0);
    EXPECT_GE(progress_calls.front().second, 1000u);
    EXPECT_LT(progress_calls.front().second, 1100u);
    EXPECT_EQ(progress_calls[1].first, 5);
    EXPECT_EQ(progress_calls[2].first, 4);
    // The last progress call is operation 3, at roughly the 5000th reading, which is the
    // five-second time-out.
    EXPECT_EQ(progress_calls.back().first, 3);
    EXPECT_GE(progress_calls.back().second, 5000u);
    EXPECT_LT(progress_calls.back().second, 5100u);
    // The whole join used fewer than 30000 clock readings.
    EXPECT_LT(ended, 30000u);
}

TEST_F(net_host_fixture, the_hosts_own_packets_loop_back_without_a_socket)
{
    struct own_case
    {
        uint8_t to;
        int32_t passes_before_delivery; // 0: in the sending frame's pass
    };
    // A packet to the server is delivered in the same pass as the send. One to the host's own id
    // 0, or to everybody, is delivered one pass later.
    const own_case cases[] = {{kSendToServer, 0}, {0, 1}, {kSendToAllPlayers, 1}};
    for (const own_case &test : cases)
    {
        SCOPED_TRACE(test.to);
        pump_a_while(3);
        delivered_packets.clear();
        uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
        ASSERT_EQ(build_request_more_commands_packet(packet, sizeof(packet), test.to), 8);
        ASSERT_TRUE(net_send(game, packet, 0));
        for (int32_t pass = 0; pass < test.passes_before_delivery; pass++)
        {
            net_process(game);
            // Nothing may be delivered before the case's pass comes.
            EXPECT_TRUE(delivered_packets.empty());
        }
        net_process(game);
        ASSERT_EQ(delivered_packets.size(), 1u);
        // The delivered packet's sender is the host's own id, 0.
        EXPECT_EQ(((const net_message_header *)delivered_packets[0].data())->from, 0);
    }
}

} // namespace net_library_test_file
