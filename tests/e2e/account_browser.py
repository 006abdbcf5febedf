#!/usr/bin/python3
"""The session's "system browser" in the account suite: fetches the address it is
given and follows the redirect to the program's loopback receiver, as a browser
would after the user signed in. Logs each address it was given.

usage: account_browser.py LOG URL"""
import sys
import urllib.request

log, url = sys.argv[1], sys.argv[2]
with open(log, "a") as f:
    f.write(url + "\n")
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
with opener.open(url, timeout=60) as r:
    body = r.read()
with open(log, "a") as f:
    f.write("landed %s %d %d\n" % (r.geturl(), r.status, len(body)))
