#pragma once

#include "game_state.hpp"
#include "web/answer.hpp"
#include "web/deadline_sweep.hpp"
#include "web/file_descriptor.hpp"
#include "web/http_date.hpp"
#include "web/server_options.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::web {

// What the connections of one worker thread share. It outlives them, and only that worker's
// thread uses it.
struct WorkerContext {
    WorkerContext(const SharedGameState& match, const ServerOptions& options, const std::string& ownPort)
        : match(match), options(options), ownPort(ownPort), deadlines(options.sweepInterval) {}

    const SharedGameState& match;
    const ServerOptions& options;
    const std::string& ownPort;  // the listening port in decimal, which Host may name
    DeadlineSweep deadlines;
    HttpDate date;
    // Where what a client sends after the answer that closes its connection is read and dropped.
    std::vector<char> discard = std::vector<char>(16 * 1024);
};

// One connection, driven by the readiness its worker's epoll reports (edge-triggered, read and
// write). It reads only when the socket may have data: a read that filled less than it asked
// for emptied the socket, so after the answer it waits for the next event instead of trying a
// read that would only say EAGAIN. Answers go out from the handler in one sendmsg.
class HttpSession : public DeadlineSweep::Entry {
public:
    HttpSession(FileDescriptor socket, WorkerContext& worker);
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Goes on as far as the socket allows after epoll reported `events` for it. False once the
    // connection is over and may be destroyed (which closes it).
    bool on_ready(std::uint32_t events);

private:
    enum class Phase { reading, writing, draining };
    enum class Step { wait, go_on, end };

    const ServerOptions& options() const { return worker_.options; }

    void await_request();
    Step read_request();
    Step receive();
    void respond(bool bodyUnread);
    void refuse(boost::beast::http::status status, std::string_view text);
    void on_error(boost::beast::error_code ec);
    void prepare_answer(const Answer& answer, unsigned version, bool keepAlive, bool withBody);
    Step write_answer();
    void shut_writing_and_drain();
    Step drain();

    FileDescriptor socket_;
    WorkerContext& worker_;
    Phase phase_ = Phase::reading;
    bool readable_ = false;  // epoll said so, and no read has emptied the socket since
    bool writable_ = true;
    bool peerFinished_ = false;
    bool keepAlive_ = true;
    bool headerChecked_ = false;
    // Bounded: chunk-size lines, chunk extensions and trailers fall under no other limit.
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::string head_;     // the status line and headers being written
    std::string scratch_;  // the body of the answer being written, unless it is a constant
    std::string_view body_;
    std::size_t written_ = 0;
};

}  // namespace tallyvane::web
