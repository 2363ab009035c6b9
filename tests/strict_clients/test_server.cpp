// The HTTP server with the program's limits and deadlines, in a process of its own on a port
// the system picks, for clients written in other languages. Prints the port on one line and
// serves until its standard input closes.

#include "game_state.hpp"
#include "web/http_server.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <iostream>
#include <unistd.h>

int main() {
    tallyvane::web::HttpServer server(tallyvane::SharedGameState::create());
    server.listen({boost::asio::ip::address_v4::loopback(), 0});
    server.start();
    std::cout << server.port() << std::endl;
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
}
