#!/usr/bin/python3
"""Local stand-in for the central server of the demo: HTTP downloads and FTP uploads over one folder.

usage: EXCHANGE_FTP_PASSWORD=... exchange_server.py ROOT FTP_USER
Listens on 127.0.0.1 only, prints "HTTP <port>" and "FTP <port>" once both listen, runs until killed.
"""
import functools
import http.server
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass


def main():
    # The password comes through the environment, not the command line, which any user can read in ps.
    password = os.environ.get("EXCHANGE_FTP_PASSWORD", "")
    if len(sys.argv) != 3 or not password:
        print(__doc__, file=sys.stderr)
        return 2
    root, user = sys.argv[1:3]
    logging.basicConfig(level=logging.CRITICAL)

    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=root))
    threading.Thread(target=web.serve_forever, daemon=True).start()

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    ftp = FTPServer(("127.0.0.1", 0), handler)

    print("HTTP %d" % web.server_address[1], flush=True)
    print("FTP %d" % ftp.address[1], flush=True)
    ftp.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
