// Sending a request and receiving its response.
//
// `send` takes a request and a one-shot completion. The completion runs at most
// once, with either the response head and a `BodyHandle`, or an `HttpError`; a
// request its caller cancels completes with nothing at all. It may run before
// `send` returns (on the sending thread) or later on a transport, timer or
// hook-answering thread.
//
// The body then streams through the handle to one consumer (`read_body`), paced
// so that at most four chunks are queued or asked for: any number of chunks,
// then exactly one `BodyEnd` or `BodyError`, unless the consumer stops or the
// request is cancelled, in which case nothing more is delivered. A truncated
// body is never reported as complete. `collect_body` joins a whole body into an
// `HttpResponse`.
#pragma once

#include "zezi_part_http/client.hpp"
#include "zezi_part_http/error.hpp"
#include "zezi_part_http/message.hpp"
#include "zezi_part_http/transport.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <variant>

namespace zezi_http {

struct RequestState;

// The caller's way into the body of a delivered response. Move-only; dropping it
// without `read_body` cancels the request.
class BodyHandle {
public:
    explicit BodyHandle(std::shared_ptr<RequestState> state);
    BodyHandle(BodyHandle&& other) noexcept;
    BodyHandle& operator=(BodyHandle&& other) noexcept;
    BodyHandle(BodyHandle const&) = delete;
    BodyHandle& operator=(BodyHandle const&) = delete;
    ~BodyHandle();

private:
    friend struct BodyAccess;
    std::shared_ptr<RequestState> m_state;
};

struct Response {
    ResponseHead head;
    BodyHandle body;
};

using SendOutcome = std::variant<Response, HttpError>;
using Completion = std::move_only_function<void(SendOutcome)>;

struct BodyChunk { Bytes bytes; };
struct BodyEnd {};
struct BodyError { HttpError error; };
using BodyEvent = std::variant<BodyChunk, BodyEnd, BodyError>;

// Called with one event at a time, never on two threads at once; returns true to
// continue, false to stop (which cancels the request).
using BodySink = std::move_only_function<bool(BodyEvent)>;

// Returned by `send`. Dropping it does not stop the request; `cancel` does.
class RequestHandle {
public:
    explicit RequestHandle(std::shared_ptr<RequestState> state) : m_state(std::move(state)) {}
    // Stops the request: the completion and any body consumer are released without
    // being called (a consumer being called right now finishes that call first).
    void cancel() &&;

private:
    std::shared_ptr<RequestState> m_state;
};

[[nodiscard]] RequestHandle send(std::shared_ptr<Client const> client, HttpRequest request, Completion completion);

// Attaches the consumer and starts delivery; consumes the handle.
void read_body(BodyHandle handle, BodySink sink);

// A completion for `send` that reads the whole body and hands `inner` one
// `HttpResponse` or `HttpError`. When the request is cancelled, `inner` is
// dropped without being called.
Completion collect_body(std::move_only_function<void(std::expected<HttpResponse, HttpError>)> inner);

} // namespace zezi_http
