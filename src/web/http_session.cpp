#include "web/http_session.hpp"

#include "web/request_guard.hpp"
#include "web/request_target.hpp"
#include "web/response_head.hpp"
#include "web/routes.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace tallyvane::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr std::size_t kReadSize = 512;
constexpr std::size_t kIdleBufferLimit = 4096;

using Request = http::request<http::string_body>;

// HTTP/1.0 has no 100 Continue, so there the expectation is ignored.
bool expects_continue(const Request& request) {
    if (request.version() < 11) return false;
    const auto expect = request.find(http::field::expect);
    return expect != request.end() && beast::iequals(expect->value(), "100-continue");
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, WorkerContext& worker)
        : socket_(std::move(socket)), worker_(worker), buffer_(worker.options.bufferLimit) {}

    void start() {
        worker_.deadlines.watch(deadline_);
        read();
    }

private:
    const ServerOptions& options() const { return worker_.options; }

    // Waits for the next request, unless it is already buffered. An idle connection keeps a
    // small read buffer and no parser.
    void read() {
        if (buffer_.size() > 0) return read_request();
        if (buffer_.capacity() > kIdleBufferLimit) buffer_.shrink_to_fit();
        deadline_.expires_after(options().idleDeadline);
        socket_.async_read_some(buffer_.prepare(kReadSize),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    if (ec) return;
                                    self->buffer_.commit(bytes);
                                    self->read_request();
                                });
    }

    // The header first: what comes after it depends on what it says.
    void read_request() {
        parser_.emplace();
        parser_->header_limit(options().headerLimit);
        parser_->body_limit(options().bodyLimit);
        // One deadline for the whole request: sending it byte by byte does not extend it.
        deadline_.expires_after(options().requestDeadline);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        if (ec) return on_error(ec);
        if (parser_->is_done()) return respond(false);
        // No answer here depends on the body. A client that waits for 100 Continue gets its
        // answer at once instead, and the connection closes after it, so the body it may
        // still send is drained, never read as a request.
        if (expects_continue(parser_->get())) return respond(true);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        if (ec) return on_error(ec);
        respond(false);
    }

    void on_error(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
        if (ec == http::error::header_limit)
            return refuse(http::status::request_header_fields_too_large, "Request headers too large");
        if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
        if (ec.category() == http::make_error_code(http::error::bad_target).category())
            return refuse(http::status::bad_request, "Bad request");
        // Deadline passed or connection reset: nobody to answer.
    }

    void respond(bool bodyUnread) {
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
        send(answer, version, keepAlive, !head);
    }

    // A request that cannot be read whole is answered and the connection closed.
    void refuse(http::status status, std::string_view text) {
        // The request line has been read unless it alone is too long.
        const bool head = parser_->get().method() == http::verb::head;
        parser_.reset();
        buffer_.clear();
        send({status, kPlainText, text}, 11, false, !head);
    }

    // An answer to HEAD has the head of the same answer to GET, and no body.
    void send(const Answer& answer, unsigned version, bool keepAlive, bool withBody) {
        keepAlive_ = keepAlive;
        write_response_head(answer, version, keepAlive, worker_.date.at(std::time(nullptr)), head_);
        deadline_.expires_after(options().writeDeadline);
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                                        asio::buffer(withBody ? answer.body : std::string_view())};
        asio::async_write(socket_, buffers,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(beast::error_code ec) {
        if (ec) return;
        if (!keepAlive_) return close();
        read();
    }

    // Ends our side, then reads and drops what the client still sends for a moment, so that
    // closing with unread data does not reset the connection before the answer has arrived.
    void close() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        deadline_.expires_after(options().lingerDeadline);
        drain();
    }

    void drain() {
        buffer_.clear();
        socket_.async_read_some(buffer_.prepare(kReadSize), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->drain();
        });
    }

    tcp::socket socket_;
    WorkerContext& worker_;
    DeadlineSweep::Entry deadline_{socket_};
    // Bounded: chunk-size lines, chunk extensions and trailers fall under no other limit.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string head_;     // the status line and headers being written
    std::string scratch_;  // the body of the answer being written, unless it is a constant
    bool keepAlive_ = true;
};

}  // namespace

void start_http_session(tcp::socket socket, WorkerContext& worker) {
    std::make_shared<Session>(std::move(socket), worker)->start();
}

}  // namespace tallyvane::web
