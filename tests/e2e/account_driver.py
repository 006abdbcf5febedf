#!/usr/bin/python3
"""Drives the account panel of the real program: sign-in through the test browser and
the loopback receiver, the secret in gnome-keyring, a sync passphrase, "Sync now",
a restart, and sign-out. Prints "N passed, M failed"; exits non-zero on any failure.

usage: account_driver.py BINARY WORK ORIGIN SERVICE_SCRIPT"""
import json
import os
import subprocess
import sys
import urllib.request

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_driver import (WAIT, Checks, X11, expect_exit_0, start_program, start_webdriver,  # noqa: E402
                          stop_all, wait_for)

PASSPHRASE = "quiet harbour lantern 42"
NAME = "Ada Lovelace"
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def service_get(origin, path):
    with DIRECT.open(origin + path, timeout=WAIT) as r:
        return json.loads(r.read())


def keyring_secret():
    """The account item's text from the Secret Service, or None when there is none."""
    bus = dbus.SessionBus()
    svc = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                         "org.freedesktop.Secret.Service")
    _, session = svc.OpenSession("plain", dbus.String("", variant_level=1))
    unlocked, locked = svc.SearchItems({"service": "com.maplewick.account", "account": "orvella"})
    assert not locked, "a locked item"
    if not unlocked:
        return None
    assert len(unlocked) == 1, unlocked
    secrets = svc.GetSecrets(unlocked, session)
    return bytes(secrets[unlocked[0]][2]).decode()


def files_containing(root, needle, skip):
    """Files below root whose bytes contain needle (skip: directories left out)."""
    hits = []
    data = needle.encode()
    for d, dirs, files in os.walk(root):
        dirs[:] = [x for x in dirs if os.path.join(d, x) not in skip]
        for f in files:
            p = os.path.join(d, f)
            try:
                if os.path.isfile(p) and not os.path.islink(p) and data in open(p, "rb").read():
                    hits.append(p)
            except OSError:
                pass
    return hits


def main():
    binary, work, origin, service_script = sys.argv[1:5]
    port = int(origin.rsplit(":", 1)[1])
    check = Checks(stop_on_failure=True)
    procs = []
    service = subprocess.Popen(["node", service_script, "--port", str(port), "--user", NAME],
                               stdout=subprocess.PIPE, text=True)
    procs.append(service)
    line = service.stdout.readline().strip()
    if line != "listening " + origin:
        print("the test account service did not start: %r" % line)
        print("0 passed, 1 failed")
        return 1

    exit_file = os.path.join(work, "exit")
    wd = None
    x11 = X11()
    browser_log = os.path.join(work, "browser.log")
    secret = {}

    def start_fresh():
        # No exit status left from an earlier run.
        if os.path.exists(exit_file):
            os.unlink(exit_file)
        start_program(wd)

    def quit_program():
        # No tray host in this session: main is shown, and closing it quits.
        wait_for("main shown", lambda: x11.viewable("main"))
        x11.request_close("main")
        expect_exit_0(exit_file)
        try:
            wd.req("DELETE", "/session/" + wd.sid)
        except AssertionError:
            pass
        wd.sid = None

    def heading():
        return wd.js("const h = document.querySelector('.ov-account-heading'); return h && h.textContent;")

    def status_line():
        return wd.js("const s = document.querySelector('.ov-account-status'); return s && s.textContent;")

    def small_note():
        return wd.js("const n = document.querySelector('.ov-account-note'); return n && n.textContent;")

    def button(text):
        return "//button[normalize-space()=%s]" % json.dumps(text, ensure_ascii=False)

    def open_panel():
        wd.click(button("Account"))
        wait_for("the account panel", heading)

    def type_into(label, text):
        el = wd.find("//input[@aria-label=%s]" % json.dumps(label, ensure_ascii=False))
        wd.s("POST", "/element/%s/value" % el, {"text": text})

    try:
        wd = start_webdriver(procs, binary, exit_file)
        start_fresh()

        def sign_in():
            open_panel()
            assert heading() == "Sign in to Maplewick", heading()
            wd.click(button("Sign in with a passkey…"))
            wait_for("signed in", lambda: heading() == "Signed in as " + NAME)
            given = open(browser_log).read().splitlines()
            assert given[0].startswith(origin + "/app/authorize?app=orvella&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), given
            assert given[1].startswith("landed http://127.0.0.1:") and " 200 " in given[1], given
            # The vault is not set up yet: the panel asks for a new passphrase.
            wait_for("the passphrase form", lambda: wd.js(
                "return !!document.querySelector('input[aria-label=\"Type the sync passphrase again\"]')"))
        check("sign in from the panel through the system browser", sign_in)

        def secret_only_in_keyring():
            text = wait_for("the keyring item", keyring_secret)
            value = json.loads(text)
            assert list(value) == ["refreshToken", "displayName", "userId"], list(value)
            assert value["displayName"] == NAME, value
            secret.update(value)
            keyring_dir = os.path.join(os.environ["XDG_DATA_HOME"], "keyrings")
            hits = files_containing(work, value["refreshToken"], {keyring_dir})
            assert hits == [], hits
        check("the refresh token is in the keyring and nowhere else on disk", secret_only_in_keyring)

        def passphrase():
            type_into("Sync passphrase", PASSPHRASE)
            type_into("Type the sync passphrase again", PASSPHRASE)
            wd.click(button("Turn on encrypted sync"))
            wait_for("sync on", lambda: status_line() == "Encrypted sync is on.")
            value = json.loads(keyring_secret())
            assert list(value) == ["refreshToken", "displayName", "userId", "vaultKey", "vaultId"], list(value)
            secret.update(value)
        check("set up a sync passphrase", passphrase)

        def sync_now():
            wd.click(button("Sync now"))
            wait_for("synced", lambda: status_line() == "Settings are up to date.")
            assert small_note().startswith("Last synced "), small_note()
            store = service_get(origin, "/_test/store")
            vault = store["vaults"]["user-1"]
            assert sorted(vault) == ["check", "id", "kdf", "salt"], vault
            assert vault["kdf"] == {"name": "PBKDF2-SHA256", "iterations": 600000}, vault
            data = store["settings"]["user-1|orvella"]
            assert list(data) == ["v", "vid", "iv", "ct"], data
            assert data["v"] == 1 and data["vid"] == vault["id"], data
            # Neither the passphrase nor the key ever reached the service.
            seen = json.dumps(service_get(origin, "/_test/requests")) + json.dumps(store)
            for s in (PASSPHRASE, secret["vaultKey"]):
                assert s not in seen, "the service saw %r" % s
        check('"Sync now" says the settings are up to date; the service holds sealed data only', sync_now)

        def restart():
            quit_program()
            start_fresh()
            open_panel()
            assert heading() == "Signed in as " + NAME, heading()
            wait_for("the start-up sync", lambda: (small_note() or "").startswith("Last synced "))
            assert not wd.js("return !!document.querySelector('.ov-account-input')"), "asked for the passphrase again"
            def after_refresh():
                reqs = service_get(origin, "/_test/requests")
                marks = [i for i, r in enumerate(reqs) if r["path"] == "/api/token"
                         and json.loads(r["body"])["grant_type"] == "refresh_token"]
                # A request made with the new access token: the client holds it now.
                return marks and any(r["path"].startswith(("/api/vault", "/api/settings/"))
                                     for r in reqs[marks[-1] + 1:])
            wait_for("a refresh and the start-up sync's requests after the restart", after_refresh)
        check("after a restart still signed in and synced", restart)

        def sign_out():
            wd.click(button("Sign out"))
            wait_for("signed out", lambda: heading() == "Sign in to Maplewick")
            wait_for("the keyring item gone", lambda: keyring_secret() is None)
            wait_for("the logout", lambda: service_get(origin, "/_test/store")["logouts"] == ["user-1"])
        check("sign out removes the keyring item and logs out", sign_out)

        quit_program()
    except Exception as e:
        check.setup_failed(e)
    finally:
        stop_all(wd, procs)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
