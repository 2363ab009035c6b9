/*
 * Serves one HTTP/1.1 connection until it ends or hands its socket to a subscriber. read_request
 * arms a fresh parser with the header and body limits and a deadline. on_request turns read errors
 * into an answer or a silent end, refuses unwanted requests and routes the rest. answer builds and
 * writes the response, then either reads the next request on a kept-alive connection or shuts the
 * send side. The feed and events routes instead stop the stream's timer and release the socket to
 * a WebSocketSubscriber or EventSubscriber, after which this connection does nothing more. Each
 * pending callback holds shared_from_this, which keeps the connection alive.
 */
#include "bridge/http_connection.hpp"

#include "bridge/bridge_routes.hpp"
#include "bridge/event_subscriber.hpp"
#include "bridge/websocket_subscriber.hpp"
#include "web/request_guard.hpp"
#include "web/request_target.hpp"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace tallyvane::bridge {

namespace beast = boost::beast;
namespace http = boost::beast::http;

HttpConnection::HttpConnection(boost::asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits,
                               const std::string& ownPort)
    : stream_(std::move(socket)), hub_(hub), limits_(limits), ownPort_(ownPort) {}

void HttpConnection::read_request() {
    // A parser takes one message, so each request gets a fresh one. Its limits are set before the
    // read starts, so they apply to this request.
    parser_.emplace();
    parser_->header_limit(limits_.headerLimit);
    parser_->body_limit(limits_.bodyLimit);
    // A first request has the request deadline; a kept-alive connection may idle a while first.
    stream_.expires_after(first_ ? limits_.requestDeadline : limits_.idleDeadline);
    // Cleared here so that every later read on a kept-alive connection waits up to idleDeadline
    // instead.
    first_ = false;
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->on_request(ec);
    });
}

void HttpConnection::on_request(beast::error_code ec) {
    if (ec == http::error::header_limit)
        return answer({http::status::request_header_fields_too_large, web::kPlainText, "Request header too large"},
                      false, true, Cors::none);
    if (ec == http::error::body_limit)
        return answer({http::status::payload_too_large, web::kPlainText, "Request body too large"}, false, true, Cors::none);
    // A closed, reset, timed-out or cancelled connection gets no answer. The connection simply
    // ends when this callback drops the last shared pointer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == boost::asio::error::connection_reset ||
        ec == boost::asio::error::operation_aborted)
        return;
    // Any other parse error answers 400 with keepAlive false, so the connection is shut after the
    // write.
    if (ec) return answer({http::status::bad_request, web::kPlainText, "Bad request"}, false, true, Cors::none);

    auto& request = parser_->get();
    const bool keepAlive = request.keep_alive();
    // A HEAD request gets the same headers as GET, Content-Length included, but no body. For the
    // events route this value is passed on as start(true).
    const bool withBody = request.method() != http::verb::head;
    const auto target = web::read_request_target(request.target());
    if (limits_.loopbackHostsOnly) {
        // An engaged optional is the answer that refuses the request. On a listener that is not
        // loopback, only an unusable target is refused.
        if (const auto refusal = web::refuse_foreign_request(request.base(), target, ownPort_))
            return answer(*refusal, keepAlive, withBody, Cors::none);
    } else if (target.unusable) {
        return answer({http::status::bad_request, web::kPlainText, "Bad request target"}, keepAlive, withBody, Cors::none);
    }

    switch (route_of(request.method(), target.path)) {
        case Route::feed:
            // A /feed request without upgrade headers breaks out of the switch to the fixed answer
            // below.
            if (!beast::websocket::is_upgrade(request)) break;
            // The read deadline is still armed. It is stopped before the socket leaves the stream,
            // so that no timeout acts on the subscriber's connection.
            stream_.expires_never();
            // The parsed upgrade request is moved out of the parser for the subscriber's
            // handshake.
            std::make_shared<WebSocketSubscriber>(stream_.release_socket(), hub_, limits_)->start(parser_->release());
            return;
        case Route::events:
            stream_.expires_never();
            std::make_shared<EventSubscriber>(stream_.release_socket(), hub_, limits_)->start(!withBody);
            return;
        case Route::latest:
            return answer(latest_answer(hub_.latest().get()), keepAlive, withBody, Cors::read);
        case Route::preflight:
            // A preflight gets 204 with no type or body and the preflight CORS headers. answer
            // adds no Content-Length to a 204.
            return answer({http::status::no_content, {}, {}}, keepAlive, false, Cors::preflight);
        case Route::answer:
            break;
    }
    // /feed without the upgrade is readable elsewhere too: its 426 says what is missing.
    return answer(fixed_answer(request.method(), target.path), keepAlive, withBody,
                  target.path == "/feed" ? Cors::read : Cors::none);
}

void HttpConnection::answer(const web::Answer& answer, bool keepAlive, bool withBody, Cors cors) {
    // The member is reused on a kept-alive connection, so it is reset to keep headers of the last
    // answer from carrying over.
    response_ = {};
    response_.result(answer.status);
    response_.version(11);
    if (!answer.contentType.empty()) response_.set(http::field::content_type, answer.contentType);
    if (!answer.cacheControl.empty()) response_.set(http::field::cache_control, answer.cacheControl);
    if (cors != Cors::none) response_.set(http::field::access_control_allow_origin, kAnyOrigin);
    if (cors == Cors::preflight) {
        response_.set(http::field::access_control_allow_methods, "GET, HEAD");
        response_.set(http::field::access_control_allow_headers, "*");
        response_.set(http::field::access_control_max_age, "86400");
    }
    if (answer.status == http::status::method_not_allowed) response_.set(http::field::allow, "GET, HEAD");
    if (answer.status == http::status::upgrade_required) response_.set(http::field::upgrade, "websocket");
    // For HEAD the length still states the GET body: a 5-byte body gives Content-Length: 5 with no
    // bytes sent.
    if (answer.status != http::status::no_content) response_.content_length(answer.body.size());
    if (withBody) response_.body().assign(answer.body.data(), answer.body.size());
    response_.keep_alive(keepAlive);
    // The write deadline replaces the read deadline that was armed for the request.
    stream_.expires_after(limits_.writeDeadline);
    http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
        if (ec) return;
        // keepAlive is captured by value, because the next answer rebuilds response_. The next
        // read then waits with idleDeadline.
        if (keepAlive) return self->read_request();
        beast::error_code ignored;
        // Only the send side is shut, and any error is ignored. The connection is freed when this
        // callback releases self.
        self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    });
}

}  // namespace tallyvane::bridge
