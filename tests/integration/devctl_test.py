"""The dev control server as a client sees it: sign-in, lock-out, documents, faults, HTTPS."""

import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from velmora_harness import DevCtl  # noqa: E402

PASSWORD = "correct horse 7"
EMAIL = "player@velmora.test"


class DevCtlTest(unittest.TestCase):
    def start(self, *flags):
        server = DevCtl(EMAIL, PASSWORD, *flags)

        def kill():
            if server.proc.poll() is None:
                server.proc.kill()
                server.proc.wait()
            server.proc.stdout.close()
            server.proc.stderr.close()
        self.addCleanup(kill)
        return server

    def test_login_and_documents(self):
        dc = self.start("-relay-echo-ports", "4101,0,4103", "-entry-echo-port", "4200")
        self.assertRegex(dc.addr, r"^127\.0\.0\.1:[1-9][0-9]*$")

        status, doc = dc.login(email="  Player@Velmora.TEST ")
        self.assertEqual(status, 200, doc)
        token = doc["device_token"]
        self.assertRegex(token, r"^[0-9a-f]{64}$")
        self.assertEqual(doc["account_email"], EMAIL)
        relays = doc["config"]["relays"]
        self.assertEqual([r["echo_port"] if "echo_port" in r else 0 for r in relays], [4101, 0, 4103])
        self.assertEqual(doc["config"]["entries"][0]["echo_port"], 4200)
        self.assertGreater(len(doc["config"]["tunnel_secret"]), 0)

        status, config = dc.call_json("GET", "/v1/config", token=token)
        self.assertEqual((status, config), (200, doc["config"]))

        status, catalog = dc.call_json("GET", "/v1/catalog", token=token)
        self.assertEqual(status, 200)
        self.assertEqual(catalog["version"], config["catalog_version"])
        games = catalog["games"]
        self.assertGreaterEqual(len(games), 3)
        self.assertEqual([g["id"] for g in games if g.get("kind") == "launcher"], ["steam"])
        # The demo shows the window's own artwork: every cover is a file the
        # window carries under the game's id, and one game has none, so that
        # its tile shows initials.
        ui_covers = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "covers")
        builtin = set(os.listdir(ui_covers))
        for game in games:
            if game.get("cover"):
                self.assertEqual(game["cover"], game["id"] + ".webp")
                self.assertIn(game["cover"], builtin)
        self.assertEqual([g["id"] for g in games if not g.get("cover")], ["valorant"])
        for game in games:
            self.assertTrue(game["regions"], game["id"])
            self.assertTrue(game["sanction_domains"], game["id"])
            for region in game["regions"]:
                self.assertTrue(region["ranges"] and region["ports"])
                self.assertEqual(region["ref_points"], [dc.addr])

        status, probes = dc.call_json("GET", "/v1/probes", token=token)
        self.assertEqual(status, 200)
        region_ids = {r["id"] for g in games for r in g["regions"]}
        legs = probes["legs"]
        self.assertTrue(all(leg["updated_at"] != "0001-01-01T00:00:00Z" for leg in legs))
        self.assertTrue({leg["region_id"] for leg in legs if leg["relay_id"] == "relay-1"} >= region_ids)
        self.assertIn({"relay_id": "entry-1", "region_id": "relay:relay-2"},
                      [{"relay_id": leg["relay_id"], "region_id": leg["region_id"]} for leg in legs])

        status, version = dc.call_json("GET", "/v1/version?platform=windows")
        self.assertEqual((status, version["version"]), (200, "0.4.0"))
        before = int(time.time() * 1000)
        status, now = dc.call_json("GET", "/v1/time")
        self.assertEqual(status, 200)
        self.assertLess(abs(now["unix_ms"] - before), 5000)

        log = dc.stop()
        self.assertIn("devctl: POST /v1/login 200", log)
        self.assertNotIn(PASSWORD, log)

    def test_refusals_use_error_documents(self):
        dc = self.start()
        good = dc.login()[1]["device_token"]
        cases = [
            ("wrong password", "POST", "/v1/login", {"email": EMAIL, "password": "nope"}, None, 401, "bad_login"),
            ("unknown account", "POST", "/v1/login", {"email": "x@y.test", "password": PASSWORD}, None, 401,
             "bad_login"),
            ("not JSON", "POST", "/v1/login", b"{email", None, 400, "bad_request"),
            ("not an object", "POST", "/v1/login", [EMAIL, PASSWORD], None, 400, "bad_request"),
            ("no token", "GET", "/v1/config", None, None, 401, "bad_token"),
            ("wrong token", "GET", "/v1/catalog", None, "0" * 64, 401, "bad_token"),
            ("token with a tail", "GET", "/v1/probes", None, good + "x", 401, "bad_token"),
        ]
        for name, method, path, body, token, status, code in cases:
            with self.subTest(name):
                raw = body if isinstance(body, bytes) else None
                got, doc = dc.call_json(method, path, None if raw else body, token=token, raw=raw)
                self.assertEqual((got, doc), (status, {"error": code, "message_fa": ""}))

    def test_repeated_bad_passwords_lock_the_account(self):
        dc = self.start("-lock-after", "3", "-lock-for", "2s")
        self.assertEqual(dc.login(password="a")[1]["error"], "bad_login")
        # A good sign-in in between starts the count again.
        self.assertEqual(dc.login()[0], 200)
        self.assertEqual(dc.login(password="b")[1]["error"], "bad_login")
        self.assertEqual(dc.login(password="c")[1]["error"], "bad_login")
        status, doc = dc.login(password="d")
        self.assertEqual((status, doc["error"]), (403, "locked"))
        status, doc = dc.login()
        self.assertEqual((status, doc["error"]), (403, "locked"), "the right password while locked")
        time.sleep(2.5)
        self.assertEqual(dc.login()[0], 200)

    def test_fault_switches(self):
        dc = self.start("-skew", "-90s")
        status, now = dc.call_json("GET", "/v1/time")
        self.assertAlmostEqual(now["unix_ms"], time.time() * 1000 - 90000, delta=5000)

        def faults(**values):
            status, doc = dc.call_json("POST", "/dev/faults", values)
            self.assertEqual(status, 200, doc)
            return doc

        faults(fail_status=503, fail_doc=True)
        self.assertEqual(dc.call_json("GET", "/v1/version"), (503, {"error": "server_error", "message_fa": ""}))
        faults(fail_doc=False, paths=["/v1/config"])
        status, text = dc.call("GET", "/v1/config")
        self.assertEqual(status, 503)
        self.assertIn("<html>", text)
        self.assertEqual(dc.call("GET", "/v1/version")[0], 200, "a path the faults leave alone")

        faults(reset=True, malformed=True)
        status, text = dc.call("POST", "/v1/login", {"email": EMAIL, "password": PASSWORD})
        self.assertEqual(status, 200)
        with self.assertRaises(ValueError):
            json.loads(text)

        faults(reset=True, hang=True)
        started = time.monotonic()
        with self.assertRaises(Exception):
            dc.call("GET", "/v1/time", timeout=1)
        self.assertLess(time.monotonic() - started, 8)
        status, doc = dc.call_json("POST", "/dev/faults", {"skew": "soon"})
        self.assertEqual((status, doc["error"]), (400, "bad_request"))
        faults(reset=True)
        self.assertEqual(dc.call("GET", "/v1/time")[0], 200)

    def test_https_with_given_certificate(self):
        if shutil.which("openssl") is None:
            self.skipTest("no openssl command to make a certificate")
        tmp = tempfile.mkdtemp(prefix="velmora-devctl-")
        self.addCleanup(shutil.rmtree, tmp, True)
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        dc = self.start("-tls-cert", cert, "-tls-key", key)
        self.assertTrue(dc.url.startswith("https://127.0.0.1:"))
        dc.context = ssl.create_default_context(cafile=cert)
        status, doc = dc.login()
        self.assertEqual(status, 200)
        self.assertEqual(dc.call("GET", "/v1/config", token=doc["device_token"])[0], 200)
        dc.context = ssl.create_default_context()
        with self.assertRaises(urllib.error.URLError):
            dc.call("GET", "/v1/time")

    def test_regions_with_their_own_reference_points(self):
        dc = self.start("-region-ref-points", "me=127.0.0.1:7001,tr=127.0.0.1:7002,me=[::1]:7003")
        status, doc = dc.login()
        self.assertEqual(status, 200, doc)
        status, catalog = dc.call_json("GET", "/v1/catalog", token=doc["device_token"])
        self.assertEqual(status, 200)
        points = {r["id"]: r["ref_points"] for g in catalog["games"] for r in g["regions"]}
        self.assertEqual(points["me"], ["127.0.0.1:7001", "[::1]:7003"])
        self.assertEqual(points["tr"], ["127.0.0.1:7002"])
        self.assertEqual(points["eu"], [dc.addr])

        exe = os.environ["VELMORA_DEVCTL"]
        for bad in ["me", "=127.0.0.1:1", "me="]:
            out = subprocess.run([exe, "-password", "x", "-region-ref-points", bad], capture_output=True,
                                 text=True, timeout=30)
            self.assertNotEqual(out.returncode, 0, bad)
            self.assertIn("in -region-ref-points (want REGION=HOST:PORT)", out.stderr, bad)

    def test_command_line(self):
        exe = os.environ["VELMORA_DEVCTL"]
        out = subprocess.run([exe, "-help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertIn("Usage of velmora-devctl:", out.stderr)
        self.assertIn("-password-file", out.stderr)
        out = subprocess.run([exe], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 2)
        self.assertIn("an account password is required", out.stderr)
        out = subprocess.run([exe, "-password", "x", "-addr", "localhost:0"], capture_output=True, text=True,
                             timeout=30)
        self.assertNotEqual(out.returncode, 0)
        self.assertRegex(out.stderr, re.compile("not an IP address"))


if __name__ == "__main__":
    unittest.main()
