#!/usr/bin/env python3
"""What stands between the program and the stand-in services on real networks, for tests and for
trying the program behind it: one local listener that is at once

- a forward proxy: CONNECT host:port is tunnelled to the stand-in (whatever host is named), or
  refused (403), or asks for a login (407), or is cut (the connection closed);
- a gateway in front of the stand-in: other requests are passed on, or answered in its place by
  an HTML error page (400, 401 with WWW-Authenticate, 403, 502), a redirect to a login page, a
  captive portal's page, or, for member listings, another group's listing (a cache handing back
  another address's answer);
- with --nat SECONDS, a plain TCP relay to the stand-in that forgets a connection idle that long
  without a word, as a NAT does: what is sent on it afterwards goes nowhere.

    tests/fakecloud/between.py --to PORT [--port N] [--nat SECONDS] [--exit-on-eof]

It prints "PORT <n>" once listening. Steered through /_between (a request sent straight to it,
never passed on): /_between/set with a JSON object of settings (below), /_between/log for the
request lines it saw (CONNECT lines and passed-on requests).

Settings: "connect": "ok", "refuse", "login" or "cut"; "fault": none (null), "token_page"
(token requests answered by a page of "status"), "every_page" (every request so), "redirect"
(every request sent to a login page), "portal" (every request answered 200 with a portal's page),
"other_group" (member listings answered with another group's).
"""
import argparse
import json
import os
import select
import socket
import sys
import threading
import time

lock = threading.Lock()
settings = {"connect": "ok", "fault": None, "status": 400}
seen = []
target = 0
nat_idle = 0.0

PAGES = {
    400: b"<html>\r\n<head><title>400 Bad Request</title></head>\r\n<body>\r\n<center><h1>400 Bad "
         b"Request</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
    401: b"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head><title>401 "
         b"Unauthorized</title></head><body><h1>Unauthorized</h1><p>This server could not verify "
         b"that you are authorized to access the document requested.</p></body></html>\n",
    403: b"<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1><p>Access "
         b"denied by the network's policy.</p></body></html>",
    502: b"<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad "
         b"Gateway</h1></center><hr><center>nginx</center></body></html>",
}
REASONS = {200: "OK", 302: "Found", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
           502: "Bad Gateway"}
PORTAL = (b"<!DOCTYPE html><html><head><title>Hotel Wi-Fi</title></head><body><h1>Welcome"
          b"</h1><p>Accept the terms to use the Internet.</p><form><button>Connect</button>"
          b"</form></body></html>")
PREFIX = "projects/sorvelimak/databases/(default)/documents"


def other_listing():
    """Another group's member listing, as a cache keyed wrongly hands it back."""
    docs = []
    for uid, name in (("x1", "다른 방 1"), ("x2", "다른 방 2")):
        docs.append({"name": PREFIX + "/groups/other/members/" + uid,
                     "fields": {"name": {"stringValue": name},
                                "state": {"stringValue": "focus"}},
                     "createTime": "2026-03-05T08:00:00.000000Z",
                     "updateTime": "2026-03-05T08:00:00.000000Z"})
    return json.dumps({"documents": docs}).encode()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None, b""
        data += piece
        if len(data) > 65536:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def pipe(a, b):
    """Copies both ways until one side closes."""
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [], 60)
            if not ready:
                continue
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.close()
            except OSError:
                pass


def answer(conn, status, body, ctype="text/html", extra=()):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status")),
             "Content-Type: " + ctype, "Content-Length: %d" % len(body), "Connection: close"]
    lines += list(extra)
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
    conn.close()


def control(conn, path, body):
    with lock:
        if path == "/_between/set":
            settings.update(json.loads(body or b"{}"))
            out = settings
        elif path == "/_between/log":
            out = list(seen)
        elif path == "/_between/clear":
            seen.clear()
            out = {}
        else:
            out = {}
    answer(conn, 200, json.dumps(out).encode(), "application/json")


def content_length(head):
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            return int(value.strip() or 0)
    return 0


def serve(conn):
    try:
        head, rest = read_head(conn)
        if head is None:
            conn.close()
            return
        first = head.split("\r\n")[0]
        method, _, rest_line = first.partition(" ")
        where = rest_line.rsplit(" ", 1)[0]
        if method == "CONNECT":
            with lock:
                seen.append(first)
                mode = settings["connect"]
            if mode == "refuse":
                return answer(conn, 403, PAGES[403])
            if mode == "login":
                return answer(conn, 407, b"", extra=['Proxy-Authenticate: Basic realm="office"'])
            if mode == "cut":
                conn.close()
                return
            up = socket.create_connection(("127.0.0.1", target))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                up.sendall(rest)
            return pipe(conn, up)
        # A request to the gateway itself (origin form) or through it as a proxy (absolute form).
        path = where
        if where.startswith("http://") or where.startswith("https://"):
            path = "/" + where.split("/", 3)[3] if where.count("/") >= 3 else "/"
        length = content_length(head)
        while len(rest) < length:
            piece = conn.recv(65536)
            if not piece:
                break
            rest += piece
        if path.startswith("/_between"):
            return control(conn, path.split("?")[0], rest)
        with lock:
            seen.append(method + " " + path.split("?")[0])
            fault, status = settings["fault"], int(settings["status"])
        token = path.startswith("/v1/token")
        listing = method == "GET" and path.split("?")[0].endswith("/members")
        if fault == "token_page" and token or fault == "every_page":
            extra = ['WWW-Authenticate: Basic realm="gateway"'] if status == 401 else []
            return answer(conn, status, PAGES.get(status, PAGES[502]), extra=extra)
        if fault == "redirect":
            return answer(conn, 302, b"", extra=["Location: http://login.wifi.example/portal?"
                                                 "continue=" + path.split("?")[0]])
        if fault == "portal":
            return answer(conn, 200, PORTAL)
        if fault == "other_group" and listing:
            return answer(conn, 200, other_listing(), "application/json")
        # Passed on whole, one request a connection.
        up = socket.create_connection(("127.0.0.1", target))
        lines = head.split("\r\n")
        lines[0] = "%s %s %s" % (method, path, first.rsplit(" ", 1)[1])
        lines = [l for l in lines if not l.lower().startswith(("connection:", "proxy-"))]
        lines.append("Connection: close")
        up.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + rest)
        pipe(conn, up)
    except OSError:
        try:
            conn.close()
        except OSError:
            pass


def relay(conn):
    """A NAT: copies both ways while the connection is in use; once idle past nat_idle, drops
    everything silently (the connection stays open on both ends)."""
    up = socket.create_connection(("127.0.0.1", target))
    last = time.monotonic()
    forgotten = False
    try:
        while True:
            ready, _, _ = select.select([conn, up], [], [], 0.2)
            now = time.monotonic()
            if not ready:
                continue
            if now - last > nat_idle:
                forgotten = True
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                if not forgotten:
                    (up if s is conn else conn).sendall(data)
            last = now
    except OSError:
        pass
    finally:
        for s in (conn, up):
            try:
                s.close()
            except OSError:
                pass


def main():
    global target, nat_idle
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--to", type=int, required=True, help="the stand-in's port on 127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--nat", type=float, default=0,
                    help="relay TCP, forgetting a connection idle this many seconds")
    ap.add_argument("--exit-on-eof", action="store_true")
    args = ap.parse_args()
    target, nat_idle = args.to, args.nat
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(64)
    print("PORT %d" % server.getsockname()[1], flush=True)
    if args.exit_on_eof:
        def watch():
            sys.stdin.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    handler = relay if nat_idle > 0 else serve
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
