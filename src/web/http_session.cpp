#include "web/http_session.hpp"

#include "web/request_guard.hpp"
#include "web/request_target.hpp"
#include "web/response_head.hpp"
#include "web/routes.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>

namespace tallyvane::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t kReadSize = 512;
constexpr std::size_t kIdleBufferLimit = 4096;

using Request = http::request<http::string_body>;

// HTTP/1.0 has no 100 Continue, so there the expectation is ignored.
bool expects_continue(const Request& request) {
    if (request.version() < 11) return false;
    const auto expect = request.find(http::field::expect);
    return expect != request.end() && beast::iequals(expect->value(), "100-continue");
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

HttpSession::HttpSession(FileDescriptor socket, WorkerContext& worker)
    : socket_(std::move(socket)), worker_(worker), buffer_(worker.options.bufferLimit) {
    worker_.deadlines.watch(*this);
    expires_after(options().idleDeadline);
}

bool HttpSession::on_ready(std::uint32_t events) {
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readable_ = true;
    // The client has finished sending: a read that empties the socket still leaves its end to be
    // read, and no further event would say so.
    if (events & (EPOLLRDHUP | EPOLLHUP)) peerFinished_ = true;
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) writable_ = true;
    for (;;) {
        Step step = Step::end;
        switch (phase_) {
        case Phase::reading: step = read_request(); break;
        case Phase::writing: step = write_answer(); break;
        case Phase::draining: step = drain(); break;
        }
        if (step != Step::go_on) return step == Step::wait;
    }
}

// After an answer kept alive: the next request may already be buffered (pipelined). An idle
// connection keeps a small read buffer and no parser.
void HttpSession::await_request() {
    phase_ = Phase::reading;
    if (buffer_.size() > 0) return;
    if (buffer_.capacity() > kIdleBufferLimit) buffer_.shrink_to_fit();
    expires_after(options().idleDeadline);
}

// Parses what is buffered; reads more only while the socket may hold some. The header first:
// what comes after it depends on what it says.
HttpSession::Step HttpSession::read_request() {
    for (;;) {
        if (buffer_.size() > 0) {
            if (!parser_) {
                parser_.emplace();
                parser_->header_limit(options().headerLimit);
                parser_->body_limit(options().bodyLimit);
                parser_->eager(false);
                headerChecked_ = false;
                // One deadline for the whole request: sending it byte by byte does not extend it.
                expires_after(options().requestDeadline);
            }
            beast::error_code ec;
            while (buffer_.size() > 0 && !parser_->is_done()) {
                buffer_.consume(parser_->put(buffer_.data(), ec));
                if (ec) break;
                if (parser_->is_header_done() && !headerChecked_) {
                    headerChecked_ = true;
                    // No answer here depends on the body. A client that waits for 100 Continue
                    // gets its answer at once instead, and the connection closes after it, so
                    // the body it may still send is drained, never read as a request.
                    if (!parser_->is_done() && expects_continue(parser_->get())) {
                        respond(true);
                        return Step::go_on;
                    }
                    parser_->eager(true);
                }
            }
            if (parser_->is_done()) {
                respond(false);
                return Step::go_on;
            }
            if (ec && ec != http::error::need_more) {
                on_error(ec);
                return Step::go_on;
            }
        }
        if (const Step step = receive(); step != Step::go_on || phase_ != Phase::reading) return step;
    }
}

// One read, when the socket may hold data. A request is read in the sizes Beast's own read
// would use: a small first read, then what the buffer has room for.
HttpSession::Step HttpSession::receive() {
    if (!readable_) return Step::wait;
    const std::size_t room = buffer_.max_size() - buffer_.size();
    const std::size_t wanted =
        parser_ ? std::min(std::max<std::size_t>(kReadSize, buffer_.capacity() - buffer_.size()), room)
                : std::min(kReadSize, room);
    if (wanted == 0) {
        on_error(http::error::buffer_overflow);
        return Step::go_on;
    }
    const auto space = buffer_.prepare(wanted);
    const ssize_t got = ::recv(socket_.get(), space.data(), space.size(), 0);
    if (got > 0) {
        // Less than asked for: the socket is empty until epoll says otherwise.
        if (static_cast<std::size_t>(got) < wanted && !peerFinished_) readable_ = false;
        buffer_.commit(static_cast<std::size_t>(got));
        return Step::go_on;
    }
    if (got < 0 && errno == EINTR) return Step::go_on;
    if (got < 0 && would_block(errno)) {
        readable_ = false;
        return Step::wait;
    }
    // Reset, or the peer has finished sending (between requests or within one): nobody to
    // answer, and nothing left to drain.
    return Step::end;
}

void HttpSession::on_error(beast::error_code ec) {
    if (ec == http::error::header_limit)
        return refuse(http::status::request_header_fields_too_large, "Request headers too large");
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
    refuse(http::status::bad_request, "Bad request");
}

void HttpSession::respond(bool bodyUnread) {
    const auto& request = parser_->get();
    Answer answer{http::status::internal_server_error, kPlainText, "Internal server error"};
    bool keepAlive = request.keep_alive() && !bodyUnread;
    try {
        const RequestTarget target = read_request_target(request.target());
        if (const auto refusal = refuse_foreign_request(request, target, worker_.ownPort)) {
            answer = *refusal;
        } else {
            answer = dispatch(worker_.match, request.method(), target.path, scratch_);
        }
    } catch (const std::exception&) {
        keepAlive = false;  // the state is as the handler's lock left it; this connection ends
    }
    const bool head = request.method() == http::verb::head;
    const unsigned version = request.version();
    parser_.reset();
    prepare_answer(answer, version, keepAlive, !head);
}

// A request that cannot be read whole is answered and the connection closed.
void HttpSession::refuse(http::status status, std::string_view text) {
    // The request line has been read unless it alone is too long.
    const bool head = parser_ && parser_->get().method() == http::verb::head;
    parser_.reset();
    buffer_.clear();
    prepare_answer({status, kPlainText, text}, 11, false, !head);
}

// Makes the answer's head and takes its body, to be written once the socket takes them. An
// answer to HEAD has the head of the same answer to GET, and no body.
void HttpSession::prepare_answer(const Answer& answer, unsigned version, bool keepAlive, bool withBody) {
    keepAlive_ = keepAlive;
    write_response_head(answer, version, keepAlive, worker_.date.at(std::time(nullptr)), head_);
    body_ = withBody ? answer.body : std::string_view();
    written_ = 0;
    expires_after(options().writeDeadline);
    phase_ = Phase::writing;
}

// The head and the body in one call; what the socket did not take waits for its next event.
HttpSession::Step HttpSession::write_answer() {
    const std::size_t total = head_.size() + body_.size();
    while (written_ < total) {
        if (!writable_) return Step::wait;
        iovec parts[2];
        int count = 0;
        if (written_ < head_.size()) parts[count++] = {head_.data() + written_, head_.size() - written_};
        const std::size_t bodyDone = written_ > head_.size() ? written_ - head_.size() : 0;
        if (bodyDone < body_.size())
            parts[count++] = {const_cast<char*>(body_.data()) + bodyDone, body_.size() - bodyDone};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (!would_block(errno)) return Step::end;
            writable_ = false;
            return Step::wait;
        }
        written_ += static_cast<std::size_t>(sent);
        // Taken only in part: the send buffer is full until epoll says otherwise.
        if (written_ < total) writable_ = false;
    }
    if (!keepAlive_) {
        shut_writing_and_drain();
        return Step::go_on;
    }
    await_request();
    return Step::go_on;
}

// Ends our side, then reads and drops what the client still sends for a moment, so that
// closing with unread data does not reset the connection before the answer has arrived.
void HttpSession::shut_writing_and_drain() {
    ::shutdown(socket_.get(), SHUT_WR);
    expires_after(options().lingerDeadline);
    parser_.reset();
    buffer_.clear();
    phase_ = Phase::draining;
}

HttpSession::Step HttpSession::drain() {
    std::vector<char>& input = worker_.discard;
    while (readable_) {
        const ssize_t got = ::recv(socket_.get(), input.data(), input.size(), 0);
        if (got > 0) {
            if (static_cast<std::size_t>(got) < input.size() && !peerFinished_) readable_ = false;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && would_block(errno)) {
            readable_ = false;
            break;
        }
        return Step::end;  // the client has closed too
    }
    return Step::wait;
}

}  // namespace tallyvane::web
