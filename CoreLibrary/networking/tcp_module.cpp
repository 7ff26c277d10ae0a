/*
 * Implements an IPv4 net module over POSIX sockets: each endpoint pairs an optional stream socket
 * with an optional datagram socket, and every endpoint sits on one linked list that tcp_NMIdle
 * polls without blocking. Opening creates and binds the sockets, then spins that same poll until
 * each wanted socket turns writable or the open times out. Events reach the owner through its
 * callback, and a callback that closes any endpoint bumps endpointListState, so the poll drops the
 * records it gathered. In kNMNormalMode each stream first carries the sender's two-byte datagram
 * port, which the receiver uses to connect its datagram socket. An orderly close with last words
 * hands its stream socket to a fixed table of lingering closes, which later idles keep serving
 * after the endpoint itself is freed.
 */
#include "tcp_module.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cseries/timers.h"
#include "ip_enumeration.h"
#include "net_config_tokens.h"

enum
{
    // How many pending connections the system may queue on a listener before an accept takes them.
    LISTEN_BACKLOG = 4,
    // Local ports tried for a stream and datagram pair that share one the
    // system chose.
    PORT_PAIR_ATTEMPTS = 8,
    // A listener drops at most this many stray datagrams per pass, so a flood
    // cannot hold the poll.
    MAXIMUM_DROPPED_DATAGRAMS_PER_PASS = 64,
    // Room for one poll array: two sockets for each of 256 endpoints; endpoints beyond that are
    // not gathered in a pass.
    MAXIMUM_POLLED_SOCKETS = 2 * 256,
};

// Module-wide state shared by every endpoint: the list the poll walks, a counter changed on each
// unlink so code running callbacks can tell the list changed under it, whether discovery queries
// are answered, the hook run on a completed close, and the pass count of the last idle.
static struct tcp_module_globals
{
    NMEndpointPriv *endpointList;
    uint32_t endpointListState;
    // Starts true: datagram sockets answer discovery queries until tcp_NMStopAdvertising.
    bool gAdvertisingGames;
    NMCleanUpProcedure clean_up;
    // Passes run by the last tcp_NMIdle, at most MAXIMUM_POLL_PASSES; read back by
    // tcp_last_idle_pass_count.
    int32_t last_idle_passes;
} tcp_module_globals = {nullptr, 0, true, nullptr, 0};

// A stream closed orderly with last words (last_words_pass_through_selector)
// that are still going, or whose peer has not yet closed its end.
static struct lingering_close
{
    bool used;
    bool write_shut; // every word handed to the stream and its end sent
    int fd;
    uint8_t *words; // owned
    // length is the size of the words, sent how many of them went to the stream, since_ms when the
    // lingering began and the start of LINGERING_CLOSE_LIMIT_MS.
    uint32_t length, sent, since_ms;
    // The bytes not yet taken by the peer (the words not handed to the
    // stream and what the stream holds unacknowledged), and when that last
    // went down or the peer last sent anything: a peer that neither takes
    // nor sends for a while (a silent link) is no reason to wait.
    int32_t untaken;
    // Measured against LINGERING_CLOSE_STALL_MS by tcp_lingering_closes_untaken; untaken starts at
    // INT32_MAX, so the first measurement always counts as progress.
    uint32_t progress_ms;
} lingering_closes[MAXIMUM_LINGERING_CLOSES];

// Null is refused quietly; a record whose cookie is not kModuleID (free_endpoint stamps
// dead_cookie) also raises an assertion before being refused.
static bool valid_module_endpoint(const NMEndpointPriv *endpoint)
{
    if (!endpoint) return false;
    if (endpoint->cookie != kModuleID)
    {
        char text[96];
        snprintf(text, sizeof(text), "ep: %p cookie: 0x%x != 0x%x", (const void *)endpoint,
                 endpoint->cookie, (uint32_t)kModuleID);
        VASSERT(false, text);
        return false;
    }
    return true;
}

static bool valid_config(const NMProtocolConfigPriv *config)
{
    // True only for a non-null config carrying config_cookie; a wrong cookie also asserts.
    return config && VASSERT(config->cookie == config_cookie, "config->cookie==config_cookie");
}

static void raise_event(NMEndpointPriv *endpoint, int32_t code, NMErr error, void *cookie)
{
    // An endpoint without a callback drops its events.
    if (endpoint->callback) endpoint->callback(endpoint, endpoint->user_context, code, error, cookie);
}

// Returns 0 when getsockname fails; callers treat a port of 0 as failure.
static uint16_t socket_local_port(int fd, uint32_t *host)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (getsockname(fd, (sockaddr *)&address, &size) != 0) return 0;
    if (host) *host = ntohl(address.sin_addr.s_addr);
    return ntohs(address.sin_port);
}

// Takes host-order values and stores them in network order, as sockaddr_in requires.
static sockaddr_in make_address(uint32_t host, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    return address;
}

static void set_linger_reset(int fd)
{
    // A linger of zero seconds makes close send a reset and discard unsent data instead of ending
    // the stream in order.
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
}

// Abortive: reset through a zero linger; orderly: shut down both directions first. The descriptor
// is set to -1 either way, so a second call does nothing.
static void close_socket(int *fd, bool abortive)
{
    if (*fd < 0) return;
    if (abortive) set_linger_reset(*fd);
    else shutdown(*fd, SHUT_RDWR);
    close(*fd);
    *fd = -1;
}

static bool set_non_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

static void set_no_delay(int fd)
{
    // Commands are small and latency-bound: Nagle would hold them back.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// ---- creating ------------------------------------------------------------

static NMErr create_socket(NMEndpointPriv *endpoint, int32_t kind, bool active, uint32_t host,
                           uint16_t port, uint16_t local_port)
{
    // On any later failure the descriptor stays in endpoint->socket[kind], so the caller's
    // close_endpoint releases it.
    const int fd = socket(AF_INET, kind == _datagram_socket ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return kNMOpenEndpointFailedErr;
    endpoint->socket[kind] = fd;
    const int on = 1;
    sockaddr_in local;
    if (active)
    {
        local = make_address(INADDR_ANY, local_port);
        // An active socket binds any address at local_port, with SO_REUSEADDR only when a
        // particular local port is asked for.
        if (local_port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    else
    {
        // A listener binds the configured address (0: any), never a resolved name.
        local = make_address(host, port);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    if (kind == _stream_socket) set_no_delay(fd);
    if (bind(fd, (sockaddr *)&local, sizeof(local)) != 0) return kNMOpenEndpointFailedErr;
    uint32_t bound_host = 0;
    // Read back because port 0 lets the system choose; the endpoint's host and port end up as
    // those of the socket created last.
    const uint16_t bound_port = socket_local_port(fd, &bound_host);
    if (bound_port == 0) return kNMInternalErr;
    endpoint->host = bound_host;
    endpoint->port = bound_port;
    if (!set_non_blocking(fd)) return kNMInternalErr;
    if (active)
    {
        const sockaddr_in remote = make_address(host, port);
        // A non-blocking connect normally answers EINPROGRESS; completion shows later when the
        // poll reports the stream writable, in wait_for_open_complete.
        if (connect(fd, (const sockaddr *)&remote, sizeof(remote)) != 0 && errno != EINPROGRESS &&
            errno != EAGAIN)
            return kNMOpenEndpointFailedErr;
    }
    else if (kind == _stream_socket && listen(fd, LISTEN_BACKLOG) != 0)
        return kNMInternalErr;
    return kNMNoError;
}

static void free_endpoint(NMEndpointPriv *endpoint)
{
    // Stamps dead_cookie before freeing the record, along with any last words it still owns.
    endpoint->cookie = dead_cookie;
    free(endpoint->last_words);
    free(endpoint);
}

static NMEndpointPriv *allocate_endpoint(int32_t mode, bool active, NMEndpointCallback callback,
                                         void *context)
{
    // Zeroed record with both sockets -1 and both flows blocked, so the poll watches each socket
    // for writability until it first becomes writable; in kNMNormalMode the stream's first two
    // bytes are expected to be the peer's datagram port.
    NMEndpointPriv *endpoint = (NMEndpointPriv *)calloc(1, sizeof(NMEndpointPriv));
    if (!endpoint) return nullptr;
    endpoint->cookie = kModuleID;
    endpoint->timeout = DEFAULT_TIMEOUT;
    endpoint->connectionMode = mode;
    endpoint->callback = callback;
    endpoint->user_context = context;
    endpoint->active = active;
    endpoint->socket[0] = endpoint->socket[1] = -1;
    endpoint->flowBlocked[0] = endpoint->flowBlocked[1] = true;
    endpoint->dynamically_assign_remote_udp_port = mode == kNMNormalMode;
    return endpoint;
}

static void link_endpoint(NMEndpointPriv *endpoint)
{
    // Pushes onto the head of the list.
    endpoint->next = tcp_module_globals.endpointList;
    tcp_module_globals.endpointList = endpoint;
}

static void unlink_endpoint(NMEndpointPriv *endpoint)
{
    // endpointListState changes only when the endpoint was found, which is what tells the poll and
    // its callers that the list changed.
    for (NMEndpointPriv **link = &tcp_module_globals.endpointList; *link; link = &(*link)->next)
    {
        if (*link == endpoint)
        {
            *link = endpoint->next;
            tcp_module_globals.endpointListState++;
            return;
        }
    }
}

static void end_lingering_close(lingering_close *close_record)
{
    // Closes the descriptor, frees the words and zeroes the record, which clears used and frees
    // the slot.
    close(close_record->fd);
    free(close_record->words);
    *close_record = {};
}

// Hands what it can of a lingering close's words to its stream, then ends
// the stream and drops what the peer still sends (unread, it would reset the
// stream and lose the words) until the peer closes its end or time is up.
static void serve_lingering_close(lingering_close *close_record)
{
    // Stops when send takes nothing or fails, e.g. EAGAIN on this non-blocking socket with a full
    // buffer; what is left waits for the next pass.
    while (!close_record->write_shut && close_record->sent < close_record->length)
    {
        const ssize_t count = send(close_record->fd, close_record->words + close_record->sent,
                                   close_record->length - close_record->sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        close_record->sent += (uint32_t)count;
    }
    if (!close_record->write_shut && close_record->sent == close_record->length)
    {
        // The end of stream goes out only once every word is queued, so the peer reads all of them
        // before its end.
        shutdown(close_record->fd, SHUT_WR);
        close_record->write_shut = true;
    }
    // A bounded read a pass: a peer sending without end would otherwise hold
    // the whole program in this loop.
    uint8_t dropped[4096];
    ssize_t count = -1;
    for (int32_t reads = 0; reads < LINGERING_CLOSE_READS_PER_PASS; reads++)
    {
        if ((count = recv(close_record->fd, dropped, sizeof(dropped), MSG_DONTWAIT)) <= 0) break;
        close_record->progress_ms = machine_tick_count();
    }
    // The peer is gone on end of stream or a hard error; EAGAIN, EWOULDBLOCK and EINTR only mean
    // there is nothing to read now.
    const bool peer_gone = count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    int32_t unacknowledged = 0;
    // TIOCOUTQ gives the bytes still in the send queue; when it fails they count as none.
    if (ioctl(close_record->fd, TIOCOUTQ, &unacknowledged) != 0) unacknowledged = 0;
    // Example: 100 bytes of words, 60 sent and 40 of those still unacknowledged gives 40 + 40 = 80
    // untaken.
    const int32_t untaken = (int32_t)(close_record->length - close_record->sent) + unacknowledged;
    // Only a drop counts as progress, besides reads above that took something from the peer.
    if (untaken < close_record->untaken)
    {
        close_record->untaken = untaken;
        close_record->progress_ms = machine_tick_count();
    }
    // Ends when the peer is gone, or LINGERING_CLOSE_LIMIT_MS after the close began whatever its
    // progress; the unsigned subtraction stays correct across a wrap of the tick count.
    if (peer_gone || machine_tick_count() - close_record->since_ms >= (uint32_t)LINGERING_CLOSE_LIMIT_MS)
        end_lingering_close(close_record);
}

static void serve_lingering_closes(void)
{
    for (lingering_close &close_record : lingering_closes)
        if (close_record.used) serve_lingering_close(&close_record);
}

void tcp_serve_lingering_closes(void) { serve_lingering_closes(); }

int32_t tcp_lingering_closes_untaken(int32_t *untaken_bytes)
{
    // Until the peer closes its end: words its system took may still wait on
    // a relay between, which the stream's reset would throw away.
    int32_t closes = 0, untaken = 0;
    // Counts in-use closes that progressed within LINGERING_CLOSE_STALL_MS and sums their untaken
    // bytes; stalled closes are left out of both, and one never measured (INT32_MAX) counts as a
    // close with no bytes.
    for (const lingering_close &close_record : lingering_closes)
    {
        if (!close_record.used || machine_tick_count() - close_record.progress_ms >= (uint32_t)LINGERING_CLOSE_STALL_MS)
            continue;
        closes++;
        if (close_record.untaken != INT32_MAX) untaken += close_record.untaken;
    }
    if (untaken_bytes) *untaken_bytes = untaken;
    return closes;
}

bool tcp_closes_linger(void) { return tcp_lingering_closes_untaken(nullptr) > 0; }

// An orderly close of a stream with last words leaves its socket to the
// lingering closes; false when none is free (the words are lost then).
static bool linger_with_last_words(NMEndpointPriv *endpoint)
{
    for (lingering_close &close_record : lingering_closes)
    {
        if (close_record.used) continue;
        // Fields in order: used, write_shut, fd, words, length, sent, since_ms, untaken,
        // progress_ms. The record takes ownership of the socket and the words, so the endpoint's
        // close then neither closes nor frees them.
        close_record = {true, false, endpoint->socket[_stream_socket], endpoint->last_words,
                        endpoint->last_words_length, 0, machine_tick_count(), INT32_MAX, machine_tick_count()};
        endpoint->last_words = nullptr;
        endpoint->socket[_stream_socket] = -1;
        // Served at once, so short words often go out within the close call itself.
        serve_lingering_close(&close_record);
        return true;
    }
    return false;
}

static void close_endpoint(NMEndpointPriv *endpoint, bool orderly)
{
    // Unlinked first, so endpointListState has changed before any callback below runs.
    unlink_endpoint(endpoint);
    // When no lingering slot is free, the stream still closes below and the words are freed with
    // the record.
    if (orderly && endpoint->last_words && endpoint->socket[_stream_socket] >= 0) linger_with_last_words(endpoint);
    close_socket(&endpoint->socket[_datagram_socket], false);
    close_socket(&endpoint->socket[_stream_socket], !orderly);
    // kNMCloseComplete and the clean-up hook run only for an endpoint that finished opening; after
    // this call the record is freed and must not be touched.
    if (endpoint->alive)
    {
        endpoint->alive = false;
        raise_event(endpoint, kNMCloseComplete, kNMNoError, nullptr);
        if (tcp_module_globals.clean_up) tcp_module_globals.clean_up(endpoint->user_context, orderly);
    }
    free_endpoint(endpoint);
}

static NMErr create_endpoint(NMProtocolConfigPriv *config, uint32_t host, uint16_t port, bool active,
                             NMEndpointCallback callback, void *context, NMEndpointPriv **result)
{
    NMEndpointPriv *endpoint = allocate_endpoint(config->connectionMode, active, callback, context);
    if (!endpoint) return kNMOutOfMemoryErr;
    endpoint->listener = !active;
    endpoint->version = config->version;
    endpoint->gameID = config->gameID;
    NMErr error = kNMNoError;
    // Each attempt creates the datagram socket first when the mode has one; its port becomes the
    // active stream's local port, or a listener's stream port when it asked for port 0.
    for (int32_t attempt = 1;; attempt++)
    {
        uint16_t datagram_port = 0;
        if (config->connectionMode & kNMDatagramMode)
        {
            error = create_socket(endpoint, _datagram_socket, active, host, port, 0);
            if (error == kNMNoError) datagram_port = endpoint->port;
        }
        // The active stream socket shares the datagram socket's local port, so the
        // peer can tell both apart by address alone.
        // A listener asked for any port takes the datagram socket's for its
        // stream too: searchers find it at the port they connect to.
        if (error == kNMNoError && (config->connectionMode & kNMStreamMode))
            error = create_socket(endpoint, _stream_socket, active, host,
                                  !active && port == 0 ? datagram_port : port, datagram_port);
        // The system chose the datagram port without asking the streams (an
        // active pair's, or a listener's asked for any port): when a stream
        // holds it already, another pair is tried.
        const bool port_taken = error != kNMNoError && (errno == EADDRINUSE || errno == EADDRNOTAVAIL);
        // Retries only when the datagram socket got a port, the stream then failed with the
        // address in use, and attempts remain; a listener given a port fails at once. Example: the
        // datagram socket gets 40000, a stream already holds 40000, and the pair is rebuilt, up to
        // PORT_PAIR_ATTEMPTS times.
        if ((!active && port != 0) || !datagram_port || !port_taken || attempt == PORT_PAIR_ATTEMPTS) break;
        // Both descriptors return to -1 before the next try.
        close_socket(&endpoint->socket[_datagram_socket], false);
        close_socket(&endpoint->socket[_stream_socket], true);
    }
    if (error != kNMNoError)
    {
        // Never alive, so close_endpoint raises no event and calls no clean-up; it only releases
        // the sockets and memory.
        close_endpoint(endpoint, false);
        return error;
    }
    // Linked only once all its sockets exist, so the poll never sees a half-built endpoint.
    link_endpoint(endpoint);
    *result = endpoint;
    return kNMNoError;
}

// ---- the poll --------------------------------------------------------------

static void must_die(NMEndpointPriv *endpoint)
{
    // Only marks it; the next poll_endpoints_once raises kNMEndpointDied for an alive endpoint and
    // stops polling it either way.
    endpoint->needToDie = true;
}

static void die_now(NMEndpointPriv *endpoint)
{
    endpoint->needToDie = true;
    // dying is set too, so the check at the top of the next pass does not raise the event a second
    // time.
    endpoint->dying = true;
    raise_event(endpoint, kNMEndpointDied, kNMNoError, nullptr);
}

static void send_local_datagram_port(NMEndpointPriv *endpoint)
{
    const uint16_t port = tcp_endpoint_local_port(endpoint, _datagram_socket);
    uint8_t bytes[2];
    // Two bytes, most significant first, sent on the stream before any data. Example: port 40000
    // goes out as 0x9C then 0x40.
    bytes[0] = (uint8_t)(port >> 8);
    bytes[1] = (uint8_t)port;
    send(endpoint->socket[_stream_socket], bytes, 2, MSG_NOSIGNAL);
}

// Answers or drops what waits on a datagram socket; true when the owner was told.
static bool process_datagram_socket(NMEndpointPriv *endpoint, bool *list_changed)
{
    const int fd = endpoint->socket[_datagram_socket];
    // Each round peeks at one datagram; discovery queries and a listener's strays are consumed and
    // the loop goes on, at most MAXIMUM_DROPPED_DATAGRAMS_PER_PASS times, while anything else
    // stays queued for the owner to read.
    for (int32_t dropped = 0; dropped < MAXIMUM_DROPPED_DATAGRAMS_PER_PASS; dropped++)
    {
        uint8_t buffer[kQuerySize + 1];
        sockaddr_in sender{};
        socklen_t sender_size = sizeof(sender);
        // MSG_PEEK leaves the datagram queued; with MSG_TRUNC the size is the datagram's full
        // length, even beyond the buffer.
        const ssize_t size = recvfrom(fd, buffer, sizeof(buffer), MSG_PEEK | MSG_TRUNC,
                                      (sockaddr *)&sender, &sender_size);
        // Negative when nothing waits on this non-blocking socket or on an error; either way this
        // socket is done for the pass.
        if (size < 0) return false;
        if (is_ip_request_packet(buffer, (int32_t)size))
        {
            recvfrom(fd, buffer, sizeof(buffer), 0, (sockaddr *)&sender, &sender_size);
            if (tcp_module_globals.gAdvertisingGames)
            {
                IPEnumerationResponsePacket reply;
                // The reply carries the endpoint's game id, version, name, and the host and port
                // of its socket created last.
                build_ip_enumeration_response_packet(&reply, endpoint->gameID, endpoint->version,
                                                     endpoint->host, endpoint->port, endpoint->name);
                byteswap_ip_enumeration_packet(&reply);
                sendto(fd, &reply, sizeof(reply), MSG_NOSIGNAL, (sockaddr *)&sender, sender_size);
            }
            continue;
        }
        if (endpoint->listener)
        {
            // Nobody reads a listener's datagrams: drop them, or they would
            // keep the socket readable forever.
            recv(fd, buffer, 1, 0);
            continue;
        }
        // An endpoint still opening gets no data events; the datagram stays queued.
        if (!endpoint->alive) return false;
        const uint32_t state = tcp_module_globals.endpointListState;
        // The event's cookie carries the datagram's full size.
        raise_event(endpoint, kNMDatagramData, kNMNoError, (void *)(intptr_t)size);
        *list_changed = state != tcp_module_globals.endpointListState;
        return true;
    }
    return false;
}

// A mode-3 stream starts with the peer's datagram port (2 bytes), which is
// never data: takes it once both bytes are there.  False while they are not.
static bool take_peer_datagram_port(NMEndpointPriv *endpoint)
{
    const int fd = endpoint->socket[_stream_socket];
    uint8_t bytes[2];
    // The peek makes sure both bytes are there before either is consumed, so a lone byte is never
    // taken out of the stream.
    if (recv(fd, bytes, 2, MSG_PEEK) != 2 || recv(fd, bytes, 2, 0) != 2) return false;
    // Cleared at once: every later byte of the stream is data.
    endpoint->dynamically_assign_remote_udp_port = false;
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    if (getpeername(fd, (sockaddr *)&peer, &size) == 0)
    {
        peer.sin_port = htons((uint16_t)((bytes[0] << 8) | bytes[1]));
        // Connecting the datagram socket to the peer's address at its announced port directs later
        // sends there and filters datagrams from other senders.
        connect(endpoint->socket[_datagram_socket], (sockaddr *)&peer, sizeof(peer));
    }
    return true;
}

static bool process_stream_socket(NMEndpointPriv *endpoint, short revents, bool *list_changed)
{
    const int fd = endpoint->socket[_stream_socket];
    const uint32_t state = tcp_module_globals.endpointListState;
    // A readable listener means a connection waits: the owner gets kNMConnectRequest and must
    // accept or reject it.
    if (endpoint->listener)
    {
        if (!endpoint->alive) return false;
        raise_event(endpoint, kNMConnectRequest, kNMNoError, endpoint);
        *list_changed = state != tcp_module_globals.endpointListState;
        return true;
    }
    uint8_t peek[4];
    // A peek of up to four bytes tells data, end of stream (0) and errors apart without consuming
    // anything.
    const ssize_t pending = recv(fd, peek, sizeof(peek), MSG_PEEK);
    if (pending < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (pending > 0 && endpoint->dynamically_assign_remote_udp_port &&
        endpoint->socket[_datagram_socket] >= 0)
    {
        // The peer's datagram port comes first and is never delivered as data.
        // Half a port from a peer that has closed never completes: it dies.
        if (pending < 2)
        {
            // With one byte and no hang-up the second may still come; after a hang-up it never
            // will.
            if (!(revents & (POLLRDHUP | POLLHUP))) return false;
            if (endpoint->alive) die_now(endpoint);
            else must_die(endpoint);
            *list_changed = state != tcp_module_globals.endpointListState;
            return true;
        }
        return take_peer_datagram_port(endpoint);
    }
    // End of stream or a hard error: an open endpoint dies; one still opening records
    // kNMAcceptFailedErr, which ends wait_for_open_complete.
    if (pending <= 0)
    {
        if (endpoint->alive) die_now(endpoint);
        else
        {
            endpoint->opening_error = kNMAcceptFailedErr;
            must_die(endpoint);
        }
        *list_changed = state != tcp_module_globals.endpointListState;
        return true;
    }
    if (!endpoint->alive) return false;
    // The cookie carries how many bytes the peek saw, at most four, not how many are waiting.
    raise_event(endpoint, kNMStreamData, kNMNoError, (void *)(intptr_t)pending);
    *list_changed = state != tcp_module_globals.endpointListState;
    return true;
}

static bool process_endpoint_socket(NMEndpointPriv *endpoint, int32_t kind, short revents,
                                    bool *list_changed)
{
    const uint32_t state = tcp_module_globals.endpointListState;
    // An error or priority condition ends the endpoint; while it is opening, kNMOpenFailedErr is
    // left for wait_for_open_complete.
    if (revents & (POLLERR | POLLPRI))
    {
        if (!endpoint->alive)
        {
            endpoint->opening_error = kNMOpenFailedErr;
            must_die(endpoint);
            return true;
        }
        die_now(endpoint);
        *list_changed = state != tcp_module_globals.endpointListState;
        return true;
    }
    bool activity = false;
    if (revents & (POLLIN | POLLHUP | POLLRDHUP))
    {
        activity = kind == _datagram_socket ? process_datagram_socket(endpoint, list_changed)
                                            : process_stream_socket(endpoint, revents, list_changed);
        // Stops when the list changed, as the record may be gone, or when the endpoint is dying.
        if (*list_changed || endpoint->dying) return true;
    }
    // Writability matters only while the flow is blocked; the first time a socket turns writable
    // it is marked valid instead of raising kNMFlowClear, and an active stream then sends its
    // datagram port before any data.
    if ((revents & POLLOUT) && endpoint->flowBlocked[kind])
    {
        activity = true;
        endpoint->flowBlocked[kind] = false;
        if (endpoint->valid_endpoints & (1u << kind))
        {
            raise_event(endpoint, kNMFlowClear, kNMNoError, nullptr);
            *list_changed = state != tcp_module_globals.endpointListState;
        }
        else
        {
            endpoint->valid_endpoints |= 1u << kind;
            if (kind == _stream_socket && endpoint->active && endpoint->socket[_datagram_socket] >= 0)
                send_local_datagram_port(endpoint);
        }
    }
    return activity;
}

// One pass over every socket of the module; true when it did something.
static bool poll_endpoints_once(void)
{
    const uint32_t state = tcp_module_globals.endpointListState;
    for (NMEndpointPriv *endpoint = tcp_module_globals.endpointList; endpoint; endpoint = endpoint->next)
    {
        // Turns deferred deaths into kNMEndpointDied before polling; a callback that closes any
        // endpoint ends the pass, since the walk's next pointers may be freed.
        if (endpoint->needToDie && !endpoint->dying)
        {
            endpoint->dying = true;
            if (endpoint->alive) raise_event(endpoint, kNMEndpointDied, kNMNoError, nullptr);
            if (state != tcp_module_globals.endpointListState) return true;
        }
    }
    pollfd fds[MAXIMUM_POLLED_SOCKETS];
    NMEndpointPriv *owners[MAXIMUM_POLLED_SOCKETS];
    int32_t kinds[MAXIMUM_POLLED_SOCKETS];
    nfds_t count = 0;
    for (NMEndpointPriv *endpoint = tcp_module_globals.endpointList; endpoint && count < MAXIMUM_POLLED_SOCKETS;
         endpoint = endpoint->next)
    {
        if (endpoint->dying) continue;
        for (int32_t kind = 0; kind < NUMBER_OF_SOCKET_KINDS && count < MAXIMUM_POLLED_SOCKETS; kind++)
        {
            if (endpoint->socket[kind] < 0) continue;
            fds[count].fd = endpoint->socket[kind];
            // POLLOUT is asked only while a flow is blocked; otherwise every idle socket would
            // report writable each pass.
            fds[count].events = (short)(POLLIN | POLLPRI | POLLRDHUP | (endpoint->flowBlocked[kind] ? POLLOUT : 0));
            fds[count].revents = 0;
            owners[count] = endpoint;
            kinds[count] = kind;
            count++;
        }
    }
    // A zero timeout: the pass never blocks.
    if (count == 0 || poll(fds, count, 0) <= 0) return false;
    bool activity = false;
    for (nfds_t i = 0; i < count; i++)
    {
        if (fds[i].revents == 0 || owners[i]->dying) continue;
        bool list_changed = false;
        if (process_endpoint_socket(owners[i], kinds[i], fds[i].revents, &list_changed)) activity = true;
        // A callback closed an endpoint: the records gathered above may be gone.
        if (list_changed || state != tcp_module_globals.endpointListState) return true;
    }
    return activity;
}

static int32_t run_poll(void)
{
    int32_t passes = 0;
    // Repeats passes while one did something, at most MAXIMUM_POLL_PASSES, so a burst drains
    // within one idle while a busy socket cannot keep it going without end. Returns the passes
    // run, the last idle one included.
    while (passes < MAXIMUM_POLL_PASSES)
    {
        passes++;
        if (!poll_endpoints_once()) break;
    }
    return passes;
}

static NMErr wait_for_open_complete(NMEndpointPriv *endpoint)
{
    // A listening stream socket does not report writable, so it counts as valid from the start.
    if (endpoint->listener && endpoint->socket[_stream_socket] >= 0)
        endpoint->valid_endpoints |= 1u << _stream_socket;
    const uint32_t start = machine_tick_count();
    uint32_t wanted = 0;
    // wanted holds bit kind for each socket kind the mode asks for; the open is complete once
    // valid_endpoints holds all of them.
    for (int32_t kind = 0; kind < NUMBER_OF_SOCKET_KINDS; kind++)
        if (endpoint->connectionMode & (1 << kind)) wanted |= 1u << kind;
    bool failed = false;
    while (!failed)
    {
        // OPEN_TIMEOUT milliseconds bound the wait, the unsigned subtraction holding across a wrap
        // of the tick count.
        if (machine_tick_count() - start >= (uint32_t)OPEN_TIMEOUT)
        {
            failed = true;
            break;
        }
        if (endpoint->socket[_stream_socket] >= 0)
        {
            int error = 0;
            socklen_t size = sizeof(error);
            // SO_ERROR reports a refused or failed non-blocking connect; 0 or EINPROGRESS mean
            // done or still going.
            if (getsockopt(endpoint->socket[_stream_socket], SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
                (error != 0 && error != EINPROGRESS))
            {
                failed = true;
                break;
            }
        }
        run_poll();
        // The owner gets kNMOpenConnectionIdle once per round of polling.
        raise_event(endpoint, kNMOpenConnectionIdle, kNMNoError, nullptr);
        if ((endpoint->valid_endpoints & wanted) == wanted) break;
        if (endpoint->opening_error != kNMNoError) failed = true;
    }
    if (failed)
    {
        // alive stays false, so close_endpoint raises no close event for an open that never
        // completed.
        endpoint->alive = false;
        close_endpoint(endpoint, false);
        return kNMOpenFailedErr;
    }
    // From here the poll delivers data and close events for this endpoint.
    endpoint->alive = true;
    return kNMNoError;
}

// ---- the procedures ----------------------------------------------------------

NMErr tcp_NMGetModuleInfo(NMModuleInfo *info)
{
    if (!info) return kNMParameterErr;
    // The caller states its structure's size in info->size; a smaller one is refused before
    // anything is written.
    if (info->size < (int16_t)sizeof(NMModuleInfo)) return kNMModuleInfoTooSmall;
    memset(info, 0, sizeof(*info));
    info->size = (int16_t)sizeof(NMModuleInfo);
    info->type = kModuleID;
    strcpy(info->name, "TCP/IP");
    strcpy(info->copyright, "IPv4 stream and datagram");
    info->maxPacketSize = 1500;
    info->maxEndpoints = kNMNoEndpointLimit;
    info->flags = kNMModuleHasStream | kNMModuleHasDatagram | kNMModuleHasExpedited;
    return kNMNoError;
}

NMErr tcp_NMOpen(NMProtocolConfigPriv *config, NMEndpointCallback callback, void *context,
                 NMEndpointPriv **endpoint, bool active)
{
    if (!endpoint) return kNMParameterErr;
    *endpoint = nullptr;
    if (!valid_config(config)) return kNMInvalidConfigErr;
    // Only modes within kNMNormalMode are opened, and at least one of its bits must be set.
    if ((config->connectionMode & kNMNormalMode) == 0 || (config->connectionMode & ~kNMNormalMode))
        return kNMInvalidConfigErr;
    if (active && config->host_name[0] != '\0')
    {
        // lookup_machine writes the address back into the config, and may replace its port with
        // one written after a colon in the host name.
        if (!lookup_machine(config->host_name, config->port, &config->host, &config->port))
            return kNMAddressNotFound;
    }
    NMEndpointPriv *created = nullptr;
    const NMErr error = create_endpoint(config, config->host, config->port, active, callback, context, &created);
    if (error != kNMNoError) return error;
    // The name is copied before the open waits, so discovery replies sent during the wait carry
    // it.
    snprintf(created->name, sizeof(created->name), "%s", config->name);
    // On failure wait_for_open_complete has already freed the endpoint.
    const NMErr open_error = wait_for_open_complete(created);
    if (open_error != kNMNoError) return open_error;
    *endpoint = created;
    return kNMNoError;
}

static bool endpoint_is_listed(const NMEndpointPriv *endpoint)
{
    for (const NMEndpointPriv *listed = tcp_module_globals.endpointList; listed; listed = listed->next)
        if (listed == endpoint) return true;
    return false;
}

NMErr tcp_NMClose(NMEndpointPriv *endpoint, bool orderly)
{
    if (!valid_module_endpoint(endpoint)) return kNMParameterErr;
    // Closing again from inside its own kNMCloseComplete would free it twice.
    if (!endpoint_is_listed(endpoint)) return kNMBadStateErr;
    close_endpoint(endpoint, orderly);
    return kNMNoError;
}

static int accept_pending(NMEndpointPriv *listener, sockaddr_in *peer)
{
    socklen_t size = sizeof(*peer);
    return accept(listener->socket[_stream_socket], (sockaddr *)peer, &size);
}

NMErr tcp_NMAcceptConnection(NMEndpointPriv *listener, void *cookie, NMEndpointCallback callback,
                             void *context)
{
    (void)cookie;
    // The cookie is ignored, so whichever connection is first in the backlog is the one taken.
    if (!valid_module_endpoint(listener) || listener->socket[_stream_socket] < 0) return kNMParameterErr;
    sockaddr_in peer{};
    const int fd = accept_pending(listener, &peer);
    // A connection that vanished before the accept leaves no endpoint behind.
    if (fd < 0) return kNMAcceptFailedErr;
    // Takes the listener's mode, so the connection gets a datagram socket only when the listener's
    // mode has one.
    NMEndpointPriv *endpoint = allocate_endpoint(listener->connectionMode, false, callback, context);
    if (!endpoint)
    {
        close(fd);
        return kNMOutOfMemoryErr;
    }
    endpoint->socket[_stream_socket] = fd;
    endpoint->version = listener->version;
    endpoint->gameID = listener->gameID;
    // The new endpoint reports the listener's host and port, not those of the accepted socket.
    endpoint->host = listener->host;
    endpoint->port = listener->port;
    endpoint->status_proc = listener->status_proc;
    memcpy(endpoint->name, listener->name, sizeof(endpoint->name));
    set_no_delay(fd);
    bool ok = set_non_blocking(fd);
    if (ok && (endpoint->connectionMode & kNMDatagramMode))
    {
        const int datagram = socket(AF_INET, SOCK_DGRAM, 0);
        endpoint->socket[_datagram_socket] = datagram;
        const sockaddr_in any = make_address(INADDR_ANY, 0);
        // A fresh datagram socket on a system-chosen port, connected to the peer's stream address;
        // in kNMNormalMode take_peer_datagram_port later reconnects it to the port the peer
        // announces.
        ok = datagram >= 0 && bind(datagram, (const sockaddr *)&any, sizeof(any)) == 0 &&
             connect(datagram, (const sockaddr *)&peer, sizeof(peer)) == 0 && set_non_blocking(datagram);
    }
    if (!ok)
    {
        close_endpoint(endpoint, false);
        return kNMAcceptFailedErr;
    }
    // Alive at once: the accepted stream is already connected, so there is no open to wait for.
    endpoint->alive = true;
    link_endpoint(endpoint);
    // The local datagram port goes out before any data, as the active side sends its own once its
    // stream turns writable.
    if (endpoint->connectionMode == kNMNormalMode) send_local_datagram_port(endpoint);
    raise_event(endpoint, kNMAcceptComplete, kNMNoError, listener);
    // The listener learns which endpoint took the connection.
    if (valid_module_endpoint(listener)) raise_event(listener, kNMHandoffComplete, kNMNoError, endpoint);
    return kNMNoError;
}

NMErr tcp_NMRejectConnection(NMEndpointPriv *listener, void *cookie)
{
    (void)cookie;
    if (!valid_module_endpoint(listener) || listener->socket[_stream_socket] < 0) return kNMParameterErr;
    sockaddr_in peer{};
    int fd = accept_pending(listener, &peer);
    if (fd < 0) return kNMAcceptFailedErr;
    // Rejecting still accepts, then resets with a zero linger, so the peer sees a reset and the
    // backlog slot is freed.
    set_linger_reset(fd);
    close(fd);
    return kNMNoError;
}

bool tcp_NMIsAlive(NMEndpointPriv *endpoint)
{
    return valid_module_endpoint(endpoint) && endpoint->alive;
}

NMErr tcp_NMSetTimeout(NMEndpointPriv *endpoint, uint32_t milliseconds)
{
    if (!valid_module_endpoint(endpoint)) return kNMParameterErr;
    endpoint->timeout = milliseconds;
    return kNMNoError;
}

NMErr tcp_NMIdle(NMEndpointPriv *endpoint)
{
    // A null endpoint is allowed: the idle serves the whole module whichever endpoint is given.
    if (endpoint && !valid_module_endpoint(endpoint)) return kNMParameterErr;
    tcp_module_globals.last_idle_passes = run_poll();
    // Lingering closes are served after the poll, also when no endpoint remains open.
    serve_lingering_closes();
    return kNMNoError;
}

// Keeps a copy of a connection's last words; nothing it is asked to send
// after them goes out.
static NMErr keep_last_words(NMEndpointPriv *endpoint, const NMLastWords *words)
{
    // Refused for empty or oversized words, for a second set, and for an endpoint without a stream
    // socket.
    if (!words || !words->data || words->length == 0 || words->length > MAXIMUM_LAST_WORDS_SIZE ||
        endpoint->last_words || endpoint->socket[_stream_socket] < 0)
        return kNMParameterErr;
    endpoint->last_words = (uint8_t *)malloc(words->length);
    if (!endpoint->last_words) return kNMOutOfMemoryErr;
    memcpy(endpoint->last_words, words->data, words->length);
    endpoint->last_words_length = words->length;
    return kNMNoError;
}

NMErr tcp_NMFunctionPassThrough(NMEndpointPriv *endpoint, uint32_t selector, void *data)
{
    if (!valid_module_endpoint(endpoint)) return kNMParameterErr;
    // Writes the stream peer's IPv4 address in host order.
    if (selector == peer_address_pass_through_selector)
    {
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        const int fd = endpoint->socket[_stream_socket];
        if (!data || fd < 0 || getpeername(fd, (sockaddr *)&peer, &size) != 0 || peer.sin_family != AF_INET)
            return kNMBadStateErr;
        *(uint32_t *)data = ntohl(peer.sin_addr.s_addr);
        return kNMNoError;
    }
    if (selector == unsent_bytes_pass_through_selector)
    {
        int unsent = 0;
        const int fd = endpoint->socket[_stream_socket];
        // TIOCOUTQ gives the bytes still queued for sending on the stream.
        if (!data || fd < 0 || ioctl(fd, TIOCOUTQ, &unsent) != 0) return kNMBadStateErr;
        *(int32_t *)data = unsent;
        return kNMNoError;
    }
    if (selector == last_words_pass_through_selector) return keep_last_words(endpoint, (const NMLastWords *)data);
    // Any other selector but the debug one is unknown; the debug one stores data as the status
    // procedure.
    if (selector != debug_pass_through_selector) return kNMUnknownPassThrough;
    endpoint->status_proc = (NMStatusProcedure)data;
    return kNMNoError;
}

NMErr tcp_NMInitProtocol(void) { return kNMNoError; }
// Lingering closes outlive the protocol: a later session's idle serves them.
NMErr tcp_NMShutdownProtocol(void) { return kNMNoError; }

static int32_t send_data(NMEndpointPriv *endpoint, int32_t kind, const void *data, uint32_t length,
                         uint32_t flags)
{
    // Errors come back in the same int as counts; kNMWrongModeErr when the mode has no socket of
    // this kind.
    const int fd = endpoint->socket[kind];
    if (fd < 0) return kNMWrongModeErr;
    uint32_t sent = 0;
    // Without kNMBlocking it makes one attempt and returns what the system took, 0 on EAGAIN; with
    // it, it loops until every byte is taken. A hard error returns kNMInternalErr even after part
    // was sent.
    do
    {
        const ssize_t count = send(fd, (const uint8_t *)data + sent, length - sent, MSG_NOSIGNAL);
        if (count < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kNMInternalErr;
            if (flags & kNMBlocking)
            {
                // Waiting for room is the caller's request; the wait is short
                // and bounded by the peer reading.
                pollfd writable{fd, POLLOUT, 0};
                // Waits up to 10 ms for room before the next try.
                poll(&writable, 1, 10);
            }
            continue;
        }
        sent += (uint32_t)count;
    } while ((flags & kNMBlocking) && sent < length);
    return (int32_t)sent;
}

NMErr tcp_NMSendDatagram(NMEndpointPriv *endpoint, const void *data, uint32_t length, uint32_t flags)
{
    if (!valid_module_endpoint(endpoint) || (!data && length)) return kNMParameterErr;
    // Datagrams never block: one attempt, and a short or refused send marks the flow blocked and
    // reports kNMFlowErr until the poll raises kNMFlowClear.
    const int32_t sent = send_data(endpoint, _datagram_socket, data, length, flags & ~kNMBlocking);
    if (sent < 0) return sent;
    if ((uint32_t)sent < length)
    {
        endpoint->flowBlocked[_datagram_socket] = true;
        return kNMFlowErr;
    }
    return kNMNoError;
}

int32_t tcp_NMSend(NMEndpointPriv *endpoint, const void *data, uint32_t length, uint32_t flags)
{
    if (!valid_module_endpoint(endpoint) || (!data && length) || length > INT32_MAX) return kNMParameterErr;
    if (endpoint->last_words) return 0; // nothing follows them
    const int32_t sent = send_data(endpoint, _stream_socket, data, length, flags);
    // A short send blocks the flow; the poll then watches for room and raises kNMFlowClear.
    if (sent >= 0 && (uint32_t)sent < length) endpoint->flowBlocked[_stream_socket] = true;
    return sent;
}

static NMErr receive_data(NMEndpointPriv *endpoint, int32_t kind, void *buffer, uint32_t *length)
{
    if (!length) return kNMParameterErr;
    const uint32_t room = *length;
    *length = 0;
    // An endpoint marked to die reads nothing more.
    if (endpoint->needToDie || endpoint->socket[kind] < 0) return kNMNoDataErr;
    // A read between the port's arrival and the poll that takes it must not
    // hand the port over as data.
    if (kind == _stream_socket && endpoint->dynamically_assign_remote_udp_port &&
        endpoint->socket[_datagram_socket] >= 0 && !take_peer_datagram_port(endpoint))
        return kNMNoDataErr;
    const ssize_t count = recv(endpoint->socket[kind], buffer, room, 0);
    // End of stream on a real read marks the endpoint to die at the next poll; a room of 0 is
    // excluded, since a zero-length recv also returns 0.
    if (count == 0 && kind == _stream_socket && room > 0)
    {
        must_die(endpoint);
        return kNMNoDataErr;
    }
    if (count <= 0) return kNMNoDataErr;
    *length = (uint32_t)count;
    return kNMNoError;
}

NMErr tcp_NMReceiveDatagram(NMEndpointPriv *endpoint, void *buffer, uint32_t *length, uint32_t *flags)
{
    if (!valid_module_endpoint(endpoint)) return kNMParameterErr;
    if (flags) *flags = 0;
    return receive_data(endpoint, _datagram_socket, buffer, length);
}

NMErr tcp_NMReceive(NMEndpointPriv *endpoint, void *buffer, uint32_t *length, uint32_t *flags)
{
    if (!valid_module_endpoint(endpoint)) return kNMParameterErr;
    if (flags) *flags = 0;
    return receive_data(endpoint, _stream_socket, buffer, length);
}

NMErr tcp_NMStopAdvertising(NMEndpointPriv *endpoint)
{
    (void)endpoint;
    // One flag for the whole module: every endpoint stops answering discovery queries.
    tcp_module_globals.gAdvertisingGames = false;
    return kNMNoError;
}

NMErr tcp_NMStartAdvertising(NMEndpointPriv *endpoint)
{
    (void)endpoint;
    tcp_module_globals.gAdvertisingGames = true;
    return kNMNoError;
}

void tcp_set_clean_up_procedure(NMCleanUpProcedure procedure)
{
    tcp_module_globals.clean_up = procedure;
}

int32_t tcp_last_idle_pass_count(void)
{
    return tcp_module_globals.last_idle_passes;
}

uint16_t tcp_endpoint_local_port(NMEndpointPriv *endpoint, int32_t kind)
{
    if (!endpoint || kind < 0 || kind >= NUMBER_OF_SOCKET_KINDS || endpoint->socket[kind] < 0) return 0;
    return socket_local_port(endpoint->socket[kind], nullptr);
}

// ---- addresses ----------------------------------------------------------------

bool lookup_machine(const char *text, uint16_t default_port, uint32_t *host, uint16_t *port)
{
    // Text longer than MAXIMUM_HOST_NAME_LENGTH is refused before the copy.
    if (!text || strlen(text) > MAXIMUM_HOST_NAME_LENGTH) return false;
    char name[MAXIMUM_HOST_NAME_LENGTH + 1];
    strcpy(name, text);
    uint16_t result_port = default_port;
    char *colon = strchr(name, ':');
    if (colon)
    {
        *colon = '\0';
        const char *digits = colon + 1;
        // A port must be one to five digits and nothing else, and at most 65535; example:
        // "host:5000" gives port 5000.
        if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 5) return false;
        const long value = strtol(digits, nullptr, 10);
        if (value > 65535) return false;
        result_port = (uint16_t)value;
    }
    // Text not starting with a digit is a name for getaddrinfo, IPv4 only, taking its first
    // result; text starting with a digit is parsed below as dotted numbers.
    if (name[0] < '0' || name[0] > '9')
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo *found = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        {
            VWARN(false, "get_host_by_name returned NULL!");
            return false;
        }
        *host = ntohl(((const sockaddr_in *)found->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(found);
        *port = result_port;
        return true;
    }
    uint32_t address = 0, part = 0;
    int32_t dots = 0;
    // Example "10.1": at the dot address is 10; at the end it becomes 0x0A01, and the shift by 8 *
    // 2 for one dot gives 10.1.0.0. Each part keeps only its low eight bits.
    for (const char *p = name; *p; p++)
    {
        if (*p == '.')
        {
            if (++dots > 3) return false;
            address = (address << 8) | (part & 255);
            part = 0;
        }
        else if (*p >= '0' && *p <= '9') part = (part * 10 + (uint32_t)(*p - '0')) & 0xFFFF;
        else return false;
    }
    address = (address << 8) | (part & 255);
    *host = address << (8 * (3 - dots));
    *port = result_port;
    return true;
}

// ---- configurations --------------------------------------------------------------

static uint16_t default_port_for(int32_t game_id)
{
    // Example: game id 5 gives port 1029; results run from 1024 to 32759.
    return (uint16_t)((uint32_t)game_id % 31736u + 1024u);
}

NMErr tcp_NMCreateConfig(const char *text, int32_t game_id, const char *name,
                         const void *enumeration_data, int32_t enumeration_data_length,
                         NMProtocolConfigPriv **result)
{
    (void)enumeration_data;
    (void)enumeration_data_length;
    if (!result) return kNMParameterErr;
    *result = nullptr;
    NMProtocolConfigPriv *config = (NMProtocolConfigPriv *)calloc(1, sizeof(NMProtocolConfigPriv));
    if (!config) return kNMOutOfMemoryErr;
    config->cookie = config_cookie;
    config->type = kModuleID;
    config->version = kVersion;
    config->gameID = game_id;
    // Without text the config reaches localhost at the game's default port in kNMNormalMode.
    config->connectionMode = kNMNormalMode;
    strcpy(config->host_name, "localhost");
    config->port = default_port_for(game_id);
    config->enumeration_socket = -1;
    if (name) snprintf(config->name, sizeof(config->name), "%s", name);
    if (text)
    {
        // Every token must be present and valid: type and version must match this module, mode run
        // from 1 to 3 and the port from 0 to 65535; the first bad or missing token refuses the
        // whole text.
        int32_t type = 0, version = 0, id = 0, mode = 0, port = 0;
        int32_t length;
        bool ok = true;
        // length is set before each call to the room of that token's destination.
        length = 4;
        ok = ok && get_token(text, "type", _token_number, &type, &length) && (uint32_t)type == kModuleID;
        length = 4;
        ok = ok && get_token(text, "version", _token_number, &version, &length) && version == (int32_t)kVersion;
        length = 4;
        ok = ok && get_token(text, "gameID", _token_number, &id, &length);
        length = sizeof(config->name);
        ok = ok && get_token(text, "gameName", _token_text, config->name, &length);
        length = 4;
        ok = ok && get_token(text, "mode", _token_number, &mode, &length) && mode >= 1 && mode <= 3;
        length = sizeof(config->host_name);
        ok = ok && get_token(text, "IPaddr", _token_text, config->host_name, &length);
        length = 4;
        ok = ok && get_token(text, "IPport", _token_number, &port, &length) && port >= 0 && port <= 65535;
        if (!ok)
        {
            log_message(__FILE__, __LINE__, "refused a protocol configuration with a bad or missing token");
            tcp_NMDeleteConfig(config);
            return kNMInvalidConfigErr;
        }
        // The numbers are stored only after every token succeeded.
        config->gameID = id;
        config->connectionMode = mode;
        config->port = (uint16_t)port;
    }
    *result = config;
    return kNMNoError;
}

static bool build_config_text(NMProtocolConfigPriv *config)
{
    // Rebuilds the text from the current fields each time, in the token order tcp_NMCreateConfig
    // reads; text too long for MAXIMUM_CONFIG_LENGTH asserts and fails.
    char *buffer = config->buffer;
    buffer[0] = '\0';
    const int32_t type = (int32_t)config->type, version = config->version, id = config->gameID,
                  mode = config->connectionMode, port = config->port;
    const int32_t room = MAXIMUM_CONFIG_LENGTH;
    const bool ok = put_token(buffer, room, "type", _token_number, &type, 4) &&
                    put_token(buffer, room, "version", _token_number, &version, 4) &&
                    put_token(buffer, room, "gameID", _token_number, &id, 4) &&
                    put_token(buffer, room, "gameName", _token_text, config->name, 0) &&
                    put_token(buffer, room, "mode", _token_number, &mode, 4) &&
                    put_token(buffer, room, "IPaddr", _token_text, config->host_name, 0) &&
                    put_token(buffer, room, "IPport", _token_number, &port, 4);
    return VASSERT(ok, "Unable to build the config string into the config buffer!");
}

int32_t tcp_NMGetConfigLen(NMProtocolConfigPriv *config)
{
    if (!valid_config(config) || !build_config_text(config)) return 0;
    return (int32_t)strlen(config->buffer);
}

NMErr tcp_NMGetConfig(NMProtocolConfigPriv *config, char *buffer, int32_t *length)
{
    if (!valid_config(config) || !buffer || !length || *length < 0) return kNMParameterErr;
    if (!build_config_text(config)) return kNMInternalErr;
    const int32_t text_length = (int32_t)strlen(config->buffer);
    // On a short buffer the text is cut to fit with a terminator, *length stays as given and
    // kNMConfigStringTooSmallErr returns; on success *length is the length without the terminator.
    // Example: a 20-character text needs *length of at least 21.
    if (text_length + 1 > *length)
    {
        if (*length > 0)
        {
            memcpy(buffer, config->buffer, (size_t)*length - 1);
            buffer[*length - 1] = '\0';
        }
        return kNMConfigStringTooSmallErr;
    }
    memcpy(buffer, config->buffer, (size_t)text_length + 1);
    *length = text_length;
    return kNMNoError;
}

NMErr tcp_NMDeleteConfig(NMProtocolConfigPriv *config)
{
    if (!valid_config(config)) return kNMParameterErr;
    // An enumeration still running is ended before the config is freed.
    if (config->enumerating) tcp_NMEndEnumeration(config);
    config->cookie = dead_cookie;
    free(config);
    return kNMNoError;
}
