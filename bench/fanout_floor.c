/* The floor of the fan-out bench: a bare epoll loop on one thread that receives each datagram and
 * writes the one WebSocket frame, built once, to every connection, and nothing else.
 *
 *   fanout_floor HTTP_PORT UDP_PORT
 *
 * Its handshake answers any request with a fixed 101 (the bench's own client checks no more), and
 * what connections send afterwards is read and dropped. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MAX_CONNS = 65536 };

static int conns[MAX_CONNS];
static int upgraded[MAX_CONNS]; /* by descriptor */
static int count;

static void fail(const char *what) {
    perror(what);
    exit(1);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fanout_floor HTTP_PORT UDP_PORT\n");
        return 2;
    }
    struct rlimit files = {MAX_CONNS, MAX_CONNS};
    setrlimit(RLIMIT_NOFILE, &files);
    struct sockaddr_in at = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0), one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    at.sin_port = htons(atoi(argv[1]));
    if (bind(listener, (struct sockaddr *)&at, sizeof at) != 0 || listen(listener, 4096) != 0) fail("listen");
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    at.sin_port = htons(atoi(argv[2]));
    if (bind(udp, (struct sockaddr *)&at, sizeof at) != 0) fail("bind udp");

    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    ev.data.fd = udp;
    epoll_ctl(ep, EPOLL_CTL_ADD, udp, &ev);
    static const char answer[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    unsigned char frame[4 + 65536];
    char scratch[4096];
    struct epoll_event events[256];
    for (;;) {
        int ready = epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < ready; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener) {
                int c;
                while ((c = accept4(listener, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    ev.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                }
            } else if (fd == udp) {
                ssize_t n;
                while ((n = recv(udp, frame + 4, 65536, 0)) >= 0) {
                    /* One text frame for all: no mask from a server; 16-bit length from 126 on. */
                    size_t head = n < 126 ? 2 : 4;
                    unsigned char *f = frame + 4 - head;
                    f[0] = 0x81;
                    if (n < 126) {
                        f[1] = (unsigned char)n;
                    } else {
                        f[1] = 126;
                        f[2] = (unsigned char)(n >> 8);
                        f[3] = (unsigned char)n;
                    }
                    for (int k = 0; k < count; ++k) (void)!write(conns[k], f, head + (size_t)n);
                }
            } else {
                ssize_t n = read(fd, scratch, sizeof scratch);
                if (n <= 0) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, NULL);
                    close(fd);
                    for (int k = 0; k < count; ++k) {
                        if (conns[k] == fd) {
                            conns[k] = conns[--count];
                            break;
                        }
                    }
                    upgraded[fd] = 0;
                } else if (!upgraded[fd] && memmem(scratch, (size_t)n, "\r\n\r\n", 4)) {
                    upgraded[fd] = 1;
                    (void)!write(fd, answer, sizeof answer - 1);
                    conns[count++] = fd;
                }
            }
        }
    }
}
