#!/usr/bin/env python3
"""Drives a vesk program that serves HTTP on 127.0.0.1 with the listener natives.

usage: http_program_test.py VESK
The program answers three requests, then ends; a client that closes before
its head ends and one announcing a body over 64 MiB (413) never reach it.
"""
import socket
import subprocess
import sys
import tempfile
import os

PROGRAM = """see vnt_http_listen(PORT) see nl
n = 0
while n < 3
  r = vnt_http_next(20000)
  if r = 1
    see vnt_http_method() + " " + vnt_http_path() + " " + vnt_http_query() + " " + vnt_http_body() see nl
    vnt_http_reply(200, "text/plain", "hi " + vnt_http_path())
  else
    see "next gave " + r see nl
  ok
  n += 1
end
see "done" see nl
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_listening(port):
    """True once the port on 127.0.0.1 is taken (binding it fails)."""
    import time
    for _ in range(200):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return True
        time.sleep(0.05)
    return False


def exchange(port, data, close_early=False):
    for _ in range(100):
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=10)
            break
        except OSError:
            import time
            time.sleep(0.05)
    else:
        raise SystemExit("the program never listened")
    with c:
        c.sendall(data.replace(b"HOST", b"Host: 127.0.0.1:%d" % port))
        if close_early:
            return b""
        reply = b""
        while True:
            piece = c.recv(65536)
            if not piece:
                return reply
            reply += piece


def main():
    vesk = os.path.abspath(sys.argv[1])
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "server.zuze")
        with open(path, "w") as f:
            f.write(PROGRAM.replace("PORT", str(port)))
        child = subprocess.Popen([vesk, "server.zuze"], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if not wait_until_listening(port):
                raise SystemExit("the program never listened")
            replies = [
                exchange(port, b"GET /a/b?x=1&y=2 HTTP/1.1\r\nHOST\r\n\r\n"),
                exchange(port, b"POST /p HTTP/1.1\r\n", close_early=True),   # dropped: head never ends
                exchange(port, b"POST /p HTTP/1.1\r\nHOST\r\nContent-Length: 70000000\r\n\r\n"),  # 413
                exchange(port, b"POST /form HTTP/1.1\r\nHOST\r\nContent-Length: 5\r\n\r\nhello world"),
                exchange(port, b"PUT /last?q HTTP/1.1\r\nHOST\r\n\r\n"),
            ]
            out, err = child.communicate(timeout=8)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            print("the program did not end; replies:", replies if "replies" in dir() else None)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    expected_out = b"1\nGET /a/b x=1&y=2 \nPOST /form  hello\nPUT /last q \ndone\n"
    failures = []
    if out != expected_out:
        failures.append(f"stdout {out!r}, expected {expected_out!r}")
    if child.returncode != 0 or err:
        failures.append(f"exit {child.returncode}, stderr {err!r}")
    want = [b"hi /a/b", b"", None, b"hi /form", b"hi /last"]
    if replies[2] != b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n":
        failures.append(f"an oversized body got {replies[2]!r}")
    for reply, body in zip(replies, want):
        if body is None:
            continue
        if body and not (reply.startswith(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n") and reply.endswith(
                b"Connection: close\r\n\r\n" + body)):
            failures.append(f"reply {reply!r}, expected the body {body!r}")
        if not body and reply:
            failures.append(f"a dropped request got {reply!r}")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
