/* The subscribers of the fan-out bench: N WebSocket connections to a server's /feed, held in one
 * epoll loop, and the datagrams that feed it. For each datagram: the time from its sendto to the
 * moment the last of the N connections has read the message that carries it, one line of
 * microseconds each on standard output.
 *
 *   fanout_client HTTP_PORT UDP_PORT CONNECTIONS DATAGRAMS INTERVAL_MS IDLE_MS
 *
 * Writes "connected" on standard error once every handshake is done, then waits IDLE_MS (the
 * harness reads the server's memory meanwhile) before the first datagram. Each datagram is 136
 * bytes of JSON, like the tool's, with its number in it; a message that does not come within two
 * seconds counts as -1. Pings are answered. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { PAYLOAD = 136 };

struct conn {
    int fd;
    long got;       /* the number of the last datagram this connection read, -1: none yet */
    size_t used;    /* bytes waiting in buf */
    unsigned char buf[4096];
};

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void fail(const char *what) {
    perror(what);
    exit(1);
}

static int connect_feed(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket");
    struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    if (connect(fd, (struct sockaddr *)&at, sizeof at) != 0) fail("connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char request[256];
    int n = snprintf(request, sizeof request,
                     "GET /feed HTTP/1.1\r\nHost: localhost:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", port);
    if (write(fd, request, n) != n) fail("write");
    /* The answer's head, byte by byte: nothing of the feed may be read past it. */
    char head[1024];
    size_t got = 0;
    while (got < sizeof head - 1) {
        if (read(fd, head + got, 1) != 1) fail("read handshake");
        ++got;
        if (got >= 4 && memcmp(head + got - 4, "\r\n\r\n", 4) == 0) break;
    }
    head[got] = 0;
    if (strncmp(head, "HTTP/1.1 101", 12) != 0) {
        fprintf(stderr, "handshake refused: %s\n", head);
        exit(1);
    }
    return fd;
}

/* A masked pong with the ping's payload (up to 125 bytes, as control frames are). */
static void pong(int fd, const unsigned char *payload, size_t len) {
    unsigned char frame[2 + 4 + 125] = {0x8A, (unsigned char)(0x80 | len), 0, 0, 0, 0};
    memcpy(frame + 6, payload, len); /* mask 0: the payload stays as it is */
    (void)!write(fd, frame, 6 + len);
}

/* Reads what the connection has; parses whole frames. 0 when the server closed it. */
static int drain(struct conn *c) {
    for (;;) {
        ssize_t n = read(c->fd, c->buf + c->used, sizeof c->buf - c->used);
        if (n == 0) return 0;
        if (n < 0) return errno == EAGAIN ? 1 : 0;
        c->used += (size_t)n;
        size_t at = 0;
        while (c->used - at >= 2) {
            unsigned char *f = c->buf + at;
            size_t len = f[1] & 0x7F, head = 2;
            if (len == 126) {
                if (c->used - at < 4) break;
                len = (size_t)f[2] << 8 | f[3];
                head = 4;
            } else if (len == 127) {
                fprintf(stderr, "unexpected 64-bit length\n");
                exit(1);
            }
            if (c->used - at < head + len) break;
            const unsigned char *payload = f + head;
            int opcode = f[0] & 0x0F;
            if (opcode == 0x9) pong(c->fd, payload, len);
            if (opcode == 0x8) return 0;
            if (opcode == 0x1 || opcode == 0x2) {
                const char *seq = memmem(payload, len, "\"seq\":", 6);
                if (seq) c->got = strtol(seq + 6, NULL, 10);
            }
            at += head + len;
        }
        memmove(c->buf, c->buf + at, c->used - at);
        c->used -= at;
    }
}

int main(int argc, char **argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: fanout_client HTTP_PORT UDP_PORT CONNECTIONS DATAGRAMS INTERVAL_MS IDLE_MS\n");
        return 2;
    }
    int http_port = atoi(argv[1]), udp_port = atoi(argv[2]), count = atoi(argv[3]), datagrams = atoi(argv[4]);
    int64_t interval = (int64_t)atoi(argv[5]) * 1000000, idle_ms = atoi(argv[6]);
    struct rlimit files = {count + 64, count + 64};
    setrlimit(RLIMIT_NOFILE, &files);

    struct conn *conns = calloc((size_t)count, sizeof *conns);
    int ep = epoll_create1(0);
    for (int i = 0; i < count; ++i) {
        conns[i].fd = connect_feed(http_port);
        conns[i].got = -1;
        if (fcntl(conns[i].fd, F_SETFL, O_NONBLOCK) != 0) fail("fcntl");
        struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &conns[i]};
        if (epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev) != 0) fail("epoll_ctl");
    }
    fprintf(stderr, "connected\n");
    usleep((useconds_t)idle_ms * 1000);

    int out = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(udp_port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    struct epoll_event events[256];
    int64_t next = now_ns();
    for (long seq = 0; seq < datagrams; ++seq) {
        char payload[PAYLOAD + 1];
        int n = snprintf(payload, sizeof payload, "{\"seq\":%ld,\"mainClock\":1200,\"mainClockIsRunning\":false,"
                                                  "\"penAway1\":0,\"penAway2\":0,\"penHome1\":0,\"period\":1,\"scoreHome\":2}", seq);
        while (n < PAYLOAD) payload[n++] = ' ';
        int64_t sent = now_ns();
        if (sendto(out, payload, PAYLOAD, 0, (struct sockaddr *)&to, sizeof to) != PAYLOAD) fail("sendto");
        int waiting = count;
        for (int i = 0; i < count; ++i) waiting -= conns[i].got >= seq;
        int64_t last = sent;
        while (waiting > 0 && now_ns() - sent < 2000000000) {
            int ready = epoll_wait(ep, events, 256, 100);
            int64_t at = now_ns();
            for (int i = 0; i < ready; ++i) {
                struct conn *c = events[i].data.ptr;
                long before = c->got;
                if (!drain(c)) {
                    fprintf(stderr, "a connection was closed\n");
                    return 1;
                }
                if (before < seq && c->got >= seq) {
                    --waiting;
                    last = at;
                }
            }
        }
        printf("%lld\n", waiting > 0 ? -1LL : (long long)((last - sent) / 1000));
        next += interval;
        struct timespec due = {next / 1000000000, next % 1000000000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL);
    }
    return 0;
}
