/*
 * Runs HTTP and WebSocket client sessions over libcurl and reports progress through a status
 * callback. A service call checks its handle in the registry and queues a command; the session's
 * worker looks the handle up again in its own tables and advances that request or socket. A
 * request goes through connect, open, headers and options, send, body writes, receive and body
 * reads, and a step taken out of order ends in an incorrect_state error. An upgrade request later
 * gives its connection to a WebSocket state. The registry, the command queue, the callback and the
 * published results are shared between threads under locks.
 */
#include <platform_http/service.hpp>

#include "chunk_decoder.hpp"
#include "curl_errors.hpp"
#include "header_block.hpp"
#include "identity_internal.hpp"
#include "ws_frame.hpp"

#include <zezi_base/log.hpp>
#include <zezi_base/try.hpp>
#include <zezi_base/panic.hpp>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

// Design. Each session owns a worker thread running a curl multi handle. Calls
// validate what they can synchronously (handle kinds, arguments), copy their data
// and queue a command; the worker runs commands, drives curl, and collects
// notifications into a list that it delivers after curl has returned, with no lock
// held. Per-handle state lives on the worker alone, except what synchronous
// queries read (the head, the close status), which is published under a small lock.
//
// curl's callbacks are captureless noexcept trampolines that only record: bytes
// into buffers, flags, the time of the last activity. Decisions (notifications,
// failures, unpausing) are taken in the worker's service pass after each
// `curl_multi_perform`.
//
// WebSocket: curl 7.88 has no WebSocket support here, so an upgrade request is a
// CONNECT_ONLY transfer (curl resolves, connects, checks the server certificate and
// presents the identity, exactly as for other requests); the handshake and the
// frames (ws_frame) are ours, over curl_easy_send / curl_easy_recv on that
// connection. The easy handle stays in the multi until the socket is closed.

namespace zezi_platform::http {

namespace {

using Clock = std::chrono::steady_clock;
// on_body pauses a transfer once this many bytes wait unread, and settle resumes it when reads
// bring the count below the limit. The test comes before the append, so the buffer can end above
// the limit by up to one curl delivery.
constexpr std::size_t k_buffer_limit = 65536;
// 262144 bytes. It bounds the response head, so a server that keeps sending header lines without a
// blank line cannot make the head text grow without end.
constexpr std::size_t k_head_limit = 256 * 1024;
// A control frame carries at most 125 payload bytes and the close code takes 2 of them, which
// leaves 123 for the reason.
constexpr std::size_t k_ws_reason_limit = 123;
constexpr const char* k_log = "platform-http";

// curl wants an easy handle taken out of its multi handle before cleanup, so code that drops an
// EasyPtr calls curl_multi_remove_handle first.
struct EasyFree {
    void operator()(CURL* e) const noexcept { curl_easy_cleanup(e); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
// Frees the whole list, not just its first node.
struct SlistFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

enum class Kind : std::uint8_t { session, connection, request, websocket };

// What synchronous queries read; written by the worker.
struct Published {
    // Guards the fields below. The worker sets the four head fields in one locked step, so a query
    // that sees `head` true also sees the status, text and version that belong to it.
    std::mutex mutex;
    bool head = false;
    std::uint32_t status = 0;
    std::string raw_head;
    long http_version = 0;
    // Stays empty until the peer's close frame arrives, which is how ws_close_status tells "not
    // closed yet" from a close that carried no code.
    std::optional<CloseStatus> close_status;
};

class Worker;

// What the registry knows of a handle. It is read and changed under the registry's lock and holds
// just enough to refuse a wrong call at once; the working state is in RequestState or
// WebSocketState on the worker. The shared pointer keeps the worker object alive while an entry
// refers to it.
struct Entry {
    Kind kind = Kind::session;
    Handle session = 0;
    std::shared_ptr<Worker> worker;
    std::shared_ptr<Published> published;
    // Requests: checked synchronously.
    bool upgrade = false;
    // Set when the send is accepted, before the worker acts on it, so headers and options that
    // must precede the send are refused from that moment on.
    bool sent = false;
    bool upgraded = false;
    // Kept here as well as in the worker's state because the handshake reply is checked
    // synchronously in complete_upgrade, against this key and the protocols offered below.
    std::string ws_key;
    std::vector<std::string> offered_protocols;
};

// A notification waiting for dispatch. It holds the handle and context by value, so it can still
// be delivered after close_handle has erased the state it came from.
struct Pending {
    Handle handle;
    std::uint64_t context;
    Status status;
    Info info;
};

// The worker's state for one request. From configure on, curl holds raw pointers to this object as
// its private and callback data, so it must not move in memory; the worker's table owns it through
// a unique_ptr for that reason.
struct RequestState {
    Worker* worker = nullptr;
    Handle handle = 0;
    std::uint64_t context = 0;
    std::shared_ptr<Published> published;

    std::string host;
    std::uint16_t port = 0;
    bool secure = false;
    std::string method;
    std::string target;
    std::vector<HeaderPair> headers;
    Timeouts timeouts;
    std::optional<std::uint64_t> max_body;
    std::optional<std::uint64_t> deadline_ms;
    bool upgrade = false;

    EasyPtr easy;
    // curl keeps a pointer to this list instead of copying it, so the list has to live as long as
    // the transfer.
    SlistPtr header_list;
    bool in_multi = false;
    bool started = false;
    bool sent_notified = false;
    bool done = false;      // curl finished the transfer successfully
    bool failed = false;    // a failure was decided (maybe not yet delivered)
    bool failure_delivered = false;
    Failure failure;
    std::optional<ErrorCode> local_error;  // set by a callback that aborted the transfer
    bool certificate_requested = false;
    // Refreshed by traffic in either direction and when a new operation starts. The send and
    // receive timers both measure from it, so they are idle timers and not limits on the total
    // time.
    Clock::time_point activity;

    // Upload.
    bool uploading = false;
    bool chunked = false;
    ChunkDecoder decoder;
    std::vector<std::byte> piece;  // data of the piece being written
    std::size_t piece_offset = 0;
    bool write_pending = false;
    bool piece_ends_body = false;  // a chunked piece that held the last chunk
    bool upload_ended = false;
    // Counts the body bytes curl has taken so far. on_seek uses it to decide whether the request
    // can still be restarted.
    std::uint64_t body_taken = 0;
    // Together with recv_paused this mirrors curl's pause state. curl_easy_pause sets both
    // directions at once, so unpause needs both flags to release one without releasing the other.
    bool send_paused = false;

    // Response.
    bool want_head = false;
    bool head_started = false;
    bool head_complete = false;
    bool head_notified = false;
    std::string head_text;
    std::vector<std::byte> body;  // received, not yet read
    // Counts bytes accepted from curl, read or not, for the max_body check. Bytes refused by a
    // pause are not counted, since curl delivers them again.
    std::uint64_t received = 0;
    bool recv_paused = false;
    // The caller's memory, not a copy. It has to stay valid until the read completes, the request
    // fails or the handle closes.
    std::span<std::byte> read_target;
    bool read_pending = false;

    // Upgrade requests: our own handshake on the CONNECT_ONLY connection.
    bool connected = false;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::vector<std::byte> out;
    std::size_t out_offset = 0;
    std::string key;
    std::vector<std::byte> leftover;  // frame bytes that came with the head
    bool moved = false;               // the connection went to a WebSocket handle
};

// One encoded frame and how much of it the socket has taken. Frames must go out whole, so a partly
// written one stays at the front of the queue until its last byte is sent.
struct OutFrame {
    std::vector<std::byte> bytes;
    std::size_t offset = 0;
    bool notify = false;  // a caller's message: write_done when written
    bool close = false;
};

// The worker's state for a socket after the upgrade. The close handshake is tracked by separate
// flags because either side may start it: close_sent and close_received can become true in either
// order, and close_done makes sure its completion is reported once.
struct WebSocketState {
    Handle handle = 0;
    std::uint64_t context = 0;
    std::shared_ptr<Published> published;
    Timeouts timeouts;
    EasyPtr easy;
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool failed = false;
    Clock::time_point activity;

    std::vector<std::byte> in;
    std::optional<ws::FrameHeader> frame;
    // Payload bytes of the current frame not yet handed on. A frame may be larger than a caller's
    // buffer or arrive in parts, so it is consumed over several steps while `frame` stays set.
    std::uint64_t frame_left = 0;
    bool in_message = false;
    // Opcode of the message's first frame. Continuation frames do not repeat the type, so
    // fragments are labelled text or binary from this value.
    std::uint8_t message_opcode = 0;
    std::span<std::byte> receive_target;
    bool receive_pending = false;

    std::deque<OutFrame> out;
    bool close_queued = false;
    bool close_sent = false;
    bool close_received = false;
    bool close_reported = false;  // the peer's close went to a receive
    bool close_done = false;
};

// Set while a worker's loop runs. The client certificate callback gets no user pointer, so it
// finds its worker through this variable.
thread_local Worker* t_worker = nullptr;

// The slot is reserved once for the process and used for every SSL_CTX; reserving one per
// connection would use up a new index each time.
int ssl_ex_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The 16 byte buffer fits an IPv6 address, the larger of the two forms. The parsed value is thrown
// away; what counts is whether on_ssl_ctx should match the certificate against an address or a
// name.
bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

class Worker;

// The worker threads of the process. At exit (before OpenSSL's own exit handler,
// which would free what running workers use) every worker still running is shut
// down silently and waited for, briefly: a thread left running would also leave
// OpenSSL's per-thread state behind.
struct WorkerThreads {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::weak_ptr<Worker>> live;
    // Counts threads, not sessions. It goes up before a thread starts and down after that thread
    // has released its OpenSSL state, so zero means there is nothing left to wait for.
    int running = 0;
    ~WorkerThreads();
};
WorkerThreads& worker_threads() {
    static WorkerThreads threads;
    return threads;
}

// Runs one session on its own thread. post, set_callback and start are called from other threads;
// the command methods, the curl callbacks and the tables belong to the worker thread, so they need
// no lock. A worker has to be owned by a shared_ptr, because start takes shared and weak
// references to itself.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    Worker(std::string agent, SessionConfig config)
        : m_agent(std::move(agent)), m_config(std::move(config)), m_multi(curl_multi_init()) {
        ZEZI_CHECK(m_multi != nullptr);
    }
    ~Worker() { curl_multi_cleanup(m_multi); }

    // The session handle is stored before the thread exists, so the thread can read it without a
    // lock.
    void start(Handle session) {
        m_session = session;
        {
            auto& threads = worker_threads();
            std::lock_guard lock(threads.mutex);
            // Drops the records of workers that have already gone, so the list does not grow with
            // each session opened over the life of the process.
            std::erase_if(threads.live, [](const auto& w) { return w.expired(); });
            threads.live.push_back(weak_from_this());
            // Counted here and not inside the thread, so that an exit happening just after this
            // call cannot see zero and skip the wait.
            ++threads.running;
        }
        // The captured reference keeps the worker alive while its loop runs, even after the
        // registry has dropped the session.
        std::thread([self = shared_from_this()]() mutable {
            self->run();
            self.reset();  // the multi handle may go here, before the count drops
            OPENSSL_thread_stop();  // this thread's random generators
            auto& threads = worker_threads();
            std::lock_guard lock(threads.mutex);
            --threads.running;
            threads.changed.notify_all();
        }).detach();
    }

    // At process exit: everything closes without notifications.
    void shut_down() {
        {
            // Without a callback dispatch throws its notifications away, so the closings that
            // follow stay silent at process exit.
            std::lock_guard lock(m_mutex);
            m_callback = nullptr;
        }
        close_session();
        m_out.clear();
    }

    // Can be called from any thread. The command is queued first and the wakeup sent after,
    // outside the lock; curl_multi_wakeup is the one multi call that curl allows from another
    // thread. Commands run in the order in which they were queued.
    void post(std::function<void(Worker&)> command) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(command));
        }
        curl_multi_wakeup(m_multi);
    }

    // Takes effect at the next dispatch, without going through the command queue. A batch already
    // being delivered goes on with the callback it copied.
    void set_callback(StatusCallback callback) {
        std::lock_guard lock(m_mutex);
        m_callback = std::move(callback);
    }

    // --- Commands (worker thread) --------------------------------------------------

    void set_identity(std::shared_ptr<const ClientIdentity> identity) { m_identity = std::move(identity); }
    // Read by configure when a request is sent, so a change does not touch requests already under
    // way. It applies to TLS requests; plain ones stay on HTTP/1.1.
    void set_http2(bool on) { m_http2 = on; }
    void set_max_connections(long n) { curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, n); }

    void add_connection(Handle h) { m_connections.insert(h); }

    void add_request(std::unique_ptr<RequestState> r) {
        r->worker = this;
        const Handle h = r->handle;
        m_requests.emplace(h, std::move(r));
    }

    // Returns null when the handle is closed or was never added. Commands look the request up by
    // handle when they run, so one queued for a request that has since been closed does nothing.
    RequestState* request(Handle h) {
        auto it = m_requests.find(h);
        return it == m_requests.end() ? nullptr : it->second.get();
    }
    WebSocketState* websocket(Handle h) {
        auto it = m_sockets.find(h);
        return it == m_sockets.end() ? nullptr : it->second.get();
    }

    void send_request(RequestState& r, std::uint64_t total, std::uint64_t context);
    void write_body(RequestState& r, std::vector<std::byte> bytes);
    void receive_response(RequestState& r);
    void read_body(RequestState& r, std::span<std::byte> buffer);
    void complete_upgrade(RequestState& r, Handle ws_handle, std::uint64_t context,
                          std::shared_ptr<Published> published);
    void ws_send(WebSocketState& w, WsBufferType type, std::vector<std::byte> bytes);
    void ws_receive(WebSocketState& w, std::span<std::byte> buffer);
    void ws_close(WebSocketState& w, std::uint16_t code, std::string reason);
    void close_handle(Handle h, std::uint64_t context_hint);
    void close_session();

    // --- curl callbacks --------------------------------------------------------------
    static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept;
    static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept;
    static size_t on_upload(char* data, size_t size, size_t count, void* user) noexcept;
    static int on_seek(void* user, curl_off_t offset, int origin) noexcept;
    static int on_prereq(void* user, char*, char*, int, int) noexcept;
    static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) noexcept;
    static int on_client_certificate(SSL* ssl, X509**, EVP_PKEY**) noexcept;

private:
    void run();
    void run_commands();
    void collect_done();
    void service_all();
    void dispatch();
    int poll_timeout_ms() const;
    std::vector<curl_waitfd> wait_fds() const;

    // Only appends to the list. Curl callbacks may therefore call it, and the caller's code runs
    // later, from dispatch, when curl is no longer on the stack.
    void notify(Handle h, std::uint64_t context, Status status, Info info = {}) {
        m_out.push_back(Pending{h, context, status, std::move(info)});
    }

    std::expected<void, ErrorCode> configure(RequestState& r, std::uint64_t total);
    void settle(RequestState& r);
    void fail(RequestState& r, Operation op, ErrorCode code);
    void deliver_failure(RequestState& r);
    void detach_easy(RequestState& r);
    void check_timers(RequestState& r, Clock::time_point now);
    void upgrade_io(RequestState& r);
    void unpause(RequestState& r);
    Operation current_operation(const RequestState& r) const;

    void pump(WebSocketState& w);
    bool process_input(WebSocketState& w);
    void flush(WebSocketState& w);
    void fail(WebSocketState& w, Operation op, ErrorCode code);
    void queue_frame(WebSocketState& w, OutFrame frame, bool urgent);

    // Guards the queue and the callback just below, the two members other threads change after
    // start. It is not held while commands or callbacks run, since those may call post again.
    std::mutex m_mutex;
    std::vector<std::function<void(Worker&)>> m_queue;
    StatusCallback m_callback;

    const std::string m_agent;
    const SessionConfig m_config;
    CURLM* const m_multi;
    Handle m_session = 0;
    bool m_stop = false;
    bool m_http2 = false;
    std::shared_ptr<const ClientIdentity> m_identity;
    std::set<Handle> m_connections;
    std::map<Handle, std::unique_ptr<RequestState>> m_requests;
    std::map<Handle, std::unique_ptr<WebSocketState>> m_sockets;
    std::vector<Pending> m_out;
};

// --- The worker loop ------------------------------------------------------------------

void Worker::run() {
    t_worker = this;
    while (true) {
        run_commands();
        if (!m_stop) {
            int running = 0;
            curl_multi_perform(m_multi, &running);
            collect_done();
            service_all();
        }
        // Runs in the stopping round too, so the handle_closing notifications queued by
        // close_session still reach the caller before the loop ends.
        dispatch();
        if (m_stop)
            break;
        {
            std::lock_guard lock(m_mutex);
            // A status callback may have queued more commands during dispatch. They are run at
            // once instead of after a poll.
            if (!m_queue.empty())
                continue;
        }
        auto fds = wait_fds();
        // Returns early when a socket is ready, when curl has a timer due or when post calls
        // curl_multi_wakeup. A wakeup sent just before this call still counts, so a command queued
        // after the check above is not left waiting.
        curl_multi_poll(m_multi, fds.data(), static_cast<unsigned>(fds.size()), poll_timeout_ms(), nullptr);
    }
    // close_session has already emptied the tables, but a command later in the same batch may have
    // added to them again. The easy handles must leave the multi handle before they are freed.
    for (auto& [handle, r] : m_requests)
        detach_easy(*r);
    m_requests.clear();
    for (auto& [handle, w] : m_sockets)
        if (w->easy)
            curl_multi_remove_handle(m_multi, w->easy.get());
    m_sockets.clear();
    t_worker = nullptr;
}

void Worker::run_commands() {
    std::vector<std::function<void(Worker&)>> commands;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the queue out lets the commands run without the lock. Commands posted meanwhile
        // go to the empty queue and wait for the next round.
        commands.swap(m_queue);
    }
    for (auto& command : commands)
        command(*this);
}

// Takes the list and a copy of the callback, then calls it with no lock held, so a callback may
// use the service freely, including setting a new callback. With no callback set the notifications
// are dropped, not kept. An exception from one call is logged and the rest are still delivered.
void Worker::dispatch() {
    if (m_out.empty())
        return;
    std::vector<Pending> out;
    out.swap(m_out);
    StatusCallback callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_callback;
    }
    if (!callback)
        return;
    for (const auto& p : out) {
        try {
            callback(p.handle, p.context, p.status, p.info);
        } catch (...) {
            ZEZI_ERROR(k_log, "a status callback failed: {}", zezi::describe_current_exception());
        }
    }
}

void Worker::collect_done() {
    int left = 0;
    // Each finished transfer appears here once. For an upgrade request, finished means that the
    // connection is up and the handshake can begin; for others it means that the response has been
    // received in full.
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        RequestState* r = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&r));
        // The private pointer is null for a handle that now belongs to a WebSocket, because
        // complete_upgrade cleared it.
        if (!r || r->failed)
            continue;
        // Copied out of the message, because `msg` is no longer valid once the handle is removed
        // from the multi, which fail does.
        const CURLcode result = msg->data.result;
        if (result == CURLE_OK) {
            if (r->upgrade) {
                r->connected = true;
                curl_easy_getinfo(r->easy.get(), CURLINFO_ACTIVESOCKET, &r->socket);
                r->activity = Clock::now();
            } else {
                r->done = true;
            }
            continue;
        }
        long verify = 0;
        curl_easy_getinfo(r->easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify);
        // When a callback aborted the transfer, curl's own result just says that a callback
        // failed. The error the callback recorded gives the real reason, so it comes first.
        const ErrorCode code = r->local_error ? *r->local_error
                                              : map_curl_result(result, verify, r->certificate_requested);
        fail(*r, current_operation(*r), code);
    }
}

// Turns what the callbacks recorded into notifications and failures. Failing an entry leaves it in
// its table, so the iteration stays valid; entries go away in close_handle. A request whose
// failure is known but not yet delivered is still serviced, because its buffered body may have to
// be read first.
void Worker::service_all() {
    const auto now = Clock::now();
    for (auto& [handle, r] : m_requests) {
        if (r->failure_delivered || r->moved)
            continue;
        if (r->upgrade)
            upgrade_io(*r);
        settle(*r);
        check_timers(*r, now);
    }
    for (auto& [handle, w] : m_sockets) {
        if (w->failed)
            continue;
        pump(*w);
        // pump can fail the socket, and a second failure from the timer checks below has to be
        // avoided.
        if (w->failed)
            continue;
        // Two idle timers apply to a socket: send_ms while frames wait to be written, and
        // receive_ms while the peer's answer to our close is awaited. A plain pending receive has
        // no limit, since a quiet WebSocket is normal. A timeout of 0 turns the timer off.
        const bool sending = !w->out.empty();
        const bool closing = w->close_sent && !w->close_received;
        if (sending && now - w->activity >= std::chrono::milliseconds(w->timeouts.send_ms) && w->timeouts.send_ms)
            fail(*w, Operation::ws_send, ErrorCode::timeout);
        else if (closing && w->timeouts.receive_ms &&
                 now - w->activity >= std::chrono::milliseconds(w->timeouts.receive_ms))
            fail(*w, Operation::ws_close, ErrorCode::timeout);
    }
}

// Lists the sockets this code reads and writes itself; curl adds its own to the poll. A socket is
// listed just for the events it is waiting for, since readable data that nobody has asked for
// would otherwise end each poll at once and keep the loop spinning.
std::vector<curl_waitfd> Worker::wait_fds() const {
    std::vector<curl_waitfd> fds;
    for (const auto& [handle, r] : m_requests) {
        if (!r->upgrade || !r->connected || r->failed || r->moved || r->socket == CURL_SOCKET_BAD)
            continue;
        short events = 0;
        if (r->out_offset < r->out.size())
            events |= CURL_WAIT_POLLOUT;
        if (r->want_head && !r->head_complete)
            events |= CURL_WAIT_POLLIN;
        if (events)
            fds.push_back(curl_waitfd{r->socket, events, 0});
    }
    for (const auto& [handle, w] : m_sockets) {
        if (w->failed || w->socket == CURL_SOCKET_BAD)
            continue;
        short events = 0;
        if (!w->out.empty())
            events |= CURL_WAIT_POLLOUT;
        // Input is wanted for a pending receive or while waiting for the peer's close frame. Once
        // that frame has come nothing more is read.
        if ((w->receive_pending || (w->close_sent && !w->close_received)) && !w->close_received)
            events |= CURL_WAIT_POLLIN;
        if (events)
            fds.push_back(curl_waitfd{w->socket, events, 0});
    }
    return fds;
}

// The conditions here match those in check_timers and service_all. A timer missing here would
// still fire, but up to a second late, as the wait is capped at one second.
int Worker::poll_timeout_ms() const {
    // The idle timers; curl's own timers are merged in by curl_multi_poll.
    auto next = Clock::now() + std::chrono::seconds(1);
    auto consider = [&](Clock::time_point activity, std::uint32_t ms) {
        if (ms)
            next = std::min(next, activity + std::chrono::milliseconds(ms));
    };
    for (const auto& [handle, r] : m_requests) {
        if (r->failed || r->moved)
            continue;
        if (r->write_pending || (r->upgrade && r->connected && r->out_offset < r->out.size()))
            consider(r->activity, r->timeouts.send_ms);
        if ((r->want_head && !r->head_complete) || (r->read_pending && r->body.empty() && !r->done))
            consider(r->activity, r->timeouts.receive_ms);
    }
    for (const auto& [handle, w] : m_sockets) {
        if (w->failed)
            continue;
        if (!w->out.empty())
            consider(w->activity, w->timeouts.send_ms);
        if (w->close_sent && !w->close_received)
            consider(w->activity, w->timeouts.receive_ms);
    }
    // The cast rounds down, so 1 is added to wake after the deadline and not just before it. With
    // 250.6 ms left the cast gives 250 and the wait is 251 ms. A deadline already passed by
    // several milliseconds gives 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
}

// --- Requests ---------------------------------------------------------------------------

Operation Worker::current_operation(const RequestState& r) const {
    if (r.write_pending)
        return Operation::write_body;
    if (r.want_head && !r.head_notified)
        return Operation::receive_response;
    if (r.read_pending)
        return Operation::read_body;
    if (r.head_notified)
        return Operation::read_body;
    return Operation::send_request;
}

void Worker::detach_easy(RequestState& r) {
    if (r.in_multi && r.easy) {
        curl_multi_remove_handle(m_multi, r.easy.get());
        r.in_multi = false;
    }
}

// Records the first failure and ignores later ones. It frees the easy handle, so it must not be
// called from inside a curl callback; callbacks set local_error and return an abort code instead.
void Worker::fail(RequestState& r, Operation op, ErrorCode code) {
    if (r.failed)
        return;
    r.failed = true;
    r.failure = Failure{op, code};
    // Removing an unfinished transfer closes its connection.
    detach_easy(r);
    r.easy.reset();
    deliver_failure(r);
}

// Reports the failure now, or returns without doing so while there are body bytes to read. In that
// case settle calls this again once the buffer is empty. Clearing both pending flags shows that
// the failure also ends the operation in progress, so no read_done or write_done follows for it.
void Worker::deliver_failure(RequestState& r) {
    // Body bytes that arrived with a complete head before the failure are read
    // first (the head itself waits for receive_response).
    if (r.failure_delivered || (!r.body.empty() && r.head_complete))
        return;
    r.failure_delivered = true;
    r.read_pending = false;
    r.write_pending = false;
    notify(r.handle, r.context, Status::request_failed, r.failure);
}

// Passes curl the directions that should stay paused, so a flag must be cleared before the call to
// release its direction. curl may run on_body or on_upload from within curl_easy_pause, and these
// can set the flags again.
void Worker::unpause(RequestState& r) {
    if (!r.easy || !r.in_multi)
        return;
    const int mask = (r.recv_paused ? CURLPAUSE_RECV : 0) | (r.send_paused ? CURLPAUSE_SEND : 0);
    curl_easy_pause(r.easy.get(), mask);
}

// Moves a request forward as far as its recorded state allows: the head is reported first, then
// one pending read is served, then a held-back failure is delivered. Calling it again with nothing
// new changes nothing, so both the service pass and read_body use it.
void Worker::settle(RequestState& r) {
    if (r.want_head && r.head_complete && !r.head_notified && !r.failure_delivered) {
        r.head_notified = true;
        notify(r.handle, r.context, Status::head_ready);
    }
    if (r.read_pending && r.head_notified) {
        if (!r.body.empty()) {
            // One read takes what is there and does not wait for the buffer to fill. With 70000
            // bytes held and a 4096 byte buffer it delivers 4096 and keeps 65904, which is still
            // over the limit; the next read leaves 61808 and the transfer is resumed.
            const std::size_t n = std::min(r.read_target.size(), r.body.size());
            std::memcpy(r.read_target.data(), r.body.data(), n);
            r.body.erase(r.body.begin(), r.body.begin() + static_cast<std::ptrdiff_t>(n));
            r.read_pending = false;
            notify(r.handle, r.context, Status::read_done, ReadCount{n});
            if (r.recv_paused && r.body.size() < k_buffer_limit) {
                // Cleared before unpause, which builds its mask from this flag. on_body may set it
                // again during the call if the buffer fills up.
                r.recv_paused = false;
                unpause(r);  // may hand over the held bytes at once
            }
        } else if (r.done && !r.failed) {
            r.read_pending = false;
            // A count of zero marks the end of the body. `done` stays set, so a further read gets
            // the same answer.
            notify(r.handle, r.context, Status::read_done, ReadCount{0});
        }
    }
    // The transfer ended well but no complete head was ever seen. This is decided once the caller
    // has asked for the response, so the failure answers that request.
    if (r.done && r.want_head && !r.head_complete && !r.failed)
        fail(r, Operation::receive_response, ErrorCode::bad_server_reply);
    // Delivers a failure that was held back for buffered body bytes, once the last of them has
    // been read.
    if (r.failed && !r.failure_delivered && (r.body.empty() || !r.head_complete))
        deliver_failure(r);
}

void Worker::check_timers(RequestState& r, Clock::time_point now) {
    if (r.failed)
        return;
    // A limit of 0 makes this false, which turns the timer off.
    auto expired = [&](std::uint32_t ms) { return ms && now - r.activity >= std::chrono::milliseconds(ms); };
    if ((r.write_pending || (r.upgrade && r.connected && r.out_offset < r.out.size())) &&
        expired(r.timeouts.send_ms)) {
        fail(r, r.write_pending ? Operation::write_body : Operation::send_request, ErrorCode::timeout);
        return;
    }
    // The receive timer runs while the caller is waiting for the head or for body bytes and none
    // are there. A caller who is slow to ask for data does not use up this time.
    if (((r.want_head && !r.head_complete) || (r.read_pending && r.body.empty() && !r.done)) &&
        expired(r.timeouts.receive_ms))
        fail(r, current_operation(r), ErrorCode::timeout);
}

// Creates the easy handle and sets its options, without starting anything. On an error the caller
// fails the request, which frees the handle. Upgrade requests return early: curl just connects for
// them, so the method, header and body options have no use.
std::expected<void, ErrorCode> Worker::configure(RequestState& r, std::uint64_t total) {
    r.easy.reset(curl_easy_init());
    // Errors from curl are reported as 14000 plus curl's code. Out of memory is 27, so it becomes
    // 14027.
    if (!r.easy)
        return std::unexpected(static_cast<ErrorCode>(14000 + CURLE_OUT_OF_MEMORY));
    CURL* e = r.easy.get();
    CURLcode rc = CURLE_OK;
    // The first failing option stops the later ones, and its code is checked once at the end. curl
    // copies string options, so passing local strings is fine; the header list is the exception.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(e, option, value);
    };
    // The URL serves to reach the host and port. The path sent on the request line is the caller's
    // target, passed on unchanged as the request target, so curl does not normalise it.
    const std::string url = (r.secure ? "https://" : "http://") + r.host + ":" + std::to_string(r.port) + "/";
    set(CURLOPT_PRIVATE, static_cast<void*>(&r));
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSL_CTX_FUNCTION, &Worker::on_ssl_ctx);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&r));
    // Replaces curl's default roots with the configured ones. When no roots are given curl's
    // defaults stay in force.
    if (!m_config.trusted_roots_pem.empty()) {
        curl_blob blob{const_cast<char*>(m_config.trusted_roots_pem.data()),
                       m_config.trusted_roots_pem.size(), CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    // curl has a single limit that covers both resolving and connecting, so the larger of the two
    // is used. With 5000 ms to resolve and 60000 ms to connect, the limit for both together is
    // 60000 ms.
    const std::uint32_t connect_ms = std::max(r.timeouts.connect_ms, r.timeouts.resolve_ms);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
    // Limits the whole transfer, unlike the idle timers. Values too large for a long are capped,
    // and 0 means no limit to curl.
    if (r.deadline_ms)
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(*r.deadline_ms, LONG_MAX)));
    set(CURLOPT_USERAGENT, m_agent.c_str());
    if (r.upgrade) {
        set(CURLOPT_CONNECT_ONLY, 1L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        if (rc != CURLE_OK)
            return std::unexpected(map_curl_result(rc, 0, false));
        return {};
    }
    set(CURLOPT_REQUEST_TARGET, r.target.c_str());
    set(CURLOPT_HTTP_VERSION,
        static_cast<long>(m_http2 && r.secure ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    set(CURLOPT_KEEP_SENDING_ON_ERROR, 1L);
    set(CURLOPT_HEADERFUNCTION, &Worker::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&r));
    set(CURLOPT_WRITEFUNCTION, &Worker::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&r));
    set(CURLOPT_PREREQFUNCTION, &Worker::on_prereq);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&r));

    // Headers, and how the body's length is announced.
    std::optional<std::uint64_t> content_length;
    bool has_accept = false;
    bool has_expect = false;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : r.headers) {
        // Taken out of the header list and given to curl as the upload size, since curl writes
        // this header itself and a second copy could disagree with it.
        if (equals_ignoring_case(name, "Content-Length")) {
            std::uint64_t n = 0;
            bool ok = !value.empty();
            for (char c : value) {
                // The bound ensures that n * 10 + 9 still fits in 64 bits, so a long run of digits
                // is refused instead of wrapping round to a small length.
                if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                    ok = false;
                    break;
                }
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (!ok) {
                // The list is not yet owned by the request at this point, so it has to be freed by
                // hand.
                curl_slist_free_all(list);
                return std::unexpected(ErrorCode::invalid_argument);
            }
            content_length = n;
            continue;
        }
        if (equals_ignoring_case(name, "Transfer-Encoding")) {
            // Chunked bodies are unpacked in write_body and framed again by curl, which adds this
            // header itself when the upload size is unknown.
            r.chunked = true;
            continue;
        }
        has_accept = has_accept || equals_ignoring_case(name, "Accept");
        has_expect = has_expect || equals_ignoring_case(name, "Expect");
        // To curl, "Name:" with nothing after it means that the header should be removed. "Name;"
        // is its way to send a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    if (!has_expect)
        list = curl_slist_append(list, "Expect:");
    if (!has_accept)
        list = curl_slist_append(list, "Accept:");
    r.header_list.reset(list);
    set(CURLOPT_HTTPHEADER, list);

    // These methods send a body even when it is empty, so that the server gets "Content-Length: 0"
    // and not a request with no length at all.
    const bool body_method = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    if (r.method == "HEAD")
        set(CURLOPT_NOBODY, 1L);
    else if (r.method != "GET")
        set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // Chunked wins over a Content-Length header, and that header wins over the total given to
    // send_request. To curl, -1 means an unknown size.
    curl_off_t size = -1;
    if (r.chunked)
        size = -1;
    else if (content_length)
        size = static_cast<curl_off_t>(*content_length);
    else
        size = static_cast<curl_off_t>(total);
    if (r.chunked || size > 0 || body_method) {
        r.uploading = true;
        // An upload of size 0 has ended before it starts. on_upload then returns 0 at once and
        // does not pause for a write that will never come, and write_body refuses data.
        r.upload_ended = !r.chunked && size == 0;
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_INFILESIZE_LARGE, size);
        set(CURLOPT_READFUNCTION, &Worker::on_upload);
        set(CURLOPT_READDATA, static_cast<void*>(&r));
        set(CURLOPT_SEEKFUNCTION, &Worker::on_seek);
        set(CURLOPT_SEEKDATA, static_cast<void*>(&r));
        // UPLOAD makes curl say PUT; the method stays the caller's.
        set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (rc != CURLE_OK)
        return std::unexpected(map_curl_result(rc, 0, false));
    return {};
}

// Starts the transfer. A context of 0 keeps the one set earlier through set_option. `started` is
// set before anything can fail, so a request can be sent just once, whatever the result.
void Worker::send_request(RequestState& r, std::uint64_t total, std::uint64_t context) {
    if (context)
        r.context = context;
    if (r.started || r.failed) {
        fail(r, Operation::send_request, ErrorCode::incorrect_state);
        return;
    }
    r.started = true;
    r.activity = Clock::now();
    if (auto configured = configure(r, total); !configured) {
        fail(r, Operation::send_request, configured.error());
        return;
    }
    if (r.upgrade) {
        // The handshake, written once the connection is up.
        std::string head = "GET " + r.target + " HTTP/1.1\r\n";
        // The port is left out of Host when it is the scheme's default: port 443 with TLS gives
        // just the host name, while 8443 gives the name followed by ":8443".
        const bool default_port = r.port == (r.secure ? 443 : 80);
        head += "Host: " + r.host + (default_port ? "" : ":" + std::to_string(r.port)) + "\r\n";
        head += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
        head += "Sec-WebSocket-Key: " + r.key + "\r\nSec-WebSocket-Version: 13\r\n";
        // The caller's headers follow unchanged, so the default agent is added just when they hold
        // none; otherwise the head would carry two.
        const bool has_agent = std::any_of(r.headers.begin(), r.headers.end(),
                                           [](const auto& p) { return equals_ignoring_case(p.first, "User-Agent"); });
        if (!has_agent)
            head += "User-Agent: " + m_agent + "\r\n";
        for (const auto& [name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        const auto* bytes = reinterpret_cast<const std::byte*>(head.data());
        r.out.assign(bytes, bytes + head.size());
    }
    // CURLE_FAILED_INIT is 2, so this failure is reported as 14002.
    if (curl_multi_add_handle(m_multi, r.easy.get()) != CURLM_OK) {
        fail(r, Operation::send_request, static_cast<ErrorCode>(14000 + CURLE_FAILED_INIT));
        return;
    }
    // Set after the add has succeeded, so detach_easy never removes a handle that was not added.
    r.in_multi = true;
}

// Takes one piece at a time: the caller waits for write_done before the next write. The piece may
// be stored before curl first asks for data, in which case it stays pending until on_upload
// fetches it.
void Worker::write_body(RequestState& r, std::vector<std::byte> bytes) {
    if (r.failed)
        return;
    if (!r.uploading || r.write_pending || r.upload_ended) {
        fail(r, Operation::write_body, ErrorCode::incorrect_state);
        return;
    }
    r.piece.clear();
    r.piece_offset = 0;
    r.piece_ends_body = false;
    if (r.chunked) {
        // The caller's bytes carry their own chunk framing. The decoder leaves the plain data in
        // `piece`, keeps its position between calls so that a chunk may be split across writes,
        // and says when the last chunk was seen.
        switch (r.decoder.feed(bytes, r.piece)) {
        case ChunkDecoder::Result::bad:
            fail(r, Operation::write_body, ErrorCode::bad_framing);
            return;
        case ChunkDecoder::Result::ended:
            r.piece_ends_body = true;
            break;
        case ChunkDecoder::Result::more:
            break;
        }
    } else {
        r.piece = std::move(bytes);
    }
    r.write_pending = true;
    r.activity = Clock::now();
    // on_upload paused the transfer because it had nothing to send. It is resumed after the new
    // piece is in place, since curl may ask for data within the call.
    if (r.send_paused) {
        r.send_paused = false;
        unpause(r);
    }
}

void Worker::receive_response(RequestState& r) {
    // Tests whether the failure was delivered, not whether there was one: when a transfer broke
    // off after a complete head, the head and the buffered body can still be fetched.
    if (r.failure_delivered)
        return;
    // Allowed once, and after the send. It just records the wish; head_ready follows from settle,
    // at once if the head has already come in.
    if (!r.started || r.want_head) {
        fail(r, Operation::receive_response, ErrorCode::incorrect_state);
        return;
    }
    r.want_head = true;
    r.activity = Clock::now();
}

void Worker::read_body(RequestState& r, std::span<std::byte> buffer) {
    if (r.failure_delivered)
        return;
    // A read needs the head to have been reported and no other read pending. Upgrade requests are
    // refused because the bytes after their head are WebSocket frames, not a body.
    if (!r.head_notified || r.read_pending || r.upgrade) {
        fail(r, Operation::read_body, ErrorCode::incorrect_state);
        return;
    }
    r.read_target = buffer;
    r.read_pending = true;
    r.activity = Clock::now();
    // Serves the read straight away from bytes already buffered, without waiting for the service
    // pass.
    settle(r);
}

// Drops the state first and then queues handle_closing, so this is the last notification for the
// handle. From then on the worker writes to none of its buffers. An unknown handle is ignored.
void Worker::close_handle(Handle h, std::uint64_t context_hint) {
    if (auto it = m_requests.find(h); it != m_requests.end()) {
        auto& r = *it->second;
        // Saved before the erase destroys the request.
        const std::uint64_t context = r.context;
        detach_easy(r);
        m_requests.erase(it);
        notify(h, context, Status::handle_closing);
        return;
    }
    if (auto it = m_sockets.find(h); it != m_sockets.end()) {
        auto& w = *it->second;
        const std::uint64_t context = w.context;
        if (w.easy)
            curl_multi_remove_handle(m_multi, w.easy.get());
        m_sockets.erase(it);
        notify(h, context, Status::handle_closing);
        return;
    }
    // Closing a connection handle removes just its own record. Requests opened from it have their
    // own state and go on.
    if (m_connections.erase(h)) {
        notify(h, context_hint, Status::handle_closing);
        return;
    }
}

void Worker::close_session() {
    // The handles are collected first because close_handle erases from these same tables. The
    // session's own closing is queued last, after those of everything opened from it.
    std::vector<Handle> handles;
    for (const auto& [h, r] : m_requests)
        handles.push_back(h);
    for (const auto& [h, w] : m_sockets)
        handles.push_back(h);
    for (Handle h : m_connections)
        handles.push_back(h);
    for (Handle h : handles)
        close_handle(h, 0);
    notify(m_session, 0, Status::handle_closing);
    m_stop = true;
}

// --- Upgrade requests ----------------------------------------------------------------------

void Worker::upgrade_io(RequestState& r) {
    if (!r.connected || r.failed)
        return;
    while (r.out_offset < r.out.size()) {
        size_t n = 0;
        const CURLcode rc = curl_easy_send(r.easy.get(), r.out.data() + r.out_offset, r.out.size() - r.out_offset, &n);
        // The socket can take no more now. wait_fds sees unsent bytes and polls for writing, and
        // the next pass continues from out_offset.
        if (rc == CURLE_AGAIN)
            return;
        if (rc != CURLE_OK) {
            fail(r, Operation::send_request, map_curl_result(rc, 0, r.certificate_requested));
            return;
        }
        r.out_offset += n;
        r.activity = Clock::now();
    }
    // The flag keeps later passes, which also find everything written, from reporting this again.
    if (!r.sent_notified) {
        r.sent_notified = true;
        notify(r.handle, r.context, Status::request_sent);
    }
    if (!r.want_head || r.head_complete)
        return;
    char buffer[4096];
    while (!r.head_complete) {
        size_t n = 0;
        const CURLcode rc = curl_easy_recv(r.easy.get(), buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN)
            return;
        // Success with no bytes means that the server closed the connection before it finished the
        // head.
        if (rc != CURLE_OK || n == 0) {
            fail(r, Operation::receive_response,
                 rc == CURLE_OK ? ErrorCode::connection_lost : map_curl_result(rc, 0, r.certificate_requested));
            return;
        }
        r.activity = Clock::now();
        r.head_text.append(buffer, n);
        const auto end = r.head_text.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (r.head_text.size() > k_head_limit)
                fail(r, Operation::receive_response, ErrorCode::bad_server_reply);
            continue;
        }
        const auto* rest = reinterpret_cast<const std::byte*>(r.head_text.data() + end + 4);
        // The server may send its first frames right after the head, in the same read. If the
        // blank line starts at 120 and 130 bytes are held, the head is the first 124 and the other
        // 6 are kept for the WebSocket.
        r.leftover.assign(rest, rest + (r.head_text.size() - end - 4));
        r.head_text.resize(end + 4);
        const auto status = status_of(std::string_view(r.head_text).substr(0, r.head_text.find("\r\n")));
        if (!status) {
            fail(r, Operation::receive_response, ErrorCode::bad_server_reply);
            return;
        }
        {
            // Any valid status is published here, not just 101. Whether the upgrade was accepted
            // is judged when the caller completes it.
            std::lock_guard lock(r.published->mutex);
            r.published->head = true;
            r.published->status = *status;
            r.published->raw_head = r.head_text;
            r.published->http_version = CURL_HTTP_VERSION_1_1;
        }
        r.head_complete = true;
    }
}

// Moves the connection from the request to a new socket state. The request stays in its table as
// an empty shell, so closing it later does not disturb the socket.
void Worker::complete_upgrade(RequestState& r, Handle ws_handle, std::uint64_t context,
                              std::shared_ptr<Published> published) {
    auto w = std::make_unique<WebSocketState>();
    w->handle = ws_handle;
    w->context = context;
    w->published = std::move(published);
    w->timeouts = r.timeouts;
    w->activity = Clock::now();
    if (r.failed || !r.easy) {
        // The request failed after the handshake was checked: the socket starts dead.
        w->failed = true;
        m_sockets.emplace(ws_handle, std::move(w));
        notify(ws_handle, context, Status::request_failed, Failure{Operation::ws_receive, ErrorCode::connection_lost});
        return;
    }
    // The easy handle stays in the multi while its owner changes. in_multi is cleared below so
    // that the request no longer tries to remove it, and the private pointer is cleared so that
    // collect_done cannot reach the request through it.
    w->easy = std::move(r.easy);
    w->socket = r.socket;
    w->in = std::move(r.leftover);
    curl_easy_setopt(w->easy.get(), CURLOPT_PRIVATE, nullptr);
    r.moved = true;
    r.in_multi = false;
    m_sockets.emplace(ws_handle, std::move(w));
}

// --- WebSocket connections -------------------------------------------------------------------

void Worker::fail(WebSocketState& w, Operation op, ErrorCode code) {
    if (w.failed)
        return;
    w.failed = true;
    w.receive_pending = false;
    if (w.easy) {
        curl_multi_remove_handle(m_multi, w.easy.get());
        w.easy.reset();
    }
    notify(w.handle, w.context, Status::request_failed, Failure{op, code});
}

void Worker::queue_frame(WebSocketState& w, OutFrame frame, bool urgent) {
    if (!urgent) {
        w.out.push_back(std::move(frame));
        return;
    }
    // Control frames go before data frames that have not started.
    auto at = w.out.begin();
    // A frame that is partly written must be finished first, or its bytes would be mixed with
    // those of the control frame.
    if (at != w.out.end() && at->offset > 0)
        ++at;
    w.out.insert(at, std::move(frame));
}

void Worker::ws_send(WebSocketState& w, WsBufferType type, std::vector<std::byte> bytes) {
    if (w.failed)
        return;
    if (w.close_queued) {
        fail(w, Operation::ws_send, ErrorCode::incorrect_state);
        return;
    }
    OutFrame frame;
    frame.notify = true;
    const auto opcode = type == WsBufferType::utf8_message ? ws::text : ws::binary;
    ws::append_frame(frame.bytes, opcode, true, bytes, ws::random_mask());
    // Starts the send timer for a queue that was empty. With frames already waiting the timer is
    // left alone, so new messages cannot hide a peer that has stopped reading.
    if (w.out.empty())
        w.activity = Clock::now();
    queue_frame(w, std::move(frame), false);
    flush(w);
}

// Serves one read at a time. When the peer's close has already come it is reported at once, and
// only once; a receive after that is a state error.
void Worker::ws_receive(WebSocketState& w, std::span<std::byte> buffer) {
    if (w.failed)
        return;
    if (w.receive_pending || w.close_reported) {
        fail(w, Operation::ws_receive, ErrorCode::incorrect_state);
        return;
    }
    if (w.close_received) {
        w.close_reported = true;
        notify(w.handle, w.context, Status::read_done, WsRead{0, WsBufferType::close});
        return;
    }
    w.receive_target = buffer;
    w.receive_pending = true;
    // Frames already buffered may satisfy the read before the socket is touched.
    pump(w);
}

// Starts our side of the close, or answers the peer's. No messages can be sent from here on.
// Messages queued before still go out first, because the close frame joins the end of the queue.
void Worker::ws_close(WebSocketState& w, std::uint16_t code, std::string reason) {
    if (w.failed)
        return;
    if (w.close_queued) {
        fail(w, Operation::ws_close, ErrorCode::incorrect_state);
        return;
    }
    w.close_queued = true;
    if (w.receive_pending) {
        w.receive_pending = false;
        // Reports the waiting receive as cancelled but leaves the socket working: `failed` is not
        // set, and the close handshake goes on.
        notify(w.handle, w.context, Status::request_failed, Failure{Operation::ws_receive, ErrorCode::cancelled});
    }
    OutFrame frame;
    frame.close = true;
    const auto payload = ws::close_payload(code, reason);
    ws::append_frame(frame.bytes, ws::close, true, payload, ws::random_mask());
    w.activity = Clock::now();
    queue_frame(w, std::move(frame), false);
    pump(w);
}

// Writes queued frames until the socket takes no more. write_done for a message is queued when its
// last byte has been handed over, so the notifications come in the order of the frames.
void Worker::flush(WebSocketState& w) {
    while (!w.failed && !w.out.empty()) {
        auto& f = w.out.front();
        size_t n = 0;
        const CURLcode rc = curl_easy_send(w.easy.get(), f.bytes.data() + f.offset, f.bytes.size() - f.offset, &n);
        if (rc == CURLE_AGAIN)
            return;
        if (rc != CURLE_OK) {
            fail(w, f.close ? Operation::ws_close : Operation::ws_send, map_curl_result(rc, 0, false));
            return;
        }
        f.offset += n;
        w.activity = Clock::now();
        if (f.offset < f.bytes.size())
            continue;
        // The flags are copied because pop_front destroys the frame that `f` refers to.
        const bool notify_done = f.notify;
        const bool close = f.close;
        w.out.pop_front();
        if (notify_done)
            notify(w.handle, w.context, Status::write_done);
        if (close) {
            w.close_sent = true;
            // The peer closed first and this frame was our answer, so the handshake is complete.
            // In the other order process_input reports it.
            if (w.close_received && !w.close_done) {
                w.close_done = true;
                notify(w.handle, w.context, Status::ws_close_done);
            }
        }
    }
}

// Handles what `in` holds; true when something was consumed.
bool Worker::process_input(WebSocketState& w) {
    // Nothing after the peer's close frame counts, so anything still in the buffer is ignored.
    if (w.close_received)
        return false;
    if (!w.frame) {
        auto header = ws::parse_header(w.in);
        // The header itself is still incomplete. The bytes stay in the buffer until more arrive.
        if (!header)
            return false;
        const bool control = ws::is_control(header->opcode);
        const bool known = header->opcode <= ws::binary || (header->opcode >= ws::close && header->opcode <= ws::pong);
        // Reserved bits mean an extension, and none was agreed; a server must not mask its frames;
        // control frames must be whole and at most 125 bytes long. Lengths above 2^62 are refused
        // too.
        bool bad = header->rsv != 0 || header->masked || !known || header->length > (1ULL << 62) ||
                   (control && (!header->fin || header->length > 125));
        // Data frames must form proper messages: a continuation needs an open message, and a new
        // text or binary frame may not begin inside one. Control frames may come in between, so
        // they skip this check.
        if (!bad && !control) {
            if (header->opcode == ws::continuation)
                bad = !w.in_message;
            else if (w.in_message)
                bad = true;
            else
                w.message_opcode = header->opcode;
        }
        if (bad) {
            // Tell the peer why, as far as the socket takes it at once.
            std::vector<std::byte> frame;
            ws::append_frame(frame, ws::close, true, ws::close_payload(1002, ""), ws::random_mask());
            size_t n = 0;
            curl_easy_send(w.easy.get(), frame.data(), frame.size(), &n);
            fail(w, Operation::ws_receive, ErrorCode::websocket_protocol);
            return false;
        }
        if (!control)
            w.in_message = true;
        // The header is removed now and remembered in `frame`, so later calls skip this part and
        // go on with the payload as it arrives.
        w.in.erase(w.in.begin(), w.in.begin() + static_cast<std::ptrdiff_t>(header->header_size));
        w.frame = header;
        w.frame_left = header->length;
    }
    const auto& h = *w.frame;
    if (ws::is_control(h.opcode)) {
        // Control payloads are small, so the whole payload is awaited and nothing is consumed
        // until it is there.
        if (w.in.size() < h.length)
            return false;
        std::vector<std::byte> payload(w.in.begin(), w.in.begin() + static_cast<std::ptrdiff_t>(h.length));
        w.in.erase(w.in.begin(), w.in.begin() + static_cast<std::ptrdiff_t>(h.length));
        // Copied before reset, which ends the frame that `h` refers to.
        const std::uint8_t opcode = h.opcode;
        w.frame.reset();
        if (opcode == ws::ping) {
            // No pong once a close is queued, since no frame may follow the close. Otherwise the
            // pong repeats the ping's payload and goes ahead of messages that have not started.
            if (!w.close_queued) {
                OutFrame pong;
                ws::append_frame(pong.bytes, ws::pong, true, payload, ws::random_mask());
                queue_frame(w, std::move(pong), true);
            }
        } else if (opcode == ws::close) {
            // A close payload is either empty or starts with a 2 byte code, so a single byte is a
            // protocol error.
            if (payload.size() == 1) {
                fail(w, Operation::ws_receive, ErrorCode::websocket_protocol);
                return false;
            }
            CloseStatus status;
            if (payload.size() >= 2) {
                // The code comes high byte first: 0x03 0xE8 gives 3 * 256 + 232 = 1000.
                status.code = static_cast<std::uint16_t>((static_cast<unsigned>(payload[0]) << 8) |
                                                         static_cast<unsigned>(payload[1]));
                const std::size_t reason = std::min(payload.size() - 2, k_ws_reason_limit);
                status.reason.assign(reinterpret_cast<const char*>(payload.data() + 2), reason);
            }
            {
                std::lock_guard lock(w.published->mutex);
                w.published->close_status = status;
            }
            w.close_received = true;
            // If we have already asked to close, this frame finishes the handshake, provided ours
            // is written; if not, flush reports it. If we have not, a waiting receive learns of
            // the close, and without one the next ws_receive does.
            if (w.close_queued) {
                if (w.close_sent && !w.close_done) {
                    w.close_done = true;
                    notify(w.handle, w.context, Status::ws_close_done);
                }
            } else if (w.receive_pending) {
                w.receive_pending = false;
                w.close_reported = true;
                notify(w.handle, w.context, Status::read_done, WsRead{0, WsBufferType::close});
            }
        }
        return true;
    }
    // A data frame.
    if (w.close_queued) {
        // Closing: data is dropped until the peer's close.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(w.frame_left, w.in.size()));
        w.in.erase(w.in.begin(), w.in.begin() + static_cast<std::ptrdiff_t>(n));
        w.frame_left -= n;
        // The last byte of the frame is gone, so the next one can be parsed. `h` is read before
        // the reset that ends it.
        if (w.frame_left == 0) {
            if (h.fin)
                w.in_message = false;
            w.frame.reset();
            return true;
        }
        return n > 0;
    }
    // Data stays in the buffer until the caller asks for it. As pump does not read from the socket
    // without a wish for input either, a slow reader holds the peer back.
    if (!w.receive_pending)
        return false;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({w.frame_left, w.in.size(), w.receive_target.size()}));
    // Nothing to hand over yet. A frame of length 0 passes this test and is reported as a read of
    // 0 bytes, so empty messages are not lost.
    if (n == 0 && w.frame_left > 0)
        return false;
    std::memcpy(w.receive_target.data(), w.in.data(), n);
    w.in.erase(w.in.begin(), w.in.begin() + static_cast<std::ptrdiff_t>(n));
    w.frame_left -= n;
    const bool text = w.message_opcode == ws::text;
    WsBufferType type = text ? WsBufferType::utf8_fragment : WsBufferType::binary_fragment;
    // A read is marked as a whole message when it takes the last byte of the final frame, and as a
    // fragment before that. A 10 byte text message read into 4 byte buffers gives fragments of 4
    // and 4 and then a utf8_message of 2.
    if (w.frame_left == 0) {
        if (h.fin) {
            type = text ? WsBufferType::utf8_message : WsBufferType::binary_message;
            w.in_message = false;
        }
        w.frame.reset();
    }
    w.receive_pending = false;
    notify(w.handle, w.context, Status::read_done, WsRead{n, type});
    return true;
}

// Drives a socket as far as it can go without waiting. Buffered input is used up before the socket
// is read, and a flush follows each step so that a queued pong leaves at once.
void Worker::pump(WebSocketState& w) {
    flush(w);
    char buffer[16384];
    while (!w.failed) {
        if (process_input(w)) {
            flush(w);
            continue;
        }
        // Without a pending receive or a close under way the socket is not read, so pings are
        // answered while the caller is receiving or closing.
        const bool want_input = (w.receive_pending || (w.close_sent && !w.close_received)) && !w.close_received;
        if (w.failed || !want_input)
            return;
        size_t n = 0;
        const CURLcode rc = curl_easy_recv(w.easy.get(), buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN)
            return;
        if (rc != CURLE_OK || n == 0) {
            // The end of the stream without a close frame counts as a failure. It is blamed on the
            // close if one has begun, and otherwise on the receive.
            fail(w, w.close_queued ? Operation::ws_close : Operation::ws_receive,
                 rc == CURLE_OK ? ErrorCode::connection_lost : map_curl_result(rc, 0, false));
            return;
        }
        w.activity = Clock::now();
        const auto* bytes = reinterpret_cast<const std::byte*>(buffer);
        w.in.insert(w.in.end(), bytes, bytes + n);
    }
}

// --- curl callbacks (worker thread, inside curl) --------------------------------------------

size_t Worker::on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto& r = *static_cast<RequestState*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    r.activity = Clock::now();
    if (r.head_complete)
        return length;  // trailers
    // A status line starts the head afresh, so what was gathered for an earlier head is dropped.
    if (line.starts_with("HTTP/")) {
        r.head_text.assign(line);
        r.head_started = true;
        return length;
    }
    if (!r.head_started)
        return length;
    if (r.head_text.size() + length > k_head_limit) {
        r.local_error = ErrorCode::bad_server_reply;
        return 0;
    }
    // An exception must not pass through curl's C code, so a failed allocation becomes an error
    // code and an abort.
    try {
        r.head_text.append(line);
    } catch (...) {
        r.local_error = ErrorCode::bad_server_reply;
        return 0;
    }
    if (line != "\r\n" && line != "\n")
        return length;
    const auto status = status_of(std::string_view(r.head_text).substr(0, r.head_text.find('\n')));
    if (!status) {
        r.local_error = ErrorCode::bad_server_reply;
        return 0;
    }
    // Values below 200 announce that another head will follow, so the state goes back to the start
    // and nothing is published.
    if (*status < 200) {
        // An interim head (100 Continue, 103 Early Hints): not the caller's.
        r.head_started = false;
        r.head_text.clear();
        return length;
    }
    r.head_complete = true;
    long version = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_HTTP_VERSION, &version);
    std::lock_guard lock(r.published->mutex);
    r.published->head = true;
    r.published->status = *status;
    r.published->raw_head = r.head_text;
    r.published->http_version = version;
    return length;
}

// Takes the whole delivery, pauses or aborts. When it pauses, curl keeps the bytes and delivers
// them again later, which is why this test comes before anything is counted or stored.
size_t Worker::on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& r = *static_cast<RequestState*>(user);
    const size_t length = size * count;
    r.activity = Clock::now();
    if (r.body.size() >= k_buffer_limit) {
        // The reader is behind: hold the connection until it catches up.
        r.recv_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The test comes before the append, so the caller never gets more than the limit. With a limit
    // of 1000 and 900 received, 100 more bytes are accepted and 200 end the transfer.
    if (r.max_body && r.received + length > *r.max_body) {
        r.local_error = ErrorCode::body_too_large;
        return 0;
    }
    try {
        const auto* bytes = reinterpret_cast<const std::byte*>(data);
        r.body.insert(r.body.end(), bytes, bytes + length);
    } catch (...) {
        r.local_error = ErrorCode::body_too_large;
        return 0;
    }
    r.received += length;
    return length;
}

// Feeds curl from the current piece. Returning 0 would end the body, so when the piece is used up
// and more is expected it pauses instead, and the next write_body resumes it.
size_t Worker::on_upload(char* data, size_t size, size_t count, void* user) noexcept {
    auto& r = *static_cast<RequestState*>(user);
    const size_t room = size * count;
    r.activity = Clock::now();
    if (r.write_pending) {
        const size_t n = std::min(room, r.piece.size() - r.piece_offset);
        std::memcpy(data, r.piece.data() + r.piece_offset, n);
        r.piece_offset += n;
        r.body_taken += n;
        // The piece counts as written when curl has taken its last byte, not when the server has
        // it. A 100 byte piece with room for 64 goes out as 64 and then 36, and write_done is
        // queued with the second part.
        if (r.piece_offset == r.piece.size() && !r.piece_ends_body) {
            r.write_pending = false;
            r.worker->notify(r.handle, r.context, Status::write_done);
        }
        if (n > 0)
            return n;
        // Reached when the final piece has nothing left to copy. If it still held data, curl gets
        // that first and this branch runs on the following call, so that 0 is returned just once
        // the data is out.
        if (r.piece_ends_body) {
            // The last chunk: its write completes as the body ends.
            r.write_pending = false;
            r.upload_ended = true;
            r.worker->notify(r.handle, r.context, Status::write_done);
            return 0;
        }
    }
    if (r.upload_ended)
        return 0;
    r.send_paused = true;
    return CURL_READFUNC_PAUSE;
}

// Bytes already taken came from pieces that have since been replaced, so they cannot be sent
// again.
int Worker::on_seek(void* user, curl_off_t offset, int origin) noexcept {
    // A retry on a fresh connection can only restart a body not yet begun.
    auto& r = *static_cast<RequestState*>(user);
    return offset == 0 && origin == SEEK_SET && r.body_taken == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// curl calls this when the connection is ready and just before it sends the request. It can run
// again when curl retries on another connection, so the flag keeps request_sent to one
// notification.
int Worker::on_prereq(void* user, char*, char*, int, int) noexcept {
    auto& r = *static_cast<RequestState*>(user);
    if (!r.sent_notified) {
        r.sent_notified = true;
        r.worker->notify(r.handle, r.context, Status::request_sent);
    }
    return CURL_PREREQFUNC_OK;
}

// curl calls this while setting up a TLS connection, before the handshake. An identity is
// therefore used for connections made after it was set. An error returned here stops the
// connection.
CURLcode Worker::on_ssl_ctx(CURL*, void* ssl_ctx, void* user) noexcept {
    auto& r = *static_cast<RequestState*>(user);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    // OpenSSL checks the name during the handshake, so a mismatch reports its own
    // verification result rather than curl's generic one.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    // Addresses and names are matched against different fields of a certificate, so an address
    // given as a host name would not match an address entry.
    if (is_ip_literal(r.host))
        X509_VERIFY_PARAM_set1_ip_asc(param, r.host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, r.host.c_str(), r.host.size());
    // OpenSSL takes its own references to the certificate, key and chain, so the shared identity
    // is left as it was and can serve further connections.
    if (const auto& identity = r.worker->m_identity) {
        if (SSL_CTX_use_certificate(ctx, identity->certificate.get()) != 1)
            return CURLE_SSL_CERTPROBLEM;
        if (identity->key && SSL_CTX_use_PrivateKey(ctx, identity->key.get()) != 1)
            return CURLE_SSL_CERTPROBLEM;
        for (const auto& extra : identity->chain)
            SSL_CTX_add1_chain_cert(ctx, extra.get());
    }
    // Stores the handle and not a pointer to the request, so a lookup after the request has been
    // closed finds nothing instead of freed memory.
    SSL_CTX_set_ex_data(ctx, ssl_ex_index(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(r.handle)));
    SSL_CTX_set_client_cert_cb(ctx, &Worker::on_client_certificate);
    return CURLE_OK;
}

int Worker::on_client_certificate(SSL* ssl, X509**, EVP_PKEY**) noexcept {
    // Called only when the server asks and we have no usable certificate.
    const auto handle = static_cast<Handle>(
        reinterpret_cast<std::uintptr_t>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ssl_ex_index())));
    if (t_worker)
        if (RequestState* r = t_worker->request(handle))
            r->certificate_requested = true;
    // Zero lets the handshake go on without a certificate. If the server then refuses the
    // connection, the flag set above lets the error mapping take the request for a certificate
    // into account.
    return 0;
}

// --- The registry and the service's calls ----------------------------------------------------

class Registry {
public:
    Handle add(Entry entry) {
        std::lock_guard lock(m_mutex);
        const Handle h = m_next++;
        m_entries.emplace(h, std::move(entry));
        return h;
    }

    template <typename F>
    auto with(Handle h, std::initializer_list<Kind> kinds, F&& f)
        -> decltype(f(std::declval<Entry&>())) {
        // `f` runs under the lock. It must not call the registry again, as the mutex is not
        // recursive. Commands posted from inside `f` are queued before the close command of the
        // same handle, because close has to take this lock to remove the entry first.
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(h);
        if (it == m_entries.end() ||
            std::find(kinds.begin(), kinds.end(), it->second.kind) == kinds.end())
            return std::unexpected(ErrorCode::invalid_handle);
        return f(it->second);
    }

    // Removes `h` (and, for a session, everything opened from it).
    std::optional<Entry> remove(Handle h) {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(h);
        if (it == m_entries.end())
            return std::nullopt;
        Entry entry = std::move(it->second);
        m_entries.erase(it);
        // Handles opened from the session become invalid together with it. Their working state is
        // dropped later, by close_session on the worker.
        if (entry.kind == Kind::session)
            std::erase_if(m_entries, [&](const auto& item) { return item.second.session == h; });
        return entry;
    }

private:
    std::mutex m_mutex;
    Handle m_next = 1;
    std::unordered_map<Handle, Entry> m_entries;
};

std::vector<std::byte> copy_bytes(std::span<const std::byte> bytes) {
    return std::vector<std::byte>(bytes.begin(), bytes.end());
}

// The calls here return as soon as the arguments are checked and the command is queued. Success
// therefore means "accepted"; what happens afterwards is reported through the status callback.
class CurlService final : public Service {
public:
    std::expected<Handle, ErrorCode> open_session(std::string_view agent, const SessionConfig& config) override {
        auto worker = std::make_shared<Worker>(std::string(agent), config);
        Entry entry;
        entry.kind = Kind::session;
        entry.worker = worker;
        const Handle h = m_registry.add(std::move(entry));
        // Started last, when the handle is registered, since the worker needs the handle for the
        // session's closing notification.
        worker->start(h);
        return h;
    }

    std::expected<void, ErrorCode> set_status_callback(Handle session, StatusCallback callback) override {
        return m_registry.with(session, {Kind::session}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            e.worker->set_callback(std::move(callback));
            return {};
        });
    }

    std::expected<void, ErrorCode> set_client_identity(Handle session,
                                                       std::shared_ptr<const ClientIdentity> identity) override {
        return m_registry.with(session, {Kind::session}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            e.worker->post([identity = std::move(identity)](Worker& w) { w.set_identity(identity); });
            return {};
        });
    }

    std::expected<void, ErrorCode> set_option(Handle handle, Option option, std::uint64_t value) override {
        return m_registry.with(
            handle, {Kind::session, Kind::request, Kind::websocket}, [&](Entry& e) -> std::expected<void, ErrorCode> {
                switch (e.kind) {
                case Kind::session:
                    if (option == Option::enable_http2) {
                        e.worker->post([on = value != 0](Worker& w) { w.set_http2(on); });
                        return {};
                    }
                    if (option == Option::max_connections_per_server ||
                        option == Option::max_connections_per_http10_server) {
                        // curl takes 0 to mean no limit, so 0 is raised to 1. The upper end of
                        // 1048576 keeps the value well within a long.
                        const long n = static_cast<long>(std::clamp<std::uint64_t>(value, 1, 1 << 20));
                        e.worker->post([n](Worker& w) { w.set_max_connections(n); });
                        return {};
                    }
                    return std::unexpected(ErrorCode::invalid_argument);
                case Kind::request:
                    return set_request_option(handle, e, option, value);
                case Kind::websocket:
                    if (option != Option::context)
                        return std::unexpected(ErrorCode::invalid_argument);
                    e.worker->post([handle, value](Worker& w) {
                        if (auto* s = w.websocket(handle))
                            s->context = value;
                    });
                    return {};
                case Kind::connection:
                    break;
                }
                return std::unexpected(ErrorCode::invalid_argument);
            });
    }

    std::expected<std::uint64_t, ErrorCode> query_option(Handle handle, Option option) override {
        return m_registry.with(handle, {Kind::request}, [&](Entry& e) -> std::expected<std::uint64_t, ErrorCode> {
            if (option != Option::protocol_used)
                return std::unexpected(ErrorCode::invalid_argument);
            std::lock_guard lock(e.published->mutex);
            if (!e.published->head)
                return std::unexpected(ErrorCode::incorrect_state);
            // The result is 1 for HTTP/2, 2 for HTTP/3 and 0 for anything older.
            switch (e.published->http_version) {
            case CURL_HTTP_VERSION_2_0:
                return 1;
            case CURL_HTTP_VERSION_3:
                return 2;
            default:
                return 0;
            }
        });
    }

    std::expected<Handle, ErrorCode> connect(Handle session, std::string_view host, std::uint16_t port) override {
        if (!valid_host(host) || port == 0)
            return std::unexpected(ErrorCode::bad_url);
        std::shared_ptr<Worker> worker;
        auto found = m_registry.with(session, {Kind::session}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            // Copying the shared pointer keeps the worker alive after the registry's lock has been
            // released, so it can be used below.
            worker = e.worker;
            return {};
        });
        if (!found)
            return std::unexpected(found.error());
        Entry entry;
        entry.kind = Kind::connection;
        entry.session = session;
        entry.worker = worker;
        const Handle h = m_registry.add(std::move(entry));
        {
            std::lock_guard lock(m_mutex);
            // Host and port stay on this side because open_request needs them synchronously to
            // fill in a new request.
            m_connections[h] = ConnectionInfo{std::string(host), port};
        }
        worker->post([h](Worker& w) { w.add_connection(h); });
        return h;
    }

    std::expected<Handle, ErrorCode> open_request(Handle connection, std::string_view method,
                                                  std::string_view target, Security security) override {
        if (!valid_token(method) || !valid_target(target))
            return std::unexpected(ErrorCode::invalid_argument);
        std::shared_ptr<Worker> worker;
        Handle session = 0;
        auto found = m_registry.with(connection, {Kind::connection}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            worker = e.worker;
            session = e.session;
            return {};
        });
        if (!found)
            return std::unexpected(found.error());
        ConnectionInfo info;
        {
            std::lock_guard lock(m_mutex);
            info = m_connections.at(connection);
        }
        auto published = std::make_shared<Published>();
        Entry entry;
        entry.kind = Kind::request;
        entry.session = session;
        entry.worker = worker;
        entry.published = published;
        const Handle h = m_registry.add(std::move(entry));
        auto r = std::make_unique<RequestState>();
        r->handle = h;
        r->published = std::move(published);
        r->host = info.host;
        r->port = info.port;
        r->secure = security == Security::tls;
        r->method.assign(method);
        r->target.assign(target);
        // std::function needs a copyable callable, so the state travels in a shared_ptr and not a
        // unique_ptr. It is moved into its final object on the worker, before curl has been given
        // its address.
        worker->post([state = std::shared_ptr<RequestState>(r.release())](Worker& w) mutable {
            // The state moves into the worker's table.
            auto owned = std::make_unique<RequestState>(std::move(*state));
            w.add_request(std::move(owned));
        });
        return h;
    }

    std::expected<void, ErrorCode> set_timeouts(Handle request, const Timeouts& timeouts) override {
        return post_request(request, [timeouts](Worker&, RequestState& r) { r.timeouts = timeouts; });
    }

    std::expected<void, ErrorCode> add_headers(Handle request, std::string_view block) override {
        auto pairs = parse_header_block(block);
        if (!pairs)
            return std::unexpected(pairs.error());
        // Every header is checked before any is added, so a refused block leaves the request as it
        // was.
        for (const auto& [name, value] : *pairs) {
            if (equals_ignoring_case(name, "Transfer-Encoding") && !equals_ignoring_case(value, "chunked"))
                return std::unexpected(ErrorCode::invalid_argument);
        }
        return m_registry.with(request, {Kind::request}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            if (e.sent)
                return std::unexpected(ErrorCode::incorrect_state);
            for (const auto& [name, value] : *pairs) {
                if (!equals_ignoring_case(name, "Sec-WebSocket-Protocol"))
                    continue;
                std::string_view list = value;
                // Splits the comma separated list and drops spaces and empty items: "chat,
                // superchat" gives two names. They are remembered so that the handshake check can
                // refuse a protocol that was not offered.
                while (!list.empty()) {
                    const auto comma = list.find(',');
                    std::string_view item = list.substr(0, comma);
                    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
                    while (!item.empty() && item.front() == ' ')
                        item.remove_prefix(1);
                    while (!item.empty() && item.back() == ' ')
                        item.remove_suffix(1);
                    if (!item.empty())
                        e.offered_protocols.emplace_back(item);
                }
            }
            e.worker->post([request, pairs = std::move(*pairs)](Worker& w) {
                if (auto* r = w.request(request))
                    r->headers.insert(r->headers.end(), pairs.begin(), pairs.end());
            });
            return {};
        });
    }

    std::expected<void, ErrorCode> send_request(Handle request, std::uint64_t total, std::uint64_t context) override {
        return m_registry.with(request, {Kind::request}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            if (e.sent)
                return std::unexpected(ErrorCode::incorrect_state);
            // Set under the registry's lock, so of two concurrent sends one is accepted and the
            // other is refused.
            e.sent = true;
            std::string key;
            if (e.upgrade) {
                key = ws::new_key();
                e.ws_key = key;
            }
            e.worker->post([request, total, context, key](Worker& w) {
                if (auto* r = w.request(request)) {
                    r->key = key;
                    w.send_request(*r, total, context);
                }
            });
            return {};
        });
    }

    std::expected<void, ErrorCode> write_body(Handle request, std::span<const std::byte> bytes) override {
        // The bytes are copied, so the caller may reuse its buffer as soon as this returns.
        return post_request(request, [bytes = copy_bytes(bytes)](Worker& w, RequestState& r) mutable {
            w.write_body(r, std::move(bytes));
        });
    }

    std::expected<void, ErrorCode> receive_response(Handle request) override {
        return post_request(request, [](Worker& w, RequestState& r) { w.receive_response(r); });
    }

    std::expected<std::uint32_t, ErrorCode> query_status(Handle request) override {
        return m_registry.with(request, {Kind::request}, [&](Entry& e) -> std::expected<std::uint32_t, ErrorCode> {
            std::lock_guard lock(e.published->mutex);
            if (!e.published->head)
                return std::unexpected(ErrorCode::incorrect_state);
            return e.published->status;
        });
    }

    std::expected<std::string, ErrorCode> query_raw_head(Handle request) override {
        return m_registry.with(request, {Kind::request}, [&](Entry& e) -> std::expected<std::string, ErrorCode> {
            std::lock_guard lock(e.published->mutex);
            if (!e.published->head)
                return std::unexpected(ErrorCode::incorrect_state);
            return e.published->raw_head;
        });
    }

    std::expected<void, ErrorCode> read_body(Handle request, std::span<std::byte> buffer) override {
        // An empty buffer would give a read of 0 bytes, which callers take for the end of the
        // body.
        if (buffer.empty())
            return std::unexpected(ErrorCode::invalid_argument);
        // The buffer itself is not copied; the worker writes into it later. It must stay valid
        // until read_done, request_failed or handle_closing arrives for this request.
        return post_request(request, [buffer](Worker& w, RequestState& r) { w.read_body(r, buffer); });
    }

    // The handle is invalid as soon as this returns, but the worker may still be using buffers
    // given to it earlier. They can be released after handle_closing.
    std::expected<void, ErrorCode> close(Handle handle) override {
        auto entry = m_registry.remove(handle);
        if (!entry)
            return std::unexpected(ErrorCode::invalid_handle);
        if (entry->kind == Kind::connection) {
            std::lock_guard lock(m_mutex);
            m_connections.erase(handle);
        }
        if (entry->kind == Kind::session)
            entry->worker->post([](Worker& w) { w.close_session(); });
        else
            entry->worker->post([handle](Worker& w) { w.close_handle(handle, 0); });
        return {};
    }

    // Checks the published reply on the calling thread, so a refused upgrade is reported as a
    // direct result. The caller has to wait for the head first.
    std::expected<Handle, ErrorCode> complete_upgrade(Handle request, std::uint64_t context) override {
        std::shared_ptr<Worker> worker;
        Handle session = 0;
        auto checked = m_registry.with(request, {Kind::request}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            if (!e.upgrade || e.upgraded)
                return std::unexpected(ErrorCode::incorrect_state);
            std::string head;
            {
                std::lock_guard lock(e.published->mutex);
                if (!e.published->head)
                    return std::unexpected(ErrorCode::incorrect_state);
                if (e.published->status != 101)
                    return std::unexpected(ErrorCode::bad_server_reply);
                head = e.published->raw_head;
            }
            TRY(check_handshake(head, e.ws_key, e.offered_protocols));
            // Set after the checks have passed, so one request can yield at most one WebSocket.
            e.upgraded = true;
            worker = e.worker;
            session = e.session;
            return {};
        });
        if (!checked)
            return std::unexpected(checked.error());
        auto published = std::make_shared<Published>();
        Entry entry;
        entry.kind = Kind::websocket;
        entry.session = session;
        entry.worker = worker;
        entry.published = published;
        const Handle ws_handle = m_registry.add(std::move(entry));
        worker->post([request, ws_handle, context, published](Worker& w) {
            if (auto* r = w.request(request))
                w.complete_upgrade(*r, ws_handle, context, published);
        });
        return ws_handle;
    }

    std::expected<void, ErrorCode> ws_send(Handle websocket, WsBufferType type,
                                           std::span<const std::byte> bytes) override {
        if (type != WsBufferType::binary_message && type != WsBufferType::utf8_message)
            return std::unexpected(ErrorCode::invalid_argument);
        return post_websocket(websocket, [type, bytes = copy_bytes(bytes)](Worker& w, WebSocketState& s) mutable {
            w.ws_send(s, type, std::move(bytes));
        });
    }

    std::expected<void, ErrorCode> ws_receive(Handle websocket, std::span<std::byte> buffer) override {
        // An empty buffer could never take a byte, so a receive with one would not complete while
        // a frame holds data.
        if (buffer.empty())
            return std::unexpected(ErrorCode::invalid_argument);
        return post_websocket(websocket, [buffer](Worker& w, WebSocketState& s) { w.ws_receive(s, buffer); });
    }

    std::expected<void, ErrorCode> ws_close(Handle websocket, std::uint16_t code, std::string_view reason) override {
        // Codes outside 1000 to 4999 are not valid in a close frame. 1005, 1006 and 1015 are
        // reserved for reporting locally and must not be sent.
        if (code < 1000 || code > 4999 || code == 1005 || code == 1006 || code == 1015 ||
            reason.size() > k_ws_reason_limit)
            return std::unexpected(ErrorCode::invalid_argument);
        return post_websocket(websocket, [code, reason = std::string(reason)](Worker& w, WebSocketState& s) {
            w.ws_close(s, code, reason);
        });
    }

    std::expected<CloseStatus, ErrorCode> ws_close_status(Handle websocket) override {
        return m_registry.with(websocket, {Kind::websocket}, [&](Entry& e) -> std::expected<CloseStatus, ErrorCode> {
            std::lock_guard lock(e.published->mutex);
            if (!e.published->close_status)
                return std::unexpected(ErrorCode::incorrect_state);
            return *e.published->close_status;
        });
    }

private:
    struct ConnectionInfo {
        std::string host;
        std::uint16_t port = 0;
    };

    // Accepts the reply when Upgrade, Connection and the accept value are all right. The accept
    // value is derived from our key, so it shows that the server understood this very handshake.
    static std::expected<void, ErrorCode> check_handshake(const std::string& head, const std::string& key,
                                                          const std::vector<std::string>& offered) {
        bool upgrade = false;
        bool connection = false;
        bool accepted = false;
        for (const auto& [name, value] : head_pairs(head)) {
            if (equals_ignoring_case(name, "Upgrade")) {
                upgrade = equals_ignoring_case(value, "websocket");
            } else if (equals_ignoring_case(name, "Connection")) {
                // Connection is a list of tokens, so "keep-alive, Upgrade" has to pass as well.
                std::string_view tokens = value;
                while (!tokens.empty()) {
                    const auto comma = tokens.find(',');
                    std::string_view token = tokens.substr(0, comma);
                    tokens = comma == std::string_view::npos ? std::string_view{} : tokens.substr(comma + 1);
                    while (!token.empty() && token.front() == ' ')
                        token.remove_prefix(1);
                    while (!token.empty() && token.back() == ' ')
                        token.remove_suffix(1);
                    connection = connection || equals_ignoring_case(token, "upgrade");
                }
            } else if (equals_ignoring_case(name, "Sec-WebSocket-Accept")) {
                accepted = value == ws::accept_for(key);
            } else if (equals_ignoring_case(name, "Sec-WebSocket-Extensions")) {
                return std::unexpected(ErrorCode::websocket_protocol);  // none was offered
            } else if (equals_ignoring_case(name, "Sec-WebSocket-Protocol")) {
                // The server may choose one of the offered protocols or none. The comparison is
                // exact, including upper and lower case.
                if (!value.empty() && std::find(offered.begin(), offered.end(), value) == offered.end())
                    return std::unexpected(ErrorCode::websocket_protocol);
            }
        }
        if (!upgrade || !connection || !accepted)
            return std::unexpected(ErrorCode::bad_server_reply);
        return {};
    }

    std::expected<void, ErrorCode> set_request_option(Handle handle, Entry& e, Option option, std::uint64_t value) {
        switch (option) {
        case Option::context:
            // Can be changed at any time. Notifications already queued keep the old context.
            e.worker->post([handle, value](Worker& w) {
                if (auto* r = w.request(handle))
                    r->context = value;
            });
            return {};
        case Option::disable_feature:
        case Option::redirect_policy:
            return {};  // never done here in the first place
        case Option::websocket_upgrade:
            // The worker decides at the send between a normal transfer and a bare connection, so a
            // later change would come too late.
            if (e.sent)
                return std::unexpected(ErrorCode::incorrect_state);
            e.upgrade = true;
            e.worker->post([handle](Worker& w) {
                if (auto* r = w.request(handle))
                    r->upgrade = true;
            });
            return {};
        case Option::max_body_bytes:
            // on_body reads this on each delivery, so the limit may also be set after the send.
            e.worker->post([handle, value](Worker& w) {
                if (auto* r = w.request(handle))
                    r->max_body = value;
            });
            return {};
        case Option::transfer_deadline_ms:
            if (e.sent)
                return std::unexpected(ErrorCode::incorrect_state);
            e.worker->post([handle, value](Worker& w) {
                if (auto* r = w.request(handle))
                    r->deadline_ms = value;
            });
            return {};
        default:
            return std::unexpected(ErrorCode::invalid_argument);
        }
    }

    // Queues work for one request. The request is looked up again on the worker, so if it has been
    // closed in the meantime `f` does not run. The lambda is mutable so that `f` can move its
    // captured data onwards.
    template <typename F>
    std::expected<void, ErrorCode> post_request(Handle request, F&& f) {
        return m_registry.with(request, {Kind::request}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            e.worker->post([request, f = std::forward<F>(f)](Worker& w) mutable {
                if (auto* r = w.request(request))
                    f(w, *r);
            });
            return {};
        });
    }

    template <typename F>
    std::expected<void, ErrorCode> post_websocket(Handle websocket, F&& f) {
        return m_registry.with(websocket, {Kind::websocket}, [&](Entry& e) -> std::expected<void, ErrorCode> {
            e.worker->post([websocket, f = std::forward<F>(f)](Worker& w) mutable {
                if (auto* s = w.websocket(websocket))
                    f(w, *s);
            });
            return {};
        });
    }

    Registry m_registry;
    // Guards m_connections alone. It is never taken together with the registry's lock, so the two
    // need no fixed order.
    std::mutex m_mutex;
    std::unordered_map<Handle, ConnectionInfo> m_connections;
};

// Runs at process exit. The lock is held while the commands are posted and released inside the
// wait, which lets finishing threads lower the count. After two seconds exit goes on even if a
// worker is still busy.
WorkerThreads::~WorkerThreads() {
    std::unique_lock lock(mutex);
    for (const auto& weak : live)
        if (auto worker = weak.lock())
            worker->post([](Worker& w) { w.shut_down(); });
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return running == 0; });
}

}  // namespace

// The first call sets everything up, and the language makes sure that concurrent first calls wait
// for it. curl's global setup thus runs before any session can create a handle.
Service& curl_service() {
    static CurlService* service = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        worker_threads();  // made after OpenSSL registered its exit handler, so it ends first
        return new CurlService();  // lives as long as the process: workers may outlive main
    }();
    return *service;
}

}  // namespace zezi_platform::http
