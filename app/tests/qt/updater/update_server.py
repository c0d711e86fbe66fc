#!/usr/bin/env python3
"""The update tests' server and signer, on 127.0.0.1 only.

update_server.py serve FOLDER
    Makes a self-signed certificate for 127.0.0.1 (FOLDER/cert.pem) with openssl, prints
    "PORT <n>" once it listens on a port of the system's choice and answers GETs over HTTPS:
      /stall/...       reads the request, writes FOLDER/stalled<k> (k counting from 1) and
                       never answers;
      /truncated/NAME  announces the full length of FOLDER/www/NAME, sends half, and closes;
      /NAME            the file FOLDER/www/NAME, or 404.
update_server.py sign SEED_HEX FILE SIGNATURE
    Writes the detached Ed25519 signature (64 raw bytes) of FILE by the key of the seed.
update_server.py pubkey SEED_HEX
    Prints the key's public half, 32 raw bytes in base64.
"""
import base64
import http.server
import os
import sys
import threading

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import https_server  # noqa: E402


def key_of(seed_hex):
    return Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed_hex))


def serve(folder):
    www = os.path.join(folder, "www")
    never = threading.Event()
    lock = threading.Lock()
    stalled = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path.startswith("/stall/"):
                with lock:
                    stalled[0] += 1
                    name = os.path.join(folder, "stalled%d" % stalled[0])
                with open(name + ".part", "w") as out:
                    out.write(path)
                os.rename(name + ".part", name)
                never.wait()
                return
            truncated = path.startswith("/truncated/")
            name = os.path.basename(path[len("/truncated/"):] if truncated else path[1:])
            file = os.path.join(www, name)
            if not name or not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as source:
                body = source.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            if truncated:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[: len(body) // 2] if truncated else body)
            if truncated:
                self.wfile.flush()
                self.close_connection = True

        def log_message(self, *args):
            pass

    https_server.serve(folder, Handler, threaded=True)


def main():
    command = sys.argv[1]
    if command == "serve":
        serve(sys.argv[2])
    elif command == "sign":
        with open(sys.argv[3], "rb") as source:
            signature = key_of(sys.argv[2]).sign(source.read())
        with open(sys.argv[4], "wb") as out:
            out.write(signature)
    elif command == "pubkey":
        public = key_of(sys.argv[2]).public_key().public_bytes(serialization.Encoding.Raw,
                                                                serialization.PublicFormat.Raw)
        print(base64.b64encode(public).decode())
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
