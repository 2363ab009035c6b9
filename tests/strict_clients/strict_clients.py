#!/usr/bin/env python3
"""Each kind of answer of the HTTP server, read by strict clients written by others: Node's
http client, Python's h11 and curl. Every client must take every answer without complaint and
see its status, length, body and date.

Usage: strict_clients.py TEST_SERVER NODE_CLIENT_SCRIPT
"""

import email.utils
import json
import re
import shutil
import socket
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

import h11

IMF_FIXDATE = re.compile(
    r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT")
TIMEOUT = 10


@dataclass
class Case:
    name: str
    method: str
    target: str
    status: int
    body: str  # for HEAD: the body of the same answer to GET, which fixes the length
    headers: list = field(default_factory=list)  # besides Host
    body_size: int = 0  # bytes of request body
    no_host: bool = False

    @property
    def names_host(self):
        return any(name == "Host" for name, _ in self.headers)

    @property
    def length(self):
        return len(self.body.encode("latin1"))

    @property
    def expected_body(self):
        return "" if self.method == "HEAD" else self.body


def cases(page):
    foreign = [("Host", "evil.example")]
    return [
        Case("200 page", "GET", "/", 200, page),
        Case("200 state", "GET", "/state", 200, None),  # filled in from the first read
        Case("200 control text", "POST", "/start", 200, "Counter started"),
        Case("400 invalid penalty number", "POST", "/penalty_home/0", 400, "Invalid penalty number"),
        Case("400 no Host", "GET", "/state", 400, "Bad Host header", no_host=True),
        Case("403 foreign Host", "GET", "/state", 403, "Host not allowed", headers=foreign),
        Case("404", "GET", "/nowhere", 404, ""),
        Case("413", "POST", "/start", 413, "Request body too large", body_size=70000),
        Case("431", "GET", "/state", 431, "Request headers too large", headers=[("X-Filler", "a" * 9000)]),
        Case("HEAD 404", "HEAD", "/", 404, ""),
        Case("HEAD 403", "HEAD", "/state", 403, "Host not allowed", headers=foreign),
        Case("100-continue", "POST", "/stop", 200, "Counter stopped", headers=[("Expect", "100-continue")],
             body_size=2000),
    ]


def raw_exchange(port, data, method):
    """Sends raw bytes; gives the answer as h11 reads it."""
    client = h11.Connection(our_role=h11.CLIENT)
    # h11 has to know what was asked (HEAD has no body); the bytes on the wire are ours.
    client.send(h11.Request(method=method, target="/", headers=[("Host", "x")]))
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
        sock.sendall(data)
        response, body = None, b""
        while True:
            event = client.next_event()
            if event is h11.NEED_DATA:
                client.receive_data(sock.recv(65536))
            elif isinstance(event, h11.InformationalResponse):
                continue
            elif isinstance(event, h11.Response):
                response = event
            elif isinstance(event, h11.Data):
                body += event.data
            elif isinstance(event, h11.EndOfMessage):
                break
            else:
                raise RuntimeError(f"unexpected {event!r}")
    headers = [(name.decode().lower(), value.decode()) for name, value in response.headers]
    return {"status": response.status_code, "headers": headers, "body": body.decode("latin1")}


def h11_exchange(port, case):
    lines = [f"{case.method} {case.target} HTTP/1.1"]
    if not case.no_host and not case.names_host:
        lines.append(f"Host: 127.0.0.1:{port}")
    lines += [f"{name}: {value}" for name, value in case.headers]
    if case.body_size:
        lines.append(f"Content-Length: {case.body_size}")
    data = ("\r\n".join(lines) + "\r\n\r\n").encode()
    # A client that asks for 100 Continue holds its body back; here it never has to send it.
    if case.body_size and not any(name == "Expect" for name, _ in case.headers):
        data += b"b" * case.body_size
    return raw_exchange(port, data, case.method)


def curl_exchange(port, case, workdir):
    out = Path(workdir) / "body"
    head = Path(workdir) / "head"
    command = ["curl", "--silent", "--show-error", "--max-time", str(TIMEOUT), "--output", str(out),
               "--dump-header", str(head), "--write-out", "%{http_code}"]
    command += ["--head"] if case.method == "HEAD" else ["--request", case.method]
    if case.no_host:
        command += ["--header", "Host:"]
    for name, value in case.headers:
        command += ["--header", f"{name}: {value}"]
    if case.body_size:
        data = Path(workdir) / "data"
        data.write_bytes(b"b" * case.body_size)
        command += ["--data-binary", f"@{data}"]
    command.append(f"http://127.0.0.1:{port}{case.target}")
    run = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT + 5)
    if run.returncode != 0:
        return {"error": f"curl exit {run.returncode}: {run.stderr.strip()}"}
    # The last head is the final answer's.
    blocks = [b for b in head.read_bytes().decode("latin1").split("\r\n\r\n") if b.strip()]
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in blocks[-1].split("\r\n")[1:]]
    # With --head, curl writes the head where the body would go.
    body = out.read_bytes().decode("latin1") if out.exists() and case.method != "HEAD" else ""
    return {"status": int(run.stdout), "headers": [(n.lower(), v) for n, v in headers], "body": body}


def node_exchange(port, node_script, table):
    payload = [{"method": c.method, "target": c.target, "headers": c.headers, "body_size": c.body_size,
                "no_host": c.no_host} for c in table]
    run = subprocess.run(["node", node_script, str(port)], input=json.dumps(payload), capture_output=True,
                         text=True, timeout=60)
    if run.returncode != 0:
        raise RuntimeError(f"node client failed: {run.stderr}")
    results = []
    for result in json.loads(run.stdout):
        if "headers" in result:
            result["headers"] = [(n, ", ".join(v) if isinstance(v, list) else v) for n, v in result["headers"].items()]
        results.append(result)
    return results


def problems(case, result):
    if "error" in result:
        return [result["error"]]
    found = []
    headers = result["headers"]
    values = lambda name: [v for n, v in headers if n == name]
    if result["status"] != case.status:
        found.append(f"status {result['status']}")
    if values("content-length") != [str(case.length)]:
        found.append(f"Content-Length {values('content-length')} instead of {case.length}")
    if result["body"] != case.expected_body:
        found.append(f"body {result['body'][:60]!r}")
    dates = values("date")
    if len(dates) != 1 or not IMF_FIXDATE.fullmatch(dates[0]) or email.utils.parsedate_to_datetime(dates[0]) is None:
        found.append(f"Date {dates}")
    return found


def main():
    server_binary, node_script = sys.argv[1], sys.argv[2]
    for program, package in (("node", "scripts/setup --browser"), ("curl", "scripts/setup")):
        if not shutil.which(program):
            print(f"strict_clients: {program} not found; {package} installs it", file=sys.stderr)
            return 1
    server = subprocess.Popen([server_binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        page = raw_exchange(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode(), "GET")["body"]
        table = cases(page)
        state = raw_exchange(port, f"GET /state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode(), "GET")
        table[1].body = state["body"]

        results = {"h11": [], "curl": [], "node": node_exchange(port, node_script, table)}
        with tempfile.TemporaryDirectory() as workdir:
            for case in table:
                for client, exchange in (("h11", lambda: h11_exchange(port, case)),
                                         ("curl", lambda: curl_exchange(port, case, workdir))):
                    try:
                        results[client].append(exchange())
                    except Exception as error:  # noqa: BLE001 - any complaint of the client is the finding
                        results[client].append({"error": f"{type(error).__name__}: {error}"})
    finally:
        server.stdin.close()
        server.wait(timeout=10)

    failures = 0
    width = max(len(case.name) for case in table)
    print(f"{'answer':{width}}  " + "  ".join(f"{client:6}" for client in results))
    for index, case in enumerate(table):
        cells = []
        for client, client_results in results.items():
            found = problems(case, client_results[index])
            cells.append(f"{'ok' if not found else 'FAIL':6}")
            for problem in found:
                failures += 1
                print(f"  {case.name} / {client}: {problem}", file=sys.stderr)
        print(f"{case.name:{width}}  " + "  ".join(cells))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
