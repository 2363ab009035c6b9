/*
 * Checks write_response_head, which writes the head of a response for an Answer, an HTTP version,
 * a keep-alive choice and a date the caller supplies. Content-Type and Cache-Control appear only
 * when set. Content-Length is the body's size. A Connection header is written only where the
 * default for the version differs: close for 1.1, keep-alive for 1.0.
 */
#include "web/response_head.hpp"

#include <gtest/gtest.h>

namespace tallyvane::web {
namespace {

using boost::beast::http::status;

// A literal, so that the expected heads below can be written out whole.
#define DATE "Mon, 14 Dec 2026 10:00:00 GMT"

TEST(ResponseHead, ExactBytes) {
    struct Case {
        Answer answer;
        unsigned version;
        bool keepAlive;
        std::string_view head;
    };
    const Case cases[] = {
        {{status::ok, "text/html", std::string_view("0123456789")}, 11, true,
         "HTTP/1.1 200 OK\r\nDate: " DATE "\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n"},
        {{status::ok, {}, "Counter started"}, 11, true,
         "HTTP/1.1 200 OK\r\nDate: " DATE "\r\nContent-Length: 15\r\n\r\n"},
        {{status::not_found, {}, {}}, 11, false,
         "HTTP/1.1 404 Not Found\r\nDate: " DATE "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        {{status::bad_request, {}, "Invalid penalty number"}, 10, false,
         "HTTP/1.0 400 Bad Request\r\nDate: " DATE "\r\nContent-Length: 22\r\n\r\n"},
        {{status::forbidden, "text/plain; charset=utf-8", "Host not allowed"}, 10, true,
         "HTTP/1.0 403 Forbidden\r\nDate: " DATE "\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: keep-alive\r\nContent-Length: 16\r\n\r\n"},
        {{status::request_header_fields_too_large, {}, {}}, 11, false,
         "HTTP/1.1 431 Request Header Fields Too Large\r\nDate: " DATE "\r\nConnection: close\r\n"
         "Content-Length: 0\r\n\r\n"},
        {{status::ok, "text/javascript", "x", "max-age=60"}, 10, false,
         "HTTP/1.0 200 OK\r\nDate: " DATE "\r\nContent-Type: text/javascript\r\nCache-Control: max-age=60\r\n"
         "Content-Length: 1\r\n\r\n"},
    };
    // The string starts with leftover text and is reused for every case, which shows that each
    // call replaces the head rather than appending to it.
    std::string head = "left over";
    for (const Case& c : cases) {
        write_response_head(c.answer, c.version, c.keepAlive, DATE, head);
        EXPECT_EQ(head, c.head);
    }
}

}  // namespace
}  // namespace tallyvane::web
