#!/usr/bin/python3
"""FTP peer for the exchange tests: one user with a writable root. Prints "PORT <n>" once it listens.
Usage: ftp_peer.py ROOT USER PASSWORD [CERTFILE KEYFILE]; with a certificate, explicit FTPS only."""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    if len(sys.argv) > 5:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class DataHandler(TLS_DTPHandler):
            # libcurl starts TLS on the data connection before it sends STOR; pyftpdlib would take
            # those early bytes for a client gone away.
            def readable(self):
                if not self.receive and not self._initialized:
                    return self._ssl_accepting
                return super().readable()

        handler = TLS_FTPHandler
        handler.dtp_handler = DataHandler
        handler.certfile, handler.keyfile = sys.argv[4], sys.argv[5]
        handler.tls_control_required = True
        handler.tls_data_required = True
    else:
        handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0  # refuse a wrong password at once, not after the client's bound
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
