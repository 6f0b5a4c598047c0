#!/usr/bin/env python3
"""Tolvane's web page as a test's client: logs in with the login address that the
program keeps in $XDG_RUNTIME_DIR/tolvane/web-PORT.url, then sends commands.

As a program: tolvane_web.py LINK_FILE METHOD PATH [BODY] [--kill PID --after MS]
prints the answer's status and its "outputs" (or its "error"); with --kill, sends
SIGKILL to PID that many milliseconds after the answer came, as a power cut would."""
import http.cookiejar
import json
import os
import signal
import sys
import time
import urllib.error
import urllib.request
from urllib.parse import urlsplit


class Page:
    def __init__(self, link_file):
        with open(link_file) as link:
            address = link.read().strip()
        self.base = "{0.scheme}://{0.netloc}".format(urlsplit(address))
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        self.opener.open(address)  # a session cookie, then the page
        self.token = json.load(self.opener.open(self.base + "/api/session"))["csrf"]

    def send(self, method, path, body=None):
        """The status and the answer's JSON."""
        request = urllib.request.Request(self.base + path, method=method,
                                         data=None if body is None else body.encode(),
                                         headers={"Content-Type": "application/json", "X-Tolvane-CSRF": self.token})
        try:
            answer = self.opener.open(request)
        except urllib.error.HTTPError as error:
            answer = error
        return answer.status, json.load(answer)


def main(arguments):
    kill = after = None
    if "--kill" in arguments:
        at = arguments.index("--kill")
        kill, after = int(arguments[at + 1]), float(arguments[at + 3])
        arguments = arguments[:at]
    link_file, method, path, *body = arguments
    status, answer = Page(link_file).send(method, path, body[0] if body else None)
    if kill is not None:
        time.sleep(after / 1000)
        os.kill(kill, signal.SIGKILL)
    print(status, answer.get("outputs", answer.get("error")))


if __name__ == "__main__":
    main(sys.argv[1:])
