/*
 * Implements the raw sockets that play the remote side of a network game. raw_peer connects to a
 * loopback host; in kNMNormalMode it binds its stream and a datagram socket to the same port and
 * sends that port first. receive_packets buffers incoming bytes and cuts out whole packets by the
 * length in bytes 2-3 of each 8-byte header. throttled_link accepts a joiner on its raw_listener,
 * opens its own connection to the host and moves bytes between them each turn with latency, a rate
 * limit and optional cuts. The builder functions write library packets in the same big-endian
 * layout.
 */
#include "net_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "networking/net_module.h"
#include "support/machine_pace.h"

static sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

raw_peer::raw_peer(uint16_t port, int32_t mode, int receive_buffer, uint32_t source)
{
    sockaddr_in address = loopback(0);
    // `source`, in host order, replaces the address bound from, e.g. 0x7F000002 makes the peer
    // connect from 127.0.0.2.
    if (source) address.sin_addr.s_addr = htonl(source);
    stream = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect so the smaller receive window applies to the connection.
    if (receive_buffer > 0) setsockopt(stream, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    if (mode == kNMNormalMode)
    {
        // The datagram socket is bound to port 0 first and getsockname reads the chosen port; the
        // stream is then bound to that same address, with SO_REUSEADDR set before its bind.
        datagram = socket(AF_INET, SOCK_DGRAM, 0);
        bind(datagram, (const sockaddr *)&address, sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(datagram, (sockaddr *)&address, &size);
        const int on = 1;
        setsockopt(stream, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        bind(stream, (const sockaddr *)&address, sizeof(address));
    }
    else if (source)
        bind(stream, (const sockaddr *)&address, sizeof(address));
    // Only used in kNMNormalMode, where it holds the port getsockname reported.
    const uint16_t own_port = ntohs(address.sin_port);
    address = loopback(port);
    // A failed connect marks the peer ended, so receive_packets never reads from it.
    if (connect(stream, (const sockaddr *)&address, sizeof(address)) != 0) ended = true;
    if (mode == kNMNormalMode)
    {
        // The port goes out big-endian, high byte first.
        const uint8_t bytes[2] = {(uint8_t)(own_port >> 8), (uint8_t)own_port};
        send(stream, bytes, 2, MSG_NOSIGNAL);
        // The host answers with its own two port bytes first, which receive_packets drops before
        // framing.
        port_bytes_pending = true;
    }
}

raw_peer::raw_peer(int accepted_stream) : stream(accepted_stream) {}

raw_peer::~raw_peer()
{
    // Either descriptor is -1 when it was never opened; an accepted peer has no datagram socket.
    if (stream >= 0) close(stream);
    if (datagram >= 0) close(datagram);
}

void raw_peer::send_bytes(const std::vector<uint8_t> &bytes)
{
    // MSG_NOSIGNAL keeps a send on a closed connection from raising SIGPIPE.
    send(stream, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Polls until `fd` is ready or `milliseconds` of running_time have passed,
// then looks once more.  The other end is often a thread of this process: a
// pause of the whole process stops it too, and a bound of the wall clock
// would be spent when the process went on, the other end's answer not sent.
static bool ready_within(int fd, short events, int milliseconds)
{
    pollfd ready{fd, events, 0};
    // Zero or negative milliseconds is a single look that does not wait.
    if (milliseconds <= 0) return poll(&ready, 1, 0) == 1;
    running_time ran;
    // Each poll waits at most 100 ms, so the running_time check comes round often enough to stop
    // near the bound.
    while (std::chrono::duration_cast<std::chrono::milliseconds>(ran.look()).count() < milliseconds)
        if (poll(&ready, 1, std::min(milliseconds, 100)) == 1) return true;
    return poll(&ready, 1, 0) == 1;
}

std::vector<uint8_t> raw_peer::receive(int milliseconds, int *error)
{
    std::vector<uint8_t> bytes;
    *error = -1;
    // When nothing is ready, *error stays -1 and no bytes are returned.
    if (!ready_within(stream, POLLIN, milliseconds)) return bytes;
    uint8_t buffer[8192];
    // MSG_DONTWAIT keeps the read from blocking even if the readiness reported was spurious.
    const ssize_t got = recv(stream, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) bytes.assign(buffer, buffer + got);
    else *error = got == 0 ? 0 : errno;
    return bytes;
}

std::vector<std::vector<uint8_t>> raw_peer::receive_packets(void)
{
    // At most 64 reads of up to 8192 bytes per call, so a host that keeps sending cannot hold a
    // pump turn here.
    for (int turn = 0; turn < 64 && !ended; turn++)
    {
        int error = -1;
        const std::vector<uint8_t> bytes = receive(0, &error);
        // A read of 0 (end of stream) or any errno but EAGAIN marks the peer ended; -1, nothing
        // ready, does not.
        if (error >= 0 && error != EAGAIN) ended = true;
        if (bytes.empty()) break;
        unframed.insert(unframed.end(), bytes.begin(), bytes.end());
    }
    // The two port bytes are dropped only once both have arrived, and no framing happens before
    // that, so they are never taken for a header.
    if (port_bytes_pending && unframed.size() >= 2)
    {
        unframed.erase(unframed.begin(), unframed.begin() + 2);
        port_bytes_pending = false;
    }
    std::vector<std::vector<uint8_t>> packets;
    size_t start = 0;
    while (!port_bytes_pending && unframed.size() - start >= 8)
    {
        // The length is big-endian in bytes 2-3 and counts the header, e.g. bytes 00 18 give a
        // 24-byte packet.
        const size_t length = (size_t)(unframed[start + 2] << 8 | unframed[start + 3]);
        // A length below 8 stops the framing rather than looping on it, and those bytes stay in
        // `unframed`.
        if (length < 8 || unframed.size() - start < length) break;
        packets.emplace_back(unframed.begin() + (long)start, unframed.begin() + (long)(start + length));
        start += length;
    }
    // Consumed packets are erased in one step; a partial packet stays at the front for the next
    // call.
    unframed.erase(unframed.begin(), unframed.begin() + (long)start);
    return packets;
}

raw_listener::raw_listener()
{
    socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // Bound to port 0 so the system chooses, and getsockname reads the port for connectors; the
    // backlog is 4.
    bind(socket_fd, (const sockaddr *)&address, sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(socket_fd, (sockaddr *)&address, &size);
    port = ntohs(address.sin_port);
    listen(socket_fd, 4);
}

raw_listener::~raw_listener()
{
    if (socket_fd >= 0) close(socket_fd);
}

int raw_listener::accept_connection(int milliseconds)
{
    if (!ready_within(socket_fd, POLLIN, milliseconds)) return -1;
    // Returns what accept returns, which can also be -1.
    return accept(socket_fd, nullptr, nullptr);
}

throttled_link::~throttled_link()
{
    // `stopping` is set before the join so the background loop ends after its current turn.
    stopping = true;
    if (turner.joinable()) turner.join();
    for (const int fd : {joiner, host})
        if (fd >= 0) close(fd);
}

// Sends what `pending` holds that `fd` takes now.
static void send_pending(int fd, std::vector<uint8_t> &pending)
{
    // MSG_DONTWAIT sends only what the socket takes now; the rest stays pending for a later turn.
    const ssize_t sent = pending.empty() ? 0 : send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) pending.erase(pending.begin(), pending.begin() + sent);
}

void throttled_link::turn(int milliseconds)
{
    // Once cut, both ends are closed and each turn just sleeps; for kind 2, SO_LINGER with a zero
    // timeout makes close send a reset in place of an end of stream.
    if (cut)
    {
        const linger reset = {1, 0};
        for (int *fd : {&joiner, &host})
            if (*fd >= 0) (cut == 2 && setsockopt(*fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset))), close(*fd), *fd = -1;
        // A poll with no descriptors is a plain sleep of `milliseconds`.
        return (void)poll(nullptr, 0, milliseconds);
    }
    // The link connects to the host only once a joiner has arrived, with a 2048-byte receive
    // buffer so the host's backlog builds in the host's own send buffer.
    if (joiner < 0 && (joiner = listener.accept_connection(milliseconds)) >= 0)
    {
        host = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 2048;
        setsockopt(host, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        const sockaddr_in address = loopback(host_port);
        connect(host, (const sockaddr *)&address, sizeof(address));
    }
    // Until a joiner arrives there is nothing to move.
    if (joiner < 0) return;
    // An ended side is polled with no events, so it does not wake the poll again.
    pollfd ready[2] = {{joiner, (short)(joiner_ended ? 0 : POLLIN), 0}, {host, (short)(host_ended ? 0 : POLLIN), 0}};
    poll(ready, 2, milliseconds);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double seconds = now.tv_sec + now.tv_nsec / 1e9;
    const double rate = bytes_per_second;
    // Credit grows with elapsed time at the current rate and is capped at a fifth of a second's
    // worth, e.g. at 10000 bytes/s, 50 ms adds 500 bytes and the cap is 2000; the first turn only
    // records the time.
    if (last_seconds >= 0) credit = std::min(credit + (seconds - last_seconds) * rate, rate / 5);
    last_seconds = seconds;
    uint8_t bytes[4096];
    const ssize_t from_joiner = joiner_ended ? -1 : recv(joiner, bytes, sizeof(bytes), MSG_DONTWAIT);
    // The joiner's bytes are only delayed by latency_ms, never rate-limited.
    if (from_joiner > 0)
        delayed_to_host.emplace_back(seconds + latency_ms / 1000.0, std::vector<uint8_t>(bytes, bytes + from_joiner));
    while (!delayed_to_host.empty() && delayed_to_host.front().first <= seconds)
    {
        const std::vector<uint8_t> &due = delayed_to_host.front().second;
        to_host.insert(to_host.end(), due.begin(), due.end());
        delayed_to_host.pop_front();
    }
    // A read of 0 is the joiner's end of stream.
    joiner_ended = joiner_ended || from_joiner == 0;
    // room is the whole bytes of credit, at most the 4096-byte buffer and, with a cut set, no more
    // than the bytes left before the cut.
    size_t room = std::min(sizeof(bytes), (size_t)std::max(credit, 0.0));
    if (cut_after_host_bytes >= 0) room = std::min(room, (size_t)(cut_after_host_bytes - host_bytes));
    // The host is read only when nothing waits to go to the joiner, fewer than 4096 chunks are
    // delayed and a byte of credit is there; otherwise from_host is -1, which is not taken as an
    // end.
    const ssize_t from_host = to_joiner.empty() && delayed_to_joiner.size() < 4096 && credit >= 1 && !host_ended && room > 0
                                  ? recv(host, bytes, room, MSG_DONTWAIT)
                                  : -1;
    if (from_host > 0)
    {
        delayed_to_joiner.emplace_back(seconds + latency_ms / 1000.0, std::vector<uint8_t>(bytes, bytes + from_host));
        // Credit is spent per byte read, so reads from the host keep to bytes_per_second.
        credit -= (double)from_host;
        host_bytes += from_host;
    }
    // The host's bytes are framed only while watching for its start, and only until the start has
    // been seen.
    if (from_host > 0 && cut_after_the_hosts_start && !host_started)
    {
        host_stream.insert(host_stream.end(), bytes, bytes + from_host);
        // A connection of the combined mode begins with the host's datagram port.
        if (!host_port_read && host_stream.size() >= 2)
        {
            host_stream.erase(host_stream.begin(), host_stream.begin() + 2);
            host_port_read = true;
        }
        // The length is read only after the 8-byte check; a length below 8 still removes 8 bytes,
        // so the loop always moves on.
        for (size_t length; host_port_read && host_stream.size() >= 8 && host_stream.size() >= (length = packet_length(host_stream));)
        {
            // A configuration packet (2) without its request flag, item 100.
            host_started = host_started || (length == 16 && packet_what(host_stream) == 2 && !(host_stream[9] & 1) &&
                                            packet_int16(host_stream, 10) == 100);
            host_stream.erase(host_stream.begin(), host_stream.begin() + (ptrdiff_t)std::max<size_t>(length, 8));
        }
        // The cut falls right after the bytes that carried the start, so the joiner gets the start
        // and nothing after it.
        if (host_started) cut_after_host_bytes = host_bytes;
    }
    while (!delayed_to_joiner.empty() && delayed_to_joiner.front().first <= seconds)
    {
        const std::vector<uint8_t> &due = delayed_to_joiner.front().second;
        to_joiner.insert(to_joiner.end(), due.begin(), due.end());
        delayed_to_joiner.pop_front();
    }
    // What came up to the cut reaches the joiner first.
    if (cut_after_host_bytes >= 0 && host_bytes >= cut_after_host_bytes && to_joiner.empty() && delayed_to_joiner.empty())
    {
        // Bytes already bound for the host are flushed once more; the cut itself takes effect on
        // the next turn.
        send_pending(host, to_host);
        cut = cut_after_kind;
        return;
    }
    host_ended = host_ended || from_host == 0;
    send_pending(host, to_host);
    send_pending(joiner, to_joiner);
    // SHUT_WR half-closes, so the other direction keeps flowing.
    if (joiner_ended && to_host.empty() && delayed_to_host.empty()) shutdown(host, SHUT_WR);
    if (host_ended && to_joiner.empty() && delayed_to_joiner.empty()) shutdown(joiner, SHUT_WR);
}

void throttled_link::turn_in_background(void)
{
    // The thread uses `this`; the destructor joins it before closing the descriptors it turns.
    turner = std::thread([this] {
        while (!stopping) turn(5);
    });
}

std::vector<uint8_t> raw_library_packet(uint16_t type, uint8_t to, const std::vector<uint8_t> &body)
{
    // The length counts the 8-byte header plus the body, e.g. a 20-byte body gives 28 (00 1C).
    const uint16_t what = (uint16_t)(0x8000 | type), length = (uint16_t)(8 + body.size());
    // Header: what (2 bytes), length (2), the destination in byte 4, then three zero bytes.
    std::vector<uint8_t> packet = {(uint8_t)(what >> 8), (uint8_t)what, (uint8_t)(length >> 8), (uint8_t)length, to, 0, 0,
                                   0};
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

std::vector<uint8_t> raw_join_request(const std::string &name, const std::string &password,
                                      const std::vector<uint8_t> &data)
{
    // Body: name, a NUL, password, a NUL, then the player record; sent to 254 as library type 0.
    std::vector<uint8_t> body(name.begin(), name.end());
    body.push_back(0);
    body.insert(body.end(), password.begin(), password.end());
    body.push_back(0);
    body.insert(body.end(), data.begin(), data.end());
    return raw_library_packet(0, 254, body);
}

std::vector<uint8_t> raw_new_player(uint8_t to, int16_t player_id, bool owner, const std::string &name,
                                    const std::vector<uint8_t> &data)
{
    // The body starts with the id big-endian, a zero byte and the owner flag, which puts the id at
    // packet offset 8 and the flag at byte 11, where id_of_peer reads them.
    std::vector<uint8_t> body = {(uint8_t)(player_id >> 8), (uint8_t)player_id, 0, (uint8_t)owner};
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> packet = raw_library_packet(3, to, body);
    // Only this builder sets header byte 5, to 254.
    packet[5] = 254;
    return packet;
}

void read_raw_peers(const std::vector<std::unique_ptr<raw_peer>> &peers,
                    std::vector<std::vector<std::vector<uint8_t>>> &received)
{
    std::vector<pollfd> readable;
    for (size_t index = 0; index < peers.size(); index++)
    {
        if (!peers[index]) continue; // a peer the test has closed
        for (std::vector<uint8_t> &packet : peers[index]->receive_packets()) received[index].push_back(packet);
        // Only peers still open are polled, and the one poll waits at most 1 ms for all of them.
        if (!peers[index]->ended) readable.push_back({peers[index]->stream, POLLIN, 0});
    }
    if (!readable.empty()) poll(readable.data(), readable.size(), 1);
}
