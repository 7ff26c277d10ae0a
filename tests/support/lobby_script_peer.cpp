// The scripted service end of lobby connections.  See lobby_script_peer.h.

#include "support/lobby_script_peer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "metaserver_lib/DiffieHellman.h"
#include "metaserver_lib/encodePackets.h"
#include "support/machine_pace.h"

// Each builder fills only the fields its kind uses; the rest keep the struct's defaults.
lobby_script_step lobby_accept(void) { return {lobby_script_step::accept_connection}; }
lobby_script_step lobby_expect(int16_t type, int32_t milliseconds)
{
    return {lobby_script_step::expect, type, {}, milliseconds};
}
lobby_script_step lobby_send(int16_t type, std::vector<uint8_t> body)
{
    return {lobby_script_step::send, type, std::move(body)};
}
lobby_script_step lobby_send_raw(std::vector<uint8_t> bytes)
{
    return {lobby_script_step::send_raw, 0, std::move(bytes)};
}
lobby_script_step lobby_send_key(void) { return {lobby_script_step::send_key}; }
lobby_script_step lobby_wait_for_close(int32_t milliseconds)
{
    return {lobby_script_step::wait_for_close, 0, {}, milliseconds};
}
lobby_script_step lobby_close(void) { return {lobby_script_step::close_connection}; }
lobby_script_step lobby_idle(int32_t milliseconds) { return {lobby_script_step::idle, 0, {}, milliseconds}; }

std::vector<lobby_script_step> concat_steps(std::vector<std::vector<lobby_script_step>> parts)
{
    std::vector<lobby_script_step> all;
    for (auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Big-endian; only the low 16 bits of value are written.
void put_be16(std::vector<uint8_t> &out, int32_t value)
{
    out.push_back((uint8_t)(value >> 8));
    out.push_back((uint8_t)value);
}

void put_be32(std::vector<uint8_t> &out, int64_t value)
{
    // Low 32 bits, high byte first: 0x7F000001 becomes 7F 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((uint8_t)(value >> shift));
}

std::vector<uint8_t> lobby_server_message(int32_t code, const char *text)
{
    std::vector<uint8_t> body;
    put_be32(body, code);
    // The text is copied with its terminating zero.
    body.insert(body.end(), text, text + strlen(text) + 1);
    return body;
}

std::vector<lobby_script_step> lobby_login_opening(void)
{
    // The client's 203 packet must come first, because send_key needs the key it carries; the 100
    // that follows is decoded with the session key.
    return {lobby_accept(), lobby_expect(203), lobby_send_key(), lobby_expect(100)};
}

std::vector<lobby_script_step> lobby_challenge_and_rooms(int16_t type, const uint8_t salt[16],
                                                         const std::vector<uint8_t> &rooms)
{
    // Challenge body: the two-byte type, then the 16-byte salt.
    std::vector<uint8_t> challenge;
    put_be16(challenge, type);
    challenge.insert(challenge.end(), salt, salt + 16);
    std::vector<uint8_t> login;
    put_be32(login, 77); // user id
    put_be16(login, 5); // order
    put_be16(login, 0);
    // 32 filler letters, A to Z then repeating.
    for (int i = 0; i < 32; ++i) login.push_back((uint8_t)('A' + i % 26));
    // The rooms packet, type 0, follows the login reply without waiting for the client.
    return {lobby_send(6, challenge), lobby_expect(109), lobby_send(7, login), lobby_send(0, rooms)};
}

std::vector<lobby_script_step> lobby_room_welcome(void)
{
    std::vector<uint8_t> room_login;
    put_be32(room_login, 77);
    put_be16(room_login, 40); // players per room
    put_be16(room_login, 0);
    // On a room connection, after the key exchange, the client's 101 and then its 103 must both
    // arrive before the server message and room login are sent.
    return {lobby_accept(),
            lobby_expect(203),
            lobby_send_key(),
            lobby_expect(101),
            lobby_expect(103),
            lobby_send(3, lobby_server_message(8)),
            lobby_send(9, room_login),
            lobby_wait_for_close()};
}

lobby_script_peer::lobby_script_peer(std::vector<lobby_script_step> steps) : script(std::move(steps)) {}

lobby_script_peer::~lobby_script_peer()
{
    // Joined so the thread never outlives the peer whose members it uses.
    if (thread.joinable()) thread.join();
}

// Runs the script on its own thread; finish or the destructor joins it.
void lobby_script_peer::start(void) { thread = std::thread([this] { run(); }); }

std::string lobby_script_peer::finish(void)
{
    if (thread.joinable()) thread.join();
    // After the join, failure is final; empty means every step passed.
    return failure;
}

std::vector<uint8_t> lobby_script_peer::room_entry(int16_t room_id, int16_t room_type) const
{
    std::vector<uint8_t> entry;
    put_be16(entry, room_id);
    put_be16(entry, 3); // players
    put_be32(entry, 0x7F000001); // 127.0.0.1
    put_be16(entry, listener.port);
    put_be16(entry, 1); // games
    put_be16(entry, room_type);
    put_be16(entry, 0); // flags
    // Entries are padded with zeros to 24 bytes.
    entry.resize(24, 0);
    return entry;
}

std::vector<uint8_t> lobby_script_peer::body_of(int16_t type)
{
    // Locked because the peer thread appends to received; returns the first packet of that type,
    // or an empty body if none came.
    std::lock_guard<std::mutex> guard(lock);
    for (const lobby_received_packet &packet : received)
        if (packet.type == type) return packet.body;
    return {};
}

void lobby_script_peer::run(void)
{
    // The client runs on the test's thread: a pause of the whole process
    // stops it with this one, so a step's time is counted as running_time
    // (a pause spends at most a second of it), not on the wall clock.
    const auto left_of = [](running_time &ran, int32_t milliseconds) {
        // A 300 ms step after 120 ms counted leaves 180; never below zero.
        return std::max<int32_t>(
            0, milliseconds - (int32_t)std::chrono::duration_cast<std::chrono::milliseconds>(ran.look()).count());
    };
    std::unique_ptr<raw_peer> connection;
    std::vector<uint8_t> unframed;
    uint8_t my_private[8], key[8];
    bool keyed = false, peer_key_seen = false;
    uint8_t peer_public[8] = {};

    // The next packet within `milliseconds`: false at the end of the stream
    // or time, after a last look at what came meanwhile.
    auto next_packet = [&](int32_t milliseconds, lobby_received_packet *packet, bool *ended) -> bool {
        running_time ran;
        *ended = false;
        for (bool last_look = false;; )
        {
            // A frame is an 8-byte header (two leading bytes, the type, then a 32-bit length that
            // counts the header) and its body: a length of 20 carries a 12-byte body.
            if (unframed.size() >= 8)
            {
                const uint32_t length = (uint32_t)unframed[4] << 24 | (uint32_t)unframed[5] << 16 |
                                        (uint32_t)unframed[6] << 8 | unframed[7];
                // A length below 8 is never taken as a packet; the loop keeps receiving until time
                // runs out.
                if (length >= 8 && unframed.size() >= length)
                {
                    packet->type = (int16_t)(unframed[2] << 8 | unframed[3]);
                    packet->body.assign(unframed.begin() + 8, unframed.begin() + length);
                    unframed.erase(unframed.begin(), unframed.begin() + length);
                    // Once keyed, every body but a key packet's is decoded; a decode failure
                    // returns false without setting ended, so callers report a missing packet.
                    if (keyed && packet->type != 203)
                    {
                        const int32_t body = decodeData(packet->body.data(), (int32_t)packet->body.size(), key);
                        if (body < 0) return false;
                        packet->body.resize((size_t)body);
                    }
                    return true;
                }
            }
            // The last look is only at bytes already buffered after the final receive.
            if (last_look) return false;
            const int32_t left = left_of(ran, milliseconds);
            // With no time left, one receive with a zero wait still runs before the last look.
            last_look = left == 0;
            int error = -1;
            // Waits at most 50 ms at a time, so the time left is rechecked often; a non-negative
            // error means the stream ended.
            const std::vector<uint8_t> bytes = connection->receive(left < 50 ? left : 50, &error);
            if (error >= 0)
            {
                *ended = true;
                return false;
            }
            unframed.insert(unframed.end(), bytes.begin(), bytes.end());
        }
    };
    auto send_packet = [&](int16_t type, std::vector<uint8_t> body, bool encode) {
        if (encode)
        {
            const size_t plain = body.size();
            // encodeData works in place and needs LOBBY_CODEC_OVERHEAD spare bytes after the plain
            // text, all of which are sent.
            body.resize(plain + LOBBY_CODEC_OVERHEAD);
            encodeData(body.data(), (int32_t)plain, key);
        }
        // Header: two marker bytes, the type, and a length that counts the 8 header bytes.
        std::vector<uint8_t> packet = {0xDE, 0xAD};
        put_be16(packet, type);
        put_be32(packet, (int64_t)(8 + body.size()));
        packet.insert(packet.end(), body.begin(), body.end());
        connection->send_bytes(packet);
    };

    // Stops at the first failure; later steps never run.
    for (size_t i = 0; i < script.size() && failure.empty(); ++i)
    {
        const lobby_script_step &step = script[i];
        // One-based count of the step now running.
        steps_begun = i + 1;
        const std::string where = "step " + std::to_string(i) + ": ";
        // Only accept and idle may run with no connection.
        if (step.kind != lobby_script_step::accept_connection && step.kind != lobby_script_step::idle && !connection)
        {
            failure = where + "no connection";
            break;
        }
        switch (step.kind)
        {
        case lobby_script_step::accept_connection:
        {
            const int fd = listener.accept_connection(step.milliseconds);
            if (fd < 0) failure = where + "nobody connected";
            // A failed accept leaves no connection; framing and key state are cleared for each new
            // connection.
            connection.reset(fd >= 0 ? new raw_peer(fd) : nullptr);
            unframed.clear();
            keyed = false;
            peer_key_seen = false;
            break;
        }
        case lobby_script_step::expect:
        {
            lobby_received_packet packet;
            bool ended = false;
            if (!next_packet(step.milliseconds, &packet, &ended))
            {
                failure = where + "no packet " + std::to_string(step.type) + (ended ? " (closed)" : "");
                break;
            }
            if (packet.type != step.type)
            {
                failure = where + "packet " + std::to_string(packet.type) + " instead of " + std::to_string(step.type);
                break;
            }
            // The client's public key is kept from its 203 packet for send_key; a shorter body
            // leaves it unseen.
            if (packet.type == 203 && packet.body.size() >= 8)
            {
                memcpy(peer_public, packet.body.data(), 8);
                peer_key_seen = true;
            }
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(packet);
            break;
        }
        case lobby_script_step::send_key:
        {
            uint8_t my_public[8];
            getPublicKey(my_public, my_private);
            // The key packet itself goes out plain, and only after it is sent is encoding switched
            // on.
            if (!peer_key_seen)
            {
                failure = where + "no key of the client's";
                break;
            }
            getSessionKey(key, my_private, peer_public);
            send_packet(203, std::vector<uint8_t>(my_public, my_public + 8), false);
            keyed = true;
            break;
        }
        // Bodies are encoded only once send_key has run on this connection.
        case lobby_script_step::send: send_packet(step.type, step.body, keyed); break;
        // Raw bytes skip framing and encoding.
        case lobby_script_step::send_raw: connection->send_bytes(step.body); break;
        case lobby_script_step::wait_for_close:
        {
            lobby_received_packet packet;
            bool ended = false;
            running_time ran;
            // Packets arriving meanwhile are recorded. The loop ends when the stream ends, or
            // after one last zero-time look once time is up; a decode failure that is not an end
            // also stops it and counts as no close.
            for (bool in_time = true; in_time && !ended;)
            {
                const int32_t left = left_of(ran, step.milliseconds);
                in_time = left > 0; // else a last look
                if (next_packet(left, &packet, &ended))
                {
                    std::lock_guard<std::mutex> guard(lock);
                    received.push_back(packet);
                }
                else if (!ended)
                    break;
            }
            if (!ended) failure = where + "the client did not close";
            break;
        }
        case lobby_script_step::close_connection: connection.reset(); break;
        // Idle sleeps on the wall clock, unlike the other steps, which count running time.
        case lobby_script_step::idle: std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds)); break;
        }
    }
    // True only when no step failed, including the no-connection case.
    script_done = failure.empty();
}
