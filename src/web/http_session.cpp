#include "web/http_session.hpp"

#include "web/request_guard.hpp"
#include "web/response_head.hpp"
#include "web/routes.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tallyvane::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using asio::ip::tcp;

constexpr auto kIdleDeadline = 30s;     // a kept-alive connection waiting for its next request
constexpr auto kRequestDeadline = 10s;  // a whole request from its first byte, however slowly sent
constexpr auto kWriteDeadline = 10s;
constexpr auto kLingerDeadline = 2s;    // draining what a refused client still sends
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr std::size_t kBufferLimit = 16 * 1024;  // above the header limit, so 431 still comes first
constexpr std::size_t kReadSize = 512;
constexpr std::size_t kIdleBufferLimit = 4096;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, SharedGameState match) : socket_(std::move(socket)), match_(std::move(match)) {}

    void start(DeadlineSweep& deadlines) {
        deadlines.watch(deadline_);
        read();
    }

private:
    // Waits for the next request, unless it is already buffered. An idle connection keeps a
    // small read buffer and no parser.
    void read() {
        if (buffer_.size() > 0) return read_request();
        if (buffer_.capacity() > kIdleBufferLimit) buffer_.shrink_to_fit();
        deadline_.expires_after(kIdleDeadline);
        socket_.async_read_some(buffer_.prepare(kReadSize),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    if (ec) return;
                                    self->buffer_.commit(bytes);
                                    self->read_request();
                                });
    }

    void read_request() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        // One deadline for the whole request: sending it byte by byte does not extend it.
        deadline_.expires_after(kRequestDeadline);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
        if (ec == http::error::header_limit)
            return refuse(http::status::request_header_fields_too_large, "Request headers too large");
        if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
        if (ec.category() == http::make_error_code(http::error::bad_target).category())
            return refuse(http::status::bad_request, "Bad request");
        if (ec) return;  // deadline passed or connection reset: nobody to answer

        const auto& request = parser_->get();
        Answer answer{http::status::internal_server_error, kPlainText, "Internal server error"};
        bool keepAlive = request.keep_alive();
        try {
            if (const auto refusal = refuse_foreign_request(request)) {
                answer = *refusal;
            } else {
                answer = dispatch(match_, request.method(), request.target(), scratch_);
            }
        } catch (const std::exception&) {
            keepAlive = false;  // the state is as the handler's lock left it; this connection ends
        }
        if (request.method() == http::verb::head) answer.body = {};
        const unsigned version = request.version();
        parser_.reset();
        send(answer, version, keepAlive);
    }

    // A request that cannot be read whole is answered and the connection closed.
    void refuse(http::status status, std::string_view text) {
        parser_.reset();
        buffer_.clear();
        send({status, kPlainText, text}, 11, false);
    }

    void send(const Answer& answer, unsigned version, bool keepAlive) {
        keepAlive_ = keepAlive;
        write_response_head(answer, version, keepAlive, head_);
        deadline_.expires_after(kWriteDeadline);
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(answer.body)};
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
        deadline_.expires_after(kLingerDeadline);
        drain();
    }

    void drain() {
        buffer_.clear();
        socket_.async_read_some(buffer_.prepare(kReadSize), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->drain();
        });
    }

    tcp::socket socket_;
    SharedGameState match_;
    DeadlineSweep::Entry deadline_{socket_};
    // Bounded: chunk-size lines, chunk extensions and trailers fall under no other limit.
    beast::flat_buffer buffer_{kBufferLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string head_;     // the status line and headers being written
    std::string scratch_;  // the body of the answer being written, unless it is a constant
    bool keepAlive_ = true;
};

}  // namespace

void start_http_session(tcp::socket socket, SharedGameState match, DeadlineSweep& deadlines) {
    std::make_shared<Session>(std::move(socket), std::move(match))->start(deadlines);
}

}  // namespace tallyvane::web
