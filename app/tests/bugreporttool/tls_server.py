#!/usr/bin/env python3
"""A small HTTPS server for the bug-report tests, on 127.0.0.1 and a port of the system's choice.

Usage: tls_server.py FOLDER [FAILURES]
Makes a self-signed certificate for 127.0.0.1 in FOLDER with openssl, prints "PORT <n>" once it
listens, and answers POSTs: the first FAILURES of them with status 500, the others with 200.
Each request's multipart form body is parsed with Python's email parser and written to
FOLDER/request<k>.json as {"path", "content_type", "parts": [[name, text], ...]}.
"""
import email
import email.policy
import http.server
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import https_server  # noqa: E402

folder = sys.argv[1]
failures = int(sys.argv[2]) if len(sys.argv) > 2 else 0
count = 0
MAX_BODY = 64 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        length = int(self.headers.get("Content-Length", "0"))
        if length < 0 or length > MAX_BODY:
            self.send_error(413)
            return
        body = self.rfile.read(length)
        ctype = self.headers.get("Content-Type", "")
        message = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body,
                                           policy=email.policy.HTTP)
        parts = []
        if message.is_multipart():
            for part in message.iter_parts():
                parts.append([part.get_param("name", header="content-disposition"),
                              part.get_payload(decode=True).decode("utf-8")])
        count += 1
        path = os.path.join(folder, "request%d.json" % count)
        with open(path + ".part", "w") as out:
            json.dump({"path": self.path, "content_type": ctype, "parts": parts}, out)
        os.rename(path + ".part", path)
        status = 500 if count <= failures else 200
        reply = b"failed" if status == 500 else b"thanks"
        self.send_response(status)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


https_server.serve(folder, Handler)
