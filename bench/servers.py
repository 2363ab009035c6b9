"""The two servers: the tool on its fixed port, and an nginx of our own that answers the tool's
very /state bytes from memory."""

import contextlib
import fcntl
import http.client
import os
import re
import resource
import socket

from harness import TOOL_PORT, Failure, fetch, free_port, say, wait_for


class Tool:
    """The tool, started by a Processes harness."""

    def start_tool(self, binary, udp_port, paused_console=False):
        """Starts the tool; the content type and body of its first GET /state. With a paused
        console its standard output is a pipe that nobody reads, full after its first lines."""
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", TOOL_PORT)) == 0:
                raise Failure(f"port {TOOL_PORT} is in use; stop what listens there first")
        out = "tallyvane.out"
        if paused_console:
            self.unread, out = os.pipe()  # the read end stays open and unread until the harness ends
            fcntl.fcntl(out, fcntl.F_SETPIPE_SZ, 4096)
        self.tool = self.start([binary, f"127.0.0.1:{udp_port}"], out=out, err="tallyvane.err",
                               end_with_parent=True)
        if paused_console:
            os.close(out)
        return self.wait_for_state(self.tool, TOOL_PORT, "tallyvane", "tallyvane.err")

    def wait_for_state(self, proc, port, name, log, seconds=10):
        def answered():
            with contextlib.suppress(OSError, http.client.HTTPException):
                status, content_type, body = fetch(port, "/state")
                return status == 200 and (content_type, body)
            if proc.poll() is not None:
                raise Failure(f"{name} exited: {self.text(log).strip()}")
            return None

        if not (state := wait_for(answered, seconds)):
            raise Failure(f"{name} does not answer GET /state")
        return state

    def check_tool(self, when=""):
        if self.tool.poll() is not None:
            raise Failure(f"tallyvane died{when}: {' '.join(self.text('tallyvane.err').splitlines()[-5:])}")

    def home_score(self):
        status, _, body = fetch(TOOL_PORT, "/state")
        if status != 200 or not (score := re.search(rb"<p>Score Home: (-?\d+)</p>", body)):
            raise Failure("no home score in GET /state")
        return int(score[1])


NGINX_CONF = """\
worker_processes {processes};
# off: one process that serves, which callgrind can follow.
master_process {master};
worker_rlimit_nofile {files};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{
    # One worker may end up with all of the held connections.
    worker_connections {files};
}}
http {{
    access_log off;
    default_type "{content_type}";
    keepalive_timeout 75s;
    # tallyvane never closes a busy connection; nginx's default closes one after 1000 requests.
    keepalive_requests 1000000000;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{port};
        location = /state {{
            return 200 '{body}';
        }}
    }}
}}
"""


def raise_file_limit(connections):
    """The held connections, plus wrk's thousand, each cost a descriptor on both sides; children
    inherit the limit. The connections that fit, and the descriptors wanted."""
    want = connections + 4096
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < want:
        with contextlib.suppress(ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
            hard = want
    soft = want if hard == resource.RLIM_INFINITY else min(hard, want)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    if soft < want:
        if (connections := soft - 4096) <= 0:
            raise Failure(f"the open-file limit {soft} is too low")
        say(f"open-file limit {soft}: holding only {connections} connections")
    return connections, want


def nginx_command(h, content_type, body, files, name="nginx", single=False):
    """Writes a configuration that answers GET /state with the tool's very bytes from memory: two
    workers, or with `single` one process and no master. The port and the command."""
    if b"$" in body:
        raise Failure("the /state body has a '$', which nginx's return would read as a variable")
    prefix, port = h.tmp / name, free_port()
    prefix.mkdir()
    quoted = body.decode().replace("\\", "\\\\").replace("'", "\\'")
    (prefix / "nginx.conf").write_text(NGINX_CONF.format(files=files, prefix=prefix, content_type=content_type,
                                                         port=port, body=quoted, processes=1 if single else 2,
                                                         master="off" if single else "on"))
    return port, ["nginx", "-p", f"{prefix}/", "-c", prefix / "nginx.conf", "-e", prefix / "error.log"]


def start_nginx(h, content_type, body, files):
    """An nginx of our own that answers as the tool does; its process and port."""
    port, argv = nginx_command(h, content_type, body, files)
    nginx = h.start(argv, out="nginx/out")
    ng_type, ng_body = h.wait_for_state(nginx, port, "nginx", "nginx/error.log")
    if ng_body != body:
        raise Failure("nginx's GET /state body differs from tallyvane's")
    if ng_type != content_type:
        raise Failure(f"GET /state content types differ: tallyvane '{content_type}', nginx '{ng_type}'")
    return nginx, port
