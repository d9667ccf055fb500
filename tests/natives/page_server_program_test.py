#!/usr/bin/env python3
"""Drives a vesk program that serves a page on 127.0.0.1 with web_serve/web_wait/web_bye.

usage: page_server_program_test.py VESK
The program serves a page until a form arrives, prints the form's fields,
answers one more request with a goodbye page and ends. A POST whose Origin
names another address is refused (403) and never taken as the form.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

PROGRAM = """see web_serve(PORT) see nl
form = web_wait("<p>page</p>")
see len(form) see nl
for pair in form
  see pair[1] + "=" + pair[2] see nl
next
web_bye("<p>bye</p>")
see "done" see nl
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, data):
    for _ in range(200):
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=10)
            break
        except OSError:
            time.sleep(0.05)
    else:
        raise SystemExit("the program never listened")
    with c:
        c.sendall(data.replace(b"HOST", b"Host: 127.0.0.1:%d" % port))
        reply = b""
        while True:
            piece = c.recv(65536)
            if not piece:
                return reply
            reply += piece


def form_request(origin):
    body = b"name=Ada&note=two+words%21"
    return (b"POST / HTTP/1.1\r\nHOST\r\n" + origin +
            b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def main():
    vesk = os.path.abspath(sys.argv[1])
    port = free_port()
    replies = []
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "pages.zuze"), "w") as f:
            f.write(PROGRAM.replace("PORT", str(port)))
        child = subprocess.Popen([vesk, "pages.zuze"], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            replies.append(exchange(port, b"GET / HTTP/1.1\r\nHOST\r\n\r\n"))
            replies.append(exchange(port, form_request(b"Origin: http://example.test\r\n")))
            replies.append(exchange(port, form_request(b"Origin: http://127.0.0.1:%d\r\n" % port)))
            replies.append(exchange(port, b"GET / HTTP/1.1\r\nHOST\r\n\r\n"))
            out, err = child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    failures = []
    expected_out = b"1\n2\nname=Ada\nnote=two words!\ndone\n"
    if out != expected_out:
        failures.append(f"stdout {out!r}, expected {expected_out!r}")
    if child.returncode != 0 or err:
        failures.append(f"exit {child.returncode}, stderr {err!r}")
    page = b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
    if len(replies) != 4:
        failures.append(f"only {len(replies)} replies")
    else:
        if not (replies[0].startswith(page) and replies[0].endswith(b"<p>page</p>")):
            failures.append(f"the page request got {replies[0]!r}")
        if replies[1] != b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n":
            failures.append(f"a form from another origin got {replies[1]!r}")
        if not replies[2].startswith(b"HTTP/1.1 303 See Other\r\n"):
            failures.append(f"the form got {replies[2]!r}")
        if not (replies[3].startswith(page) and replies[3].endswith(b"<p>bye</p>")):
            failures.append(f"the last request got {replies[3]!r}")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
