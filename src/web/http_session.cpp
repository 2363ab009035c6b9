#include "web/http_session.hpp"

#include "web/request_guard.hpp"
#include "web/routes.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tallyvane::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr auto kIdleDeadline = 30s;     // a kept-alive connection waiting for its next request
constexpr auto kRequestDeadline = 10s;  // a whole request from its first byte, however slowly sent
constexpr auto kWriteDeadline = 10s;
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr std::size_t kFirstRead = 4096;
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(boost::asio::ip::tcp::socket socket, SharedGameState match)
        : stream_(std::move(socket)), match_(std::move(match)) {}

    void start() {
        // Run on the connection's strand from the first step on.
        boost::asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read, shared_from_this()));
    }

private:
    // Waits for the first bytes of the next request, unless they are already buffered.
    void read() {
        if (buffer_.size() > 0) return read_request();
        stream_.expires_after(kIdleDeadline);
        stream_.async_read_some(buffer_.prepare(kFirstRead),
                                beast::bind_front_handler(&Session::on_first_bytes, shared_from_this()));
    }

    void on_first_bytes(beast::error_code ec, std::size_t bytes) {
        if (ec == boost::asio::error::eof) return close();
        if (ec) return;
        buffer_.commit(bytes);
        read_request();
    }

    void read_request() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        // One deadline for the whole request: sending it byte by byte does not extend it.
        stream_.expires_after(kRequestDeadline);
        http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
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
            keepAlive = false;
        }
        send(answer, request.version(), keepAlive);
    }

    // A request that cannot be read whole is answered and the connection closed.
    void refuse(http::status status, std::string_view text) { send({status, kPlainText, text}, 11, false); }

    void send(const Answer& answer, unsigned version, bool keepAlive) {
        response_ = {};
        response_.result(answer.status);
        response_.version(version);
        if (!answer.contentType.empty()) response_.set(http::field::content_type, answer.contentType);
        response_.body() = http::span_body<const char>::value_type(answer.body.data(), answer.body.size());
        response_.keep_alive(keepAlive);
        response_.prepare_payload();
        stream_.expires_after(kWriteDeadline);
        http::async_write(stream_, response_, beast::bind_front_handler(&Session::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (ec) return;
        if (!response_.keep_alive()) return close();
        read();
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    SharedGameState match_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::span_body<const char>> response_;
    std::string scratch_;  // holds the body of the answer being written
};

}  // namespace

void start_http_session(boost::asio::ip::tcp::socket socket, SharedGameState match) {
    std::make_shared<Session>(std::move(socket), std::move(match))->start();
}

}  // namespace tallyvane::web
