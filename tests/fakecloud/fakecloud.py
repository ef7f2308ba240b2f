#!/usr/bin/env python3
"""A local stand-in for the hosted study-room services, for tests and for trying two copies of
the application on one machine: the token endpoint, the parts of the document REST interface
the client uses (get, list, runQuery, commit) and the sign-in page. It listens on 127.0.0.1
only and keeps everything in memory.

    tests/fakecloud/fakecloud.py [--port N] [--config DIR ...] [--clock UNIX-SECONDS]
                                 [--tls CERT KEY]

With --tls, it speaks HTTPS with that certificate (a test's own, for a name such as cloud.test
reached through tests/fakecloud/between.py as a proxy).
With --clock, the service's time starts there (its stamps and every answer's Date, as a service
whose clock readers' clocks are off from). With --config, it writes cloud.json into each settings folder given, pointing at itself. It
prints "PORT <n>" once listening. Tests steer it through /_control (see Control below): among
its settings, forced statuses of the next reads and listings (get_status), queries
(query_status) and commits (commit_status), and answers that wait a while (slow: [least, most]
seconds); answers spoilt whole (get_answer, query_answer: [status, raw body] each), listings
without end (endless), answers that come a byte at a time (trickle: seconds a byte) and a Date
header off (date_off seconds) or "missing" or "garbage" (date_form). Listings come in pages (pageSize, pageToken), with only the names for
mask.fieldPaths=__name__.
"""
import argparse
import datetime
import email.utils
import html
import ssl
import json
import os
import random
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

API_KEY = "localStandInKey0123456789abcdefghijklmno"
PROJECT = "sorvelimak"
PREFIX = "projects/%s/databases/(default)/documents" % PROJECT
BASE = "/v1/" + PREFIX

lock = threading.RLock()


def service_time():
    """The service's own clock: the machine's, unless a test set it (/_control/clock?at=…),
    from when it runs on as real time passes."""
    clock = state.clock
    if clock is None:
        return time.time()
    return clock[0] + (time.time() - clock[1])


def now_stamp():
    t = datetime.datetime.fromtimestamp(service_time(), datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


class State:
    def __init__(self):
        self.reset()

    def reset(self):
        self.docs = {}          # path -> {"fields": {...}, "updateTime": str, "createTime": str}
        self.refresh = {}       # refresh token -> uid
        self.access = {}        # access token -> uid
        self.log = []           # requests seen
        self.token_status = None  # forced status of the next token answers
        self.token_body = None
        self.rotate = False
        self.revoke = False       # with rotate: a refresh token traded once is refused after
        self.expires_in = "3600"  # JSON value sent as expires_in (None leaves it out)
        self.commit_status = []   # forced statuses of the next commits
        self.get_status = []      # forced statuses of the next document reads and listings
        self.query_status = []    # forced statuses of the next queries
        self.hang = False
        self.slow = None          # [least, most] seconds every document answer waits, drawn anew
        self.max_members = 50
        self.pad = 0              # characters of a "pad" field added to every document sent
        self.stamp = 0
        self.clock = None         # [service seconds, machine seconds] when a test set it
        # Answers spoilt in transport and shape (see spoilt() below).
        self.get_answer = []      # [status, raw body] of the next document reads and listings
        self.query_answer = []    # [status, raw body] of the next queries
        self.endless = False      # listings answer empty pages, each naming a new next page
        self.trickle = 0          # seconds between the bytes of every document answer
        # The answers' Date header: seconds off the service's time, or left out ("missing") or
        # not a date ("garbage"); the stamps of documents stay right.
        self.date_off = 0
        self.date_form = None

    def next_stamp(self):
        # Strictly increasing, so an update-time precondition sees every write.
        self.stamp += 1
        return now_stamp()[:-1] + "%03dZ" % (self.stamp % 1000)


state = State()


class Refusal(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def error_body(status, code, message):
    return {"error": {"code": status, "message": message, "status": code}}


def path_of(name):
    sep = "/documents/"
    return name[name.rindex(sep) + len(sep):] if sep in name else name


def doc_json(path, doc, pad=0, mask=None):
    fields = doc["fields"]
    if pad:
        fields = dict(fields, pad={"stringValue": "x" * pad})
    if mask is not None:  # only the fields named ("__name__" is none of them)
        fields = {k: v for k, v in fields.items() if k in mask}
    return {"name": PREFIX + "/" + path, "fields": fields,
            "createTime": doc["createTime"], "updateTime": doc["updateTime"]}


def values_equal(a, b):
    return json.dumps(a, sort_keys=True) == json.dumps(b, sort_keys=True)


def apply_writes(writes, uid):
    """Applies a commit all or nothing; raises Refusal."""
    docs = {k: json.loads(json.dumps(v)) for k, v in state.docs.items()}
    for w in writes:
        if "delete" in w:
            docs.pop(path_of(w["delete"]), None)
            continue
        if "transform" in w:
            t = w["transform"]
            p = path_of(t["document"])
            doc = docs.setdefault(p, {"fields": {}, "createTime": now_stamp(), "updateTime": ""})
            for ft in t.get("fieldTransforms", []):
                field = ft["fieldPath"]
                arr = doc["fields"].get(field, {}).get("arrayValue", {}).get("values", [])
                if "appendMissingElements" in ft:
                    for v in ft["appendMissingElements"].get("values", []):
                        if not any(values_equal(v, x) for x in arr):
                            arr.append(v)
                    if p.startswith("groups/") and p.count("/") == 1 and field == "members" \
                            and len(arr) > state.max_members:
                        raise Refusal(403, "PERMISSION_DENIED", "Missing or insufficient permissions.")
                if "removeAllFromArray" in ft:
                    rm = ft["removeAllFromArray"].get("values", [])
                    arr = [x for x in arr if not any(values_equal(x, v) for v in rm)]
                doc["fields"][field] = {"arrayValue": {"values": arr}}
            doc["updateTime"] = state.next_stamp()
            continue
        u = w["update"]
        p = path_of(u["name"])
        cur = w.get("currentDocument", {})
        if cur.get("exists") is True and p not in docs:
            raise Refusal(404, "NOT_FOUND", "No document to update: " + p)
        if cur.get("exists") is False and p in docs:
            raise Refusal(409, "ALREADY_EXISTS", "Document already exists: " + p)
        if "updateTime" in cur and (p not in docs or docs[p]["updateTime"] != cur["updateTime"]):
            raise Refusal(400, "FAILED_PRECONDITION", "the stored version does not match the required base version")
        mask = w.get("updateMask", {}).get("fieldPaths")
        if mask is None:
            created = docs.get(p, {}).get("createTime", now_stamp())
            docs[p] = {"fields": u.get("fields", {}), "createTime": created, "updateTime": ""}
        else:
            doc = docs.setdefault(p, {"fields": {}, "createTime": now_stamp(), "updateTime": ""})
            for f in mask:
                if f in u.get("fields", {}):
                    doc["fields"][f] = u["fields"][f]
                else:
                    doc["fields"].pop(f, None)
        docs[p]["updateTime"] = state.next_stamp()
    state.docs = docs


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def date_time_string(self, timestamp=None):
        # Every answer's Date is the service's own time, unless a test spoils it.
        if timestamp is None and state.date_form == "garbage":
            return "yesterday"
        t = service_time() + state.date_off if timestamp is None else timestamp
        return email.utils.formatdate(t, usegmt=True)

    def send_header(self, keyword, value):
        if keyword == "Date" and state.date_form == "missing":
            return
        super().send_header(keyword, value)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, status, obj=None, raw=None, ctype="application/json"):
        data = raw if raw is not None else json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        with lock:
            trickle = state.trickle if self.path.startswith(BASE) else 0
        if not trickle:
            self.wfile.write(data)
            return
        # A byte at a time: never silent for long, never done soon.
        try:
            for i in range(len(data)):
                self.wfile.flush()
                time.sleep(trickle)
                self.wfile.write(data[i:i + 1])
        except OSError:
            self.close_connection = True

    def spoilt(self, rest):
        """A spoilt answer due for this document request, sent; False when none is."""
        with lock:
            if rest == ":runQuery" and state.query_answer:
                status, raw = state.query_answer.pop(0)
            elif self.command == "GET" and state.get_answer:
                status, raw = state.get_answer.pop(0)
            elif self.command == "GET" and state.endless and rest.count("/") % 2 == 1:
                status, raw = 200, json.dumps({"nextPageToken": secrets.token_hex(8)})
            else:
                return False
        self.send(status, raw=raw.encode())
        return True

    def record(self, body):
        url = urllib.parse.urlsplit(self.path)
        with lock:
            state.log.append({"method": self.command, "path": urllib.parse.unquote(url.path),
                              "rawPath": url.path, "query": url.query,
                              "auth": self.headers.get("Authorization", ""),
                              "contentType": self.headers.get("Content-Type", ""),
                              "body": body.decode("utf-8", "replace")})

    def do_GET(self):
        self.handle_any(b"")

    def do_POST(self):
        self.handle_any(self.body())

    def handle_any(self, body):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/_control"):
            return self.control(url, body)
        self.record(body)
        with lock:
            hang, slow = state.hang, state.slow
        if hang:
            time.sleep(5)
            return self.send(503, error_body(503, "UNAVAILABLE", "hung"))
        if slow and url.path.startswith(BASE):
            time.sleep(random.uniform(slow[0], slow[1]))
        if url.path == "/v1/token":
            return self.token(url, body)
        if url.path == "/login.html":
            return self.login(url)
        if url.path == "/join.html":
            return self.send(200, raw=b"<!doctype html><p>join</p>", ctype="text/html; charset=utf-8")
        if url.path.startswith(BASE):
            return self.documents(url, body)
        self.send(404, error_body(404, "NOT_FOUND", "no such page"))

    def control(self, url, body):
        q = dict(urllib.parse.parse_qsl(url.query))
        with lock:
            if url.path == "/_control/reset":
                state.reset()
            elif url.path == "/_control/set":
                for k, v in json.loads(body or b"{}").items():
                    setattr(state, k, v)
            elif url.path == "/_control/clock":
                # The service's time from now on: Unix seconds, running on with real time.
                state.clock = [float(q["at"]), time.time()]
            elif url.path == "/_control/forget":
                # Every access token handed out so far stops being accepted.
                state.access = {}
            elif url.path == "/_control/log":
                return self.send(200, state.log)
            elif url.path == "/_control/docs":
                return self.send(200, {p: doc_json(p, d) for p, d in state.docs.items()})
            elif url.path == "/_control/account":
                # Registers an account and hands back its refresh token.
                token = q.get("token") or ("r-" + secrets.token_hex(8))
                state.refresh[token] = q.get("uid", "u-" + secrets.token_hex(4))
                return self.send(200, {"token": token, "uid": state.refresh[token]})
            elif url.path == "/_control/put":
                o = json.loads(body)
                for d in o.get("docs", [o]):
                    # An earlier createTime lists the document before those made since.
                    state.docs[d["path"]] = {"fields": d["fields"],
                                             "createTime": d.get("createTime") or state.next_stamp(),
                                             "updateTime": state.next_stamp()}
        self.send(200, {})

    def token(self, url, body):
        q = dict(urllib.parse.parse_qsl(url.query))
        form = dict(urllib.parse.parse_qsl(body.decode()))
        with lock:
            if state.token_status is not None:
                status = state.token_status
                return self.send(status, raw=(state.token_body or "").encode())
            if state.token_body is not None:
                return self.send(200, raw=state.token_body.encode())
            if q.get("key") != API_KEY:
                return self.send(400, error_body(400, "INVALID_ARGUMENT", "API key not valid"))
            refresh = form.get("refresh_token", "")
            if form.get("grant_type") != "refresh_token" or refresh not in state.refresh:
                return self.send(400, error_body(400, "INVALID_ARGUMENT", "INVALID_REFRESH_TOKEN"))
            uid = state.refresh[refresh]
            access = "a-" + secrets.token_hex(12)
            state.access[access] = uid
            answer = {"id_token": access, "user_id": uid, "token_type": "Bearer"}
            if state.expires_in is not None:
                answer["expires_in"] = state.expires_in
            if state.rotate:
                new = "r-" + secrets.token_hex(8)
                state.refresh[new] = uid
                answer["refresh_token"] = new
                if state.revoke:
                    del state.refresh[refresh]
            else:
                answer["refresh_token"] = refresh
        self.send(200, answer)

    def login(self, url):
        q = dict(urllib.parse.parse_qsl(url.query))
        port, st, provider = q.get("port", ""), q.get("state", ""), q.get("provider", "")
        if not port.isdigit():
            return self.send(400, raw=b"bad port", ctype="text/plain")
        with lock:
            uid = "u-" + secrets.token_hex(4)
            token = "r-" + secrets.token_hex(8)
            state.refresh[token] = uid
        done = "http://127.0.0.1:%s/done" % port
        esc = html.escape
        page = """<!doctype html><meta charset=utf-8><title>Local sign-in</title>
<body style="font-family:sans-serif;max-width:420px;margin:60px auto">
<h2>Local sign-in (%s)</h2>
<form method=post action="%s">
<input type=hidden name=state value="%s"><input type=hidden name=token value="%s">
<input type=hidden name=uid value="%s">
<p><label>Name <input name=name value="친구 %s"></label></p>
<p><label>E-mail <input name=email value="%s@example.invalid"></label></p>
<p><button>Sign in</button></p></form>
<form method=post action="%s"><input type=hidden name=state value="%s">
<input type=hidden name=error value=cancelled><button>Cancel</button></form>""" % (
            esc(provider), esc(done), esc(st), esc(token), esc(uid), esc(uid[-4:]), esc(uid),
            esc(done), esc(st))
        self.send(200, raw=page.encode(), ctype="text/html; charset=utf-8")

    def documents(self, url, body):
        auth = self.headers.get("Authorization", "")
        with lock:
            uid = state.access.get(auth[7:]) if auth.startswith("Bearer ") else None
        if uid is None:
            return self.send(401, error_body(401, "UNAUTHENTICATED", "Missing or invalid authentication."))
        rest = urllib.parse.unquote(url.path[len(BASE):])
        q = dict(urllib.parse.parse_qsl(url.query))
        if self.spoilt(rest):
            return
        with lock:
            if rest == ":commit" and self.command == "POST":
                if state.commit_status:
                    status = state.commit_status.pop(0)
                    return self.send(status, error_body(status, "FORCED", "forced"))
                try:
                    apply_writes(json.loads(body).get("writes", []), uid)
                except Refusal as r:
                    return self.send(r.status, error_body(r.status, r.code, r.message))
                return self.send(200, {"writeResults": [], "commitTime": now_stamp()})
            if rest == ":runQuery" and self.command == "POST":
                if state.query_status:
                    status = state.query_status.pop(0)
                    return self.send(status, error_body(status, "FORCED", "forced"))
                sq = json.loads(body)["structuredQuery"]
                coll = sq["from"][0]["collectionId"]
                ff = sq["where"]["fieldFilter"]
                field, value = ff["field"]["fieldPath"], ff["value"]
                out = []
                for p, d in sorted(state.docs.items(), key=lambda kv: kv[1]["createTime"]):
                    if p.count("/") != 1 or not p.startswith(coll + "/"):
                        continue
                    arr = d["fields"].get(field, {}).get("arrayValue", {}).get("values", [])
                    if any(values_equal(v, value) for v in arr):
                        mask = [f["fieldPath"] for f in sq["select"].get("fields", [])] if "select" in sq else None
                        out.append({"document": doc_json(p, d, state.pad, mask), "readTime": now_stamp()})
                if not out:
                    out = [{"readTime": now_stamp()}]
                return self.send(200, out)
            if self.command == "GET" and state.get_status:
                status = state.get_status.pop(0)
                return self.send(status, error_body(status, "FORCED", "forced"))
            if self.command != "GET" or not rest.startswith("/"):
                return self.send(400, error_body(400, "INVALID_ARGUMENT", "bad request"))
            p = rest[1:]
            if p.count("/") % 2 == 1:  # a document
                if p not in state.docs:
                    return self.send(404, error_body(404, "NOT_FOUND", "Document not found"))
                return self.send(200, doc_json(p, state.docs[p], state.pad))
            # a collection: its direct children, in creation order, paged
            kids = sorted((k for k in state.docs if k.startswith(p + "/") and k.count("/") == p.count("/") + 1),
                          key=lambda k: (state.docs[k]["createTime"], k))
            size = int(q.get("pageSize", "100"))
            start = int(q.get("pageToken", "0") or 0)
            mask = [v for k, v in urllib.parse.parse_qsl(url.query) if k == "mask.fieldPaths"] or None
            page = kids[start:start + size]
            answer = {}
            if page:
                answer["documents"] = [doc_json(k, state.docs[k], state.pad, mask) for k in page]
            if start + size < len(kids):
                answer["nextPageToken"] = str(start + size)
            return self.send(200, answer)


def write_config(folder, port):
    os.makedirs(folder, exist_ok=True)
    base = "http://127.0.0.1:%d" % port
    with open(os.path.join(folder, "cloud.json"), "w") as f:
        json.dump({"apiKey": API_KEY, "project": PROJECT, "loginPage": base + "/login.html",
                   "tokenService": base, "documentService": base, "invitePage": base}, f, indent=2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=8931)
    ap.add_argument("--exit-on-eof", action="store_true",
                    help="stop when standard input closes (the starting test has ended)")
    ap.add_argument("--config", action="append", default=[],
                    help="a settings folder to write cloud.json into")
    ap.add_argument("--clock", type=float, default=None,
                    help="the service's time to start at, in Unix seconds")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                    help="speak HTTPS with this certificate and key")
    args = ap.parse_args()
    if args.clock is not None:
        state.clock = [args.clock, time.time()]
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        # The handshake is made in each request's own thread, not in the accepting one.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    port = server.server_address[1]
    for folder in args.config:
        write_config(folder, port)
    print("PORT %d" % port, flush=True)
    if args.exit_on_eof:
        def watch():
            sys.stdin.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
