"""Routing: the "*" target, authority-form CONNECT and redirects to clean paths."""
from harness import Reader, ServerTest, connect, get


def request(line, headers=b"Host: 127.0.0.1:8080\r\n"):
    return line + b"\r\n" + headers + b"\r\n"


class RoutingTest(ServerTest):
    SITE = {"b": "bee\n", "x": "ex\n", "a/b": "in a\n", "my file.html": "<p>hi</p>\n"}

    def test_redirect_to_clean_path_exact_bytes_and_connection_kept(self):
        s = connect()
        try:
            s.sendall(request(b"GET /a/../b HTTP/1.1"))
            r = Reader(s)
            resp = r.response()
            self.assertEqual(resp.masked_head(),
                             b"HTTP/1.1 301 Moved Permanently\r\n"
                             b"Content-Type: text/html; charset=utf-8\r\n"
                             b"Location: /b\r\n"
                             b"Date: <date>\r\n"
                             b"Content-Length: 37\r\n\r\n")
            self.assertEqual(resp.body, b'<a href="/b">Moved Permanently</a>.\n\n')
            # The connection stays open for the next request.
            s.sendall(request(b"GET /b HTTP/1.1"))
            self.assertEqual(r.response().body, b"bee\n")
        finally:
            s.close()

    def test_head_redirect_has_no_length_and_no_body(self):
        s = connect()
        try:
            s.sendall(request(b"HEAD /a/../b HTTP/1.1"))
            r = Reader(s)
            resp = r.response("HEAD")
            self.assertEqual(resp.masked_head(),
                             b"HTTP/1.1 301 Moved Permanently\r\n"
                             b"Content-Type: text/html; charset=utf-8\r\n"
                             b"Location: /b\r\n"
                             b"Date: <date>\r\n\r\n")
            s.sendall(request(b"GET /b HTTP/1.1"))
            self.assertEqual(r.response().body, b"bee\n")  # nothing stray in between
        finally:
            s.close()

    def test_other_methods_get_no_body(self):
        for line in (b"POST //x HTTP/1.1", b"PUT //x HTTP/1.1", b"DELETE //x HTTP/1.1"):
            s = connect()
            try:
                s.sendall(request(line, b"Host: 127.0.0.1:8080\r\nContent-Length: 0\r\n"))
                resp = Reader(s).response()
                self.assertEqual(resp.masked_head(),
                                 b"HTTP/1.1 301 Moved Permanently\r\n"
                                 b"Location: /x\r\n"
                                 b"Date: <date>\r\n"
                                 b"Content-Length: 0\r\n\r\n", line)
            finally:
                s.close()

    def test_locations(self):
        cases = [
            ("/a/./b?x=1", "/a/b?x=1"),
            ("//my%20file.html", "/my%20file.html"),   # the escape arrives unchanged
            ("/a/b/../../x/", "/x/"),
            ("/..", "/"),
            ("/a/..?q=%2F", "/?q=%2F"),
            ("http://127.0.0.1:8080", "/"),             # absolute form without a path
            ("http://127.0.0.1:8080/a/../b", "/b"),
            ("/a/../b?q=\xc3\xa9\xff", "/b?q=%c3%a9%ff"),  # raw bytes above 0x7F in the query
            ("/a/../caf%C3%A9", "/caf%C3%A9"),
        ]
        for target, location in cases:
            resp = get(target)
            self.assertEqual(resp.status, 301, target)
            self.assertEqual(resp.header("Location"), location, target)

    def test_unchanged_paths_reach_the_site(self):
        self.assertEqual(get("/a/b").body, b"in a\n")
        self.assertEqual(get("/a").header("Location"), "a/")   # the site's own redirect
        self.assertEqual(get("/my%20file.html").body, b"<p>hi</p>\n")
        # Encoded dots are not dots for routing; the site cleans the decoded path.
        resp = get("/%2e%2e/x")
        self.assertEqual((resp.status, resp.body), (200, b"ex\n"))

    def test_star_target_is_bad_request(self):
        s = connect()
        try:
            s.sendall(request(b"GET * HTTP/1.1"))
            r = Reader(s)
            resp = r.response()
            self.assertEqual(resp.masked_head(),
                             b"HTTP/1.1 400 Bad Request\r\n"
                             b"Connection: close\r\n"
                             b"Date: <date>\r\n"
                             b"Content-Length: 0\r\n\r\n")
            self.assertTrue(r.closed())
        finally:
            s.close()
        s = connect()
        try:
            s.sendall(b"GET * HTTP/1.0\r\n\r\n")
            r = Reader(s)
            resp = r.response()
            self.assertEqual(resp.status_line, b"HTTP/1.0 400 Bad Request")
            self.assertIsNone(resp.header("Connection"))
            self.assertTrue(r.closed())
        finally:
            s.close()

    def test_connect(self):
        s = connect()
        try:
            s.sendall(b"CONNECT 127.0.0.1:8080 HTTP/1.1\r\n\r\n")
            resp = Reader(s).response()
            self.assertEqual(resp.masked_head(),
                             b"HTTP/1.1 301 Moved Permanently\r\n"
                             b"Location: /\r\n"
                             b"Date: <date>\r\n"
                             b"Content-Length: 0\r\n\r\n")
        finally:
            s.close()
        # A CONNECT with a path goes to the site uncleaned; the site cleans it
        # for the file system but redirects by the path as it came.
        self.assertEqual(get("/b", method="CONNECT").body, b"bee\n")
        resp = get("/x/../a", method="CONNECT")
        self.assertEqual((resp.status, resp.header("Location")), (301, "a/"))
