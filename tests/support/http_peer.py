#!/usr/bin/python3
"""Scripted HTTP peer for the exchange tests.

Serves the files of a folder. The optional file .rules.json in that folder maps a request path to
a behaviour, read again on every request:
  {"nolength": true}   no Content-Length (HEAD and GET); the body ends when the connection closes
  {"headlen": N}       pads the header so that its lines, each with one line break, make N characters
  {"status": N}        answers with status N and a short error page
  {"stall": true}      accepts and never answers
  {"slow": S}          sends the body in 8 pieces, S seconds apart
  {"drip": S}          sends the body one byte at a time, S seconds apart
  {"short": true}      announces 100 bytes more than it sends, then closes
  {"endless": true}    GET: no Content-Length and a body that never ends (until the client goes or 60 s)
  {"getcut": N}        HEAD announces the whole file; GET has no Content-Length and sends N bytes, then closes
Prints "PORT <n>" once it listens on 127.0.0.1.
"""
import json
import os
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def rule(self, path):
        try:
            with open(os.path.join(ROOT, ".rules.json"), encoding="utf-8") as f:
                return json.load(f).get(path, {})
        except (OSError, ValueError):
            return {}

    def answer(self, with_body):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        rule = self.rule(path)
        if rule.get("stall"):
            time.sleep(300)
            return
        status = rule.get("status", 200)
        body = b""
        local = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if status == 200:
            if local.startswith(os.path.abspath(ROOT) + os.sep) and os.path.isfile(local):
                with open(local, "rb") as f:
                    body = f.read()
            else:
                status = 404
        if status != 200:
            body = b"<html><body>error %d</body></html>" % status
        reason = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}.get(status, "Status")
        lines = ["HTTP/1.0 %d %s" % (status, reason), "Content-Type: application/octet-stream"]
        announced = len(body) + (100 if rule.get("short") else 0)
        if with_body and "getcut" in rule:
            body = body[: rule["getcut"]]
        nolength = rule.get("nolength") or (with_body and ("getcut" in rule or rule.get("endless")))
        if not nolength:
            lines.append("Content-Length: %d" % announced)
        if "headlen" in rule:
            held = sum(len(l) + 1 for l in lines)
            pad = rule["headlen"] - held - len("X-Pad: ") - 1
            if pad < 0:
                raise ValueError("header too long for headlen")
            lines.append("X-Pad: " + "a" * pad)
        head = "".join(l + "\r\n" for l in lines) + "\r\n"
        self.wfile.write(head.encode("latin-1"))
        self.wfile.flush()
        if not with_body:
            return
        slow = rule.get("slow")
        if rule.get("endless"):
            block = b"e" * 65536
            until = time.time() + 60
            try:
                while time.time() < until:
                    self.wfile.write(block)
            except OSError:
                pass
            return
        if rule.get("drip") and body:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(rule["drip"])
        elif slow and body:
            step = max(1, (len(body) + 7) // 8)
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                time.sleep(slow)
        else:
            self.wfile.write(body)
        self.wfile.flush()

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
