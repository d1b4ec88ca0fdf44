"""A small HTTP forward proxy on loopback, standing in for a site's proxy in
the tests. It takes requests in absolute form (GET http://host:port/path),
forwards each to one upstream server whatever host it names, so that test
names need no DNS, and records every request it forwarded."""
import http.client
import http.server
import threading
import urllib.parse

# Headers that belong to one connection, not to the request or answer.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization",
              "te", "trailer", "transfer-encoding", "upgrade"}


class ForwardProxy:
    def __init__(self, upstream_port, upstream_host="127.0.0.1"):
        self.requests = []            # (method, absolute URL) as the client asked
        self.refused = []             # requests not in absolute form
        lock = threading.Lock()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def forward(self):
                url = urllib.parse.urlsplit(self.path)
                if url.scheme != "http" or not url.netloc:
                    with lock:
                        proxy.refused.append((self.command, self.path))
                    self.send_error(400, "not a proxy request")
                    return
                with lock:
                    proxy.requests.append((self.command, self.path))
                target = url.path or "/"
                if url.query:
                    target += "?" + url.query
                headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
                upstream = http.client.HTTPConnection(upstream_host, upstream_port, timeout=30)
                try:
                    upstream.request(self.command, target, headers=headers)
                    answer = upstream.getresponse()
                    self.send_response_only(answer.status, answer.reason)
                    length = None
                    for name, value in answer.getheaders():
                        if name.lower() in HOP_BY_HOP:
                            continue
                        if name.lower() == "content-length":
                            length = value
                        self.send_header(name, value)
                    if length is None and self.command != "HEAD":
                        # The end of the body is the end of the connection.
                        self.send_header("Connection", "close")
                        self.close_connection = True
                    self.end_headers()
                    if self.command != "HEAD":
                        while True:
                            block = answer.read(65536)
                            if not block:
                                break
                            self.wfile.write(block)
                except OSError:
                    self.close_connection = True
                finally:
                    upstream.close()

            do_GET = forward
            do_HEAD = forward

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
