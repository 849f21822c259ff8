// The request body of one exchange: its source, how its length is announced, and
// the pieces written one at a time (at most 65,536 data bytes each).
#include "transport_winhttp_internal.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zezi_http {

namespace {

// Counts data bytes only. Chunk framing is added on top, so a buffer given to write_body can be
// slightly longer.
constexpr std::uint64_t k_piece = 65536;
// 2^32, the first length that no longer fits the 32-bit total that WinHTTP takes when a request is
// sent.
constexpr std::uint64_t k_u32_limit = 4'294'967'296ULL;

} // namespace

// Drops the caller's own framing headers, so they can't contradict or duplicate the one
// prepare_upload chooses.
bool keep_request_header(Header const& header) {
    return !header_name_eq(header.first, "transfer-encoding") && !header_name_eq(header.first, "content-length");
}

std::expected<PreparedUpload, HttpError> prepare_upload(HeaderList const& headers, ExchangeBody const& body) {
    PreparedUpload prepared;
    // 1. The transport alone announces the body's length.
    for (auto const& header : headers)
        if (keep_request_header(header))
            prepared.headers.push_back(header);
    // 2. Source and length.
    std::optional<std::uint64_t> length;
    auto& upload = prepared.upload;
    if (std::holds_alternative<ExchangeBody::Empty>(body.value)) {
        length = 0;
    } else if (auto const* shared = std::get_if<ExchangeBody::Shared>(&body.value)) {
        upload.source = UploadState::SharedSource{shared->bytes, 0};
        // A null shared buffer counts as an empty body, with a length of 0.
        length = shared->bytes ? shared->bytes->size() : 0;
    } else if (auto const* file = std::get_if<ExchangeBody::File>(&body.value)) {
        std::FILE* opened = std::fopen(file->path.c_str(), "rb");
        if (!opened)
            return std::unexpected(HttpError::io(std::strerror(errno)));
        upload.source = UploadState::FileSource{std::unique_ptr<std::FILE, UploadState::FileClose>(opened)};
        // The size comes from the caller and is not measured here. If the file is shorter,
        // write_next_chunk fails the exchange; if it is longer, the rest is not sent.
        length = file->size;
    } else if (auto const* stream = std::get_if<ExchangeBody::Stream>(&body.value)) {
        // The reader is moved out of its cell, so a stream body can be sent once. A second attempt
        // finds null and reports an error.
        auto reader = stream->cell ? stream->cell->take() : nullptr;
        if (!reader)
            return std::unexpected(HttpError::io("the request body stream was already sent"));
        upload.source = UploadState::ReaderSource{std::move(reader)};
        length = stream->length;
    }
    // 3. The announcement.
    if (length && *length < k_u32_limit) {
        prepared.total_length = *length;
    } else if (length) {
        // A length of 5 GiB goes out as "Content-Length: 5368709120", with total_length left at 0
        // because the 32-bit field can't hold it.
        prepared.headers.emplace_back("Content-Length", fmt::format("{}", *length));
        prepared.total_length = 0;
    } else {
        prepared.headers.emplace_back("Transfer-Encoding", "chunked");
        prepared.total_length = 0;
        upload.chunked = true;
    }
    // 4.
    upload.remaining = length;
    // remaining counts down as pieces are read, while declared_total keeps its value for progress
    // events. Both stay empty for a chunked body.
    upload.declared_total = length;
    return prepared;
}

// Sends one piece or, once the source is used up, asks for the response. on_write_complete calls
// it again after each write, so it must not run while a write is still pending.
void write_next_chunk(ExchangeState& state) {
    // 1. Nothing more once the exchange has ended.
    {
        std::lock_guard lock(state.lock);
        if (!state.sink)
            return;
    }
    std::unique_lock upload_lock(state.upload_lock);
    auto& upload = state.upload;
    auto fail = [&](HttpError error) {
        upload_lock.unlock();
        finish_exchange(state, std::move(error));
    };
    // WinHTTP reads the buffer until the write completes. The bytes therefore live in
    // state.upload.pending, not in a local, and must stay unchanged until then.
    auto write = [&] {
        upload_lock.unlock();
        auto const bytes = std::as_bytes(std::span(state.upload.pending));
        if (auto written = state.service().write_body(state.handles.request, bytes); !written)
            finish_exchange(state, map_winhttp_error(static_cast<std::uint32_t>(written.error())));
    };
    // 2.
    if (!upload.source_done) {
        // 3. Piece size.
        std::uint64_t const size = upload.remaining && *upload.remaining < k_piece ? *upload.remaining : k_piece;
        // 4. Read one piece.
        Bytes piece(static_cast<std::size_t>(size));
        std::size_t n = 0;
        // With a known length of 0 left, the source isn't touched and n stays 0, which leads to
        // step 7. A body of 150,000 bytes goes out as 65,536, 65,536 and 18,928.
        if (size > 0) {
            if (auto* shared = std::get_if<UploadState::SharedSource>(&upload.source)) {
                std::size_t const left = shared->bytes ? shared->bytes->size() - shared->offset : 0;
                n = std::min<std::size_t>(piece.size(), left);
                if (n > 0)
                    std::memcpy(piece.data(), shared->bytes->data() + shared->offset, n);
                shared->offset += n;
            } else if (auto* file = std::get_if<UploadState::FileSource>(&upload.source)) {
                while (true) {
                    n = std::fread(piece.data(), 1, piece.size(), file->file.get());
                    if (n == 0 && std::ferror(file->file.get())) {
                        if (errno == EINTR) {
                            // The stream's error flag is sticky, so it is cleared before the
                            // interrupted read is tried again.
                            std::clearerr(file->file.get());
                            continue;
                        }
                        return fail(HttpError::io(std::strerror(errno)));
                    }
                    break;
                }
            } else if (auto* reader = std::get_if<UploadState::ReaderSource>(&upload.source)) {
                auto got = reader->reader->read(piece);
                if (!got)
                    return fail(HttpError::io(got.error()));
                // Caps the count a reader reports at the buffer size, so the resize below can't
                // grow the piece with bytes that were not read.
                n = std::min(*got, piece.size());
            }
        }
        // 5.
        if (upload.remaining) {
            // A source that ends early must fail the exchange, since the announced length can no
            // longer be met. The subtraction below can't wrap, because n is at most size and size
            // at most remaining.
            if (n == 0 && *upload.remaining != 0)
                return fail(HttpError::io("the request body ended before its declared length"));
            *upload.remaining -= n;
        }
        // Also stored when n is 0, so the completion of the closing chunk adds nothing to the
        // progress.
        upload.last_piece = n;
        // 6.
        if (n > 0) {
            piece.resize(n);
            if (upload.chunked) {
                // The chunk size is in hexadecimal and counts data only: a full piece starts with
                // "10000" and CRLF.
                std::string const size_line = fmt::format("{:X}\r\n", n);
                upload.pending.assign(size_line.begin(), size_line.end());
                upload.pending.insert(upload.pending.end(), piece.begin(), piece.end());
                upload.pending.push_back('\r');
                upload.pending.push_back('\n');
            } else {
                upload.pending = std::move(piece);
            }
            return write();
        }
        // 7. The source has ended.
        upload.source_done = true;
        if (upload.chunked) {
            // The zero-size chunk ends a chunked body. When its write completes, the next call
            // sees source_done and goes straight to receive_response.
            upload.pending = {'0', '\r', '\n', '\r', '\n'};
            return write();
        }
    }
    upload_lock.unlock();
    // 8.
    if (auto received = state.service().receive_response(state.handles.request); !received)
        finish_exchange(state, map_winhttp_error(static_cast<std::uint32_t>(received.error())));
}

void on_write_complete(ExchangeState& state) {
    std::uint64_t last = 0;
    std::uint64_t sent = 0;
    std::optional<std::uint64_t> total;
    {
        std::lock_guard lock(state.upload_lock);
        state.upload.bytes_sent += state.upload.last_piece;
        last = state.upload.last_piece;
        sent = state.upload.bytes_sent;
        total = state.upload.declared_total;
    }
    // The event is delivered after upload_lock is released, from values copied under it. The
    // closing chunk has last equal to 0 and raises no event.
    if (last > 0)
        deliver_event(state, event::Sent{total, sent});
    write_next_chunk(state);
}

} // namespace zezi_http
