// Loopback helpers for bench/run and bench/soak where timing or scale matters, in C so a fresh
// machine needs nothing but a compiler.
//   helpers udp-stamps PORTFILE SECONDS      receive datagrams on 127.0.0.1, one "<monotonic ns> <bytes>"
//                                            line each on stdout (the kernel's time of arrival); the
//                                            bound port goes to PORTFILE
//   helpers udp-floor PORT SECONDS           send one datagram a second to 127.0.0.1:PORT on an absolute
//                                            schedule, for SECONDS seconds: the floor of a feed's cadence
//   helpers hold PORT COUNT SECONDS          open COUNT keep-alive connections, GET /state on each, say
//                                            "ready" once every answer is in, then hold them (asking again
//                                            every 10 s so no idle deadline closes them) until SECONDS pass
//   helpers probe PORT PATH MS SECONDS       GET PATH on a fresh connection every MS milliseconds for SECONDS,
//                                            one "<ms since start> <latency us> ok|<what failed>" line each
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopping;

static void on_signal(int sig) {
    (void)sig;
    stopping = 1;
}

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static struct sockaddr_in loopback(int port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

static int die(const char* what) {
    fprintf(stderr, "helpers: %s: %s\n", what, strerror(errno));
    return 1;
}

// The answer's header length and total length, or 0 while the header is still incomplete.
static size_t answer_length(const char* buf, size_t size, size_t* header_len) {
    const char* end = memmem(buf, size, "\r\n\r\n", 4);
    if (!end) return 0;
    *header_len = (size_t)(end - buf) + 4;
    size_t body = 0;
    for (const char* line = buf; line < end; line = strstr(line, "\r\n") + 2) {
        if (strncasecmp(line, "Content-Length:", 15) == 0) body = strtoul(line + 15, NULL, 10);
    }
    return *header_len + body;
}

// One GET on a fresh connection, waiting at most `timeout` seconds for each step. Fills *header_len
// and *total; returns NULL for a whole 200 answer, else what went wrong.
static const char* fetch(int port, const char* path, int timeout, char* buf, size_t cap, size_t* header_len,
                         size_t* total) {
    const char* failure = NULL;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "socket";
    struct sockaddr_in a = loopback(port);
    struct timeval tv = {timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds connect() too
    char req[512];
    int n = snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", path, port);
    size_t size = 0;
    *total = 0;
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        failure = "connect";
    } else if (write(fd, req, (size_t)n) != n) {
        failure = "write";
    } else {
        while (size < cap) {
            ssize_t r = read(fd, buf + size, cap - size);
            if (r < 0) {
                failure = errno == EAGAIN ? "read timeout" : "read";
                break;
            }
            if (r == 0) break;
            size += (size_t)r;
            if (!*total) *total = answer_length(buf, size, header_len);
            if (*total && size >= *total) break;
        }
    }
    close(fd);
    if (!failure && (!*total || size < *total)) failure = "incomplete answer";
    if (!failure && strncmp(buf, "HTTP/1.1 200 ", 13) != 0) failure = "not 200";
    return failure;
}

// A GET on a fresh connection every interval, on a fixed schedule so a slow answer does not
// thin out the probes that follow.
static int probe(int port, const char* path, double interval_ms, double seconds) {
    static char buf[1 << 20];
    const double start = now_s(), end = start + seconds;
    double next = start;
    while (!stopping && now_s() < end) {
        const double t0 = now_s();
        size_t header_len = 0, total = 0;
        const char* failure = fetch(port, path, 5, buf, sizeof buf, &header_len, &total);
        const double t1 = now_s();
        char line[128];
        int n = snprintf(line, sizeof line, "%.0f %.0f %s\n", (t0 - start) * 1e3, (t1 - t0) * 1e6,
                         failure ? failure : "ok");
        if (write(STDOUT_FILENO, line, (size_t)n) != n) return die("probe: write");
        next += interval_ms / 1e3;
        if (next < t1) next = t1;
        const double wait = next - now_s();
        if (wait > 0) {
            struct timespec ts = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
            nanosleep(&ts, NULL);
        }
    }
    return 0;
}

static long long ns_of(const struct timespec* ts) { return (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec; }

static int udp_stamps(const char* port_file, double seconds) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    const int on = 1;
    if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (struct sockaddr*)&a, &len) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return die("udp-stamps");
    FILE* f = fopen(port_file, "w");
    if (!f) return die("udp-stamps: port file");
    fprintf(f, "%d\n", ntohs(a.sin_port));
    fclose(f);
    // Wakes up now and then to notice the end even when no datagram comes.
    struct timeval tv = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const double end = now_s() + seconds;
    char buf[65536];
    union {
        char space[CMSG_SPACE(sizeof(struct timespec))];
        struct cmsghdr align;
    } control;
    while (!stopping && now_s() < end) {
        struct iovec iov = {buf, sizeof buf};
        struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = control.space,
                             .msg_controllen = sizeof control.space};
        ssize_t r = recvmsg(fd, &msg, 0);
        if (r < 0) continue;
        // The kernel's stamp of the arrival (wall clock), taken onto the monotonic clock, so a
        // receiver that is late to read still gives the moment the datagram came.
        struct timespec mono, wall;
        clock_gettime(CLOCK_MONOTONIC, &mono);
        clock_gettime(CLOCK_REALTIME, &wall);
        long long stamp = ns_of(&mono);
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                struct timespec kernel;
                memcpy(&kernel, CMSG_DATA(c), sizeof kernel);
                stamp = ns_of(&mono) - (ns_of(&wall) - ns_of(&kernel));
            }
        }
        char line[64];
        int n = snprintf(line, sizeof line, "%lld %zd\n", stamp, r);
        // Unbuffered, so the script can count lines at any moment.
        if (write(STDOUT_FILENO, line, (size_t)n) != n) return die("udp-stamps: write");
    }
    return 0;
}

// The floor a feed's cadence is measured against: a plain program that sends the tool's
// start-up datagram to 127.0.0.1:PORT once a second on an absolute schedule of the monotonic
// clock, and does nothing else (no real-time class, the default timer slack).
static int udp_floor(int port, double seconds) {
    static const char datagram[] = "{\"mainClock\":1200,\"mainClockIsRunning\":false,\"penAway1\":0,\"penAway2\":0,"
                                   "\"penHome1\":0,\"penHome2\":0,\"period\":1,\"scoreAway\":0,\"scoreHome\":2}";
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = loopback(port);
    if (fd < 0) return die("udp-floor");
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long sent = 0; !stopping && sent < (long)seconds; ++sent) {
        next.tv_sec += 1;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR && !stopping) {
        }
        if (stopping) break;
        if (sendto(fd, datagram, sizeof datagram - 1, 0, (struct sockaddr*)&to, sizeof to) < 0) return die("udp-floor: send");
    }
    return 0;
}

enum { kMaxConnecting = 256, kBuf = 2048, kRefreshSeconds = 10 };

struct conn {
    int fd;
    int connected;
    int waiting;  // a request is out and its answer not yet complete
    size_t size;  // bytes of the current answer so far
    char* buf;
};

static int send_request(struct conn* c, const char* req, size_t len) {
    c->size = 0;
    c->waiting = 1;
    return write(c->fd, req, len) == (ssize_t)len ? 0 : -1;
}

static int hold(int port, int count, double seconds) {
    struct conn* conns = calloc((size_t)count, sizeof *conns);
    char* bufs = malloc((size_t)count * kBuf);
    int ep = epoll_create1(0);
    if (!conns || !bufs || ep < 0) return die("hold: setup");
    char req[128];
    int req_len = snprintf(req, sizeof req, "GET /state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", port);
    struct sockaddr_in a = loopback(port);

    const double start = now_s(), end = start + seconds, ready_by = start + 20;
    int opened = 0, connecting = 0, answered = 0, failed = 0, closed = 0, ready = 0;
    double next_refresh = 0;
    struct epoll_event events[512];
    while (!stopping && now_s() < end) {
        // Few connects in flight at once, so the listen backlog never overflows.
        while (opened < count && connecting < kMaxConnecting) {
            struct conn* c = &conns[opened];
            c->buf = bufs + (size_t)opened * kBuf;
            c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (c->fd < 0) return die("hold: socket");
            int one = 1;
            setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP, .data.u32 = (uint32_t)opened};
            if (epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev) != 0) return die("hold: epoll_ctl");
            if (connect(c->fd, (struct sockaddr*)&a, sizeof a) != 0 && errno != EINPROGRESS) return die("hold: connect");
            ++opened;
            ++connecting;
        }
        if (!ready && answered == count) {
            ready = 1;
            next_refresh = now_s() + kRefreshSeconds;
            printf("ready %d connections in %.2f s\n", count, now_s() - start);
            fflush(stdout);
        }
        if (!ready && now_s() > ready_by) {
            fprintf(stderr, "helpers: hold: only %d of %d connections answered in 20 s (%d failed, %d closed)\n",
                    answered, count, failed, closed);
            return 1;
        }
        if (ready && now_s() >= next_refresh) {
            next_refresh = now_s() + kRefreshSeconds;
            for (int i = 0; i < count; ++i) {
                if (conns[i].fd >= 0 && !conns[i].waiting && send_request(&conns[i], req, (size_t)req_len) != 0) ++failed;
            }
        }
        int n = epoll_wait(ep, events, 512, 100);
        for (int e = 0; e < n; ++e) {
            struct conn* c = &conns[events[e].data.u32];
            if (c->fd < 0) continue;
            if (!c->connected && (events[e].events & EPOLLOUT)) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
                --connecting;
                struct epoll_event ev = {.events = EPOLLIN | EPOLLRDHUP, .data.u32 = events[e].data.u32};
                if (err || epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev) != 0 ||
                    send_request(c, req, (size_t)req_len) != 0) {
                    ++failed;
                    close(c->fd);
                    c->fd = -1;
                    continue;
                }
                c->connected = 1;
            }
            if (events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                ssize_t r = read(c->fd, c->buf + c->size, kBuf - c->size);
                if (r > 0) {
                    c->size += (size_t)r;
                    size_t header_len, total = answer_length(c->buf, c->size, &header_len);
                    if (total && c->size >= total) {
                        if (strncmp(c->buf, "HTTP/1.1 200 ", 13) != 0) ++failed;
                        if (!ready) ++answered;
                        c->waiting = 0;
                        c->size = 0;
                    }
                    if (c->size == kBuf) r = 0;  // an answer larger than any /state answer: give up on it
                }
                if (r == 0 || (r < 0 && errno != EAGAIN)) {
                    ++closed;
                    close(c->fd);
                    c->fd = -1;
                }
            }
        }
    }
    printf("held %d connections: %d failed, %d closed by the server\n", count, failed, closed);
    return failed || closed ? 1 : 0;
}

int main(int argc, char** argv) {
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    if (argc == 4 && strcmp(argv[1], "udp-stamps") == 0) return udp_stamps(argv[2], atof(argv[3]));
    if (argc == 4 && strcmp(argv[1], "udp-floor") == 0) return udp_floor(atoi(argv[2]), atof(argv[3]));
    if (argc == 5 && strcmp(argv[1], "hold") == 0) return hold(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
    if (argc == 6 && strcmp(argv[1], "probe") == 0) return probe(atoi(argv[2]), argv[3], atof(argv[4]), atof(argv[5]));
    fprintf(stderr, "usage: helpers udp-stamps PORTFILE SECONDS | udp-floor PORT SECONDS | hold PORT COUNT SECONDS | probe PORT PATH MS SECONDS\n");
    return 2;
}
