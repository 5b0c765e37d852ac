#!/usr/bin/python3
"""A misbehaving server for the exchange fault tests. Usage: fault_peer.py [--port N] MODE [ARGS]

  silent               accepts and never answers
  garbage              greets every connection with a line of no known protocol, then holds it open
  drop-mysql           sends the first half of a MySQL greeting, then closes
  drop-http            answers a 200 announcing 5000 bytes, sends 1000 of them, then closes
  drop-ftp             logs anyone in; a STOR gets 150, then both connections close after 1000 bytes
  hang-ftp             as drop-ftp, but after 1000 bytes it stops reading and holds both connections
  cut HOST PORT TEXT   relays to HOST:PORT and closes both ends when the client sends TEXT
  hang HOST PORT TEXT  relays to HOST:PORT until the client sends TEXT, then answers nothing more
  lose HOST PORT TEXT  relays to HOST:PORT; what the client sends with TEXT reaches the server, its answer is
                       dropped and both ends close
  relay HOST PORT      relays to HOST:PORT: the healthy server behind the same address
  mysql-rows           a MySQL server that logs anyone in and answers a listing with endless rows
  mysql-drip           a MySQL server that logs anyone in and answers each query one byte every 1.5 s
  mysql-cleartext FILE a MySQL server that asks the client to switch to the clear-text login and
                       writes whatever the client sends then into FILE

Listens on 127.0.0.1, on port N or a free one, and prints "PORT <n>"; a connection is held at most 60 s.
"""
import socket
import sys
import threading
import time

HOLD_S = 60


def hold(conn):
    """Keeps the connection open, reading and dropping what comes, until the client goes."""
    conn.settimeout(HOLD_S)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def garbage(conn):
    conn.sendall(b"SSH-2.0-NotThisProtocol_1.0\r\n")
    hold(conn)


def drop_mysql(conn):
    version = b"10.11.0-half"
    payload = b"\x0a" + version + b"\x00" + b"\x01\x00\x00\x00" + b"abcdefgh" + b"\x00" + b"\xff\xf7" + b"\x21\x02\x00"
    payload += b"\x00" * 13
    packet = len(payload).to_bytes(3, "little") + b"\x00" + payload
    conn.sendall(packet[: len(packet) // 2])


def drop_http(conn):
    conn.settimeout(HOLD_S)
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return
        request += chunk
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5000\r\n\r\n")
    if not request.startswith(b"HEAD "):
        conn.sendall(b"d" * 1000)


def drop_ftp(conn, then_hold=False):
    conn.settimeout(HOLD_S)
    data_server = socket.socket()
    data_server.bind(("127.0.0.1", 0))
    data_server.listen(1)
    data_port = data_server.getsockname()[1]
    replies = {
        b"USER": b"331 Password please",
        b"PASS": b"230 Logged in",
        b"PWD": b'257 "/" is the current directory',
        b"TYPE": b"200 Type set",
        b"EPSV": b"229 Entering extended passive mode (|||%d|)" % data_port,
        b"PASV": b"227 Entering passive mode (127,0,0,1,%d,%d)" % (data_port >> 8, data_port & 255),
    }
    conn.sendall(b"220 Ready\r\n")
    pending = b""
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            pending += chunk
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                verb = line.split(b" ", 1)[0].upper()
                if verb in (b"STOR", b"APPE"):
                    conn.sendall(b"150 Opening data connection\r\n")
                    data, _ = data_server.accept()
                    data.settimeout(HOLD_S)
                    got = 0
                    while got < 1000:
                        part = data.recv(1000 - got)
                        if not part:
                            break
                        got += len(part)
                    if then_hold:
                        hold(conn)
                    data.close()
                    return
                conn.sendall(replies.get(verb, b"200 OK") + b"\r\n")
    finally:
        data_server.close()


# ---- a minimal MySQL server: protocol 10 greeting, no TLS, no deprecated-EOF
def mysql_packet(seq, payload):
    return len(payload).to_bytes(3, "little") + bytes([seq & 255]) + payload


def mysql_read(conn):
    head = b""
    while len(head) < 4:
        part = conn.recv(4 - len(head))
        if not part:
            return None, None
        head += part
    length = int.from_bytes(head[:3], "little")
    body = b""
    while len(body) < length:
        part = conn.recv(length - len(body))
        if not part:
            return None, None
        body += part
    return head[3], body


def lenenc_str(b):
    return bytes([len(b)]) + b if len(b) < 251 else b"\xfc" + len(b).to_bytes(2, "little") + b


MYSQL_OK = b"\x00\x00\x00\x02\x00\x00\x00"
MYSQL_EOF = b"\xfe\x00\x00\x02\x00"


def mysql_greeting():
    caps = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0200 | 0x2000 | 0x8000 | 0x20000 | 0x80000 | 0x200000
    return (b"\x0a" + b"10.11.0-hostile\x00" + b"\x07\x00\x00\x00" + b"abcdefgh" + b"\x00" +
            (caps & 0xFFFF).to_bytes(2, "little") + b"\x21" + b"\x02\x00" + (caps >> 16).to_bytes(2, "little") +
            bytes([21]) + b"\x00" * 10 + b"ijklmnopqrst\x00" + b"mysql_native_password\x00")


def mysql_column(name):
    return (lenenc_str(b"def") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(name) +
            lenenc_str(name) + b"\x0c" + b"\x21\x00" + (256).to_bytes(4, "little") + b"\xfd" + b"\x00\x00" +
            b"\x00" + b"\x00\x00")


def mysql_server(conn, mode, capture=None):
    conn.settimeout(HOLD_S)
    conn.sendall(mysql_packet(0, mysql_greeting()))
    seq, _ = mysql_read(conn)
    if seq is None:
        return
    if mode == "cleartext":
        conn.sendall(mysql_packet(seq + 1, b"\xfe" + b"mysql_clear_password\x00"))
        got = b""
        try:
            while True:
                part = conn.recv(4096)
                if not part:
                    break
                got += part
                with open(capture, "ab") as f:
                    f.write(part)
                if len(got) >= 4:
                    break
        except OSError:
            pass
        conn.sendall(mysql_packet(seq + 2, b"\xff\x15\x04#28000Access denied"))
        return
    conn.sendall(mysql_packet(seq + 1, MYSQL_OK))
    while True:
        seq, body = mysql_read(conn)
        if seq is None or not body or body[0] == 0x01:
            return
        text = body[1:].decode("utf-8", "replace").lower() if body[0] == 0x03 else ""
        if body[0] == 0x0e or text.startswith("set "):
            conn.sendall(mysql_packet(seq + 1, MYSQL_OK))
            continue
        answer = (mysql_packet(1, b"\x01") + mysql_packet(2, mysql_column(b"Tables_in_general")) +
                  mysql_packet(3, MYSQL_EOF))
        if mode == "rows":
            conn.sendall(answer)
            row = lenenc_str(b"r" * 200)
            seq = 4
            while True:  # until the client goes
                block = b""
                for _ in range(256):
                    block += mysql_packet(seq, row)
                    seq += 1
                conn.sendall(block)
        else:  # drip
            answer += mysql_packet(4, lenenc_str(b"CTP5")) + mysql_packet(5, MYSQL_EOF)
            for i in range(len(answer)):
                conn.sendall(answer[i:i + 1])
                time.sleep(1.5)


def cut(conn, host, port, text=None, then_hold=False, lose=False):
    server = socket.create_connection((host, port), timeout=HOLD_S)
    done = threading.Event()
    losing = threading.Event()  # the server's next answer goes nowhere

    def pump(src, dst, watch):
        seen = b""
        try:
            while not done.is_set():
                chunk = src.recv(65536)
                if not chunk or (not watch and losing.is_set()):
                    break
                if watch and text:
                    seen = (seen + chunk)[-(len(text) + 65536):]
                    if text in seen:
                        if lose:
                            losing.set()
                            dst.sendall(chunk)
                            done.wait(HOLD_S)  # until the answer has come back and been dropped
                            break
                        if then_hold:
                            hold(src)
                        break
                dst.sendall(chunk)
        except OSError:
            pass
        done.set()
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    back = threading.Thread(target=pump, args=(server, conn, False), daemon=True)
    back.start()
    pump(conn, server, True)
    back.join(HOLD_S)
    server.close()


def main():
    args = sys.argv[1:]
    own_port = 0
    if args[0] == "--port":
        own_port, args = int(args[1]), args[2:]
    mode = args[0]
    if mode in ("cut", "hang", "lose"):
        host, port, text = args[1], int(args[2]), args[3].encode("utf-8")
        handler = lambda c: cut(c, host, port, text, mode == "hang", mode == "lose")
    elif mode.startswith("mysql-"):
        capture = args[1] if len(args) > 1 else None
        handler = lambda c: mysql_server(c, mode[len("mysql-"):], capture)
    elif mode == "relay":
        host, port = args[1], int(args[2])
        handler = lambda c: cut(c, host, port)
    else:
        handler = {"silent": hold, "garbage": garbage, "drop-mysql": drop_mysql, "drop-http": drop_http,
                   "drop-ftp": drop_ftp, "hang-ftp": lambda c: drop_ftp(c, True)}[mode]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", own_port))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    def serve(conn):
        try:
            handler(conn)
        except OSError:
            pass
        finally:
            conn.close()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
