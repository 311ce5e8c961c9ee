"""Sign-in, sync, game choice and sign-out through the local API against the dev control server."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from velmora_harness import ServiceTestCase  # noqa: E402

EMAIL = "Player@Velmora.test"
PASSWORD = "s3cret pass"


class AccountAndGamesTest(ServiceTestCase):
    def state(self, svc):
        with open(os.path.join(svc.data, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_account_and_game_choice_survive_restart(self):
        ctl = self.devctl(EMAIL, PASSWORD)
        svc = self.service(control=ctl.url, extra=("-sync-every", "1h")).start()
        self.assertEqual(svc.call_json("GET", "/v1/status")[1]["state"], "needs_activation")

        code, body = svc.call("POST", "/v1/login", {"email": EMAIL, "password": "wrong"})
        self.assertEqual(code, 400)
        self.assertEqual(json.loads(body), {"code": "bad_login", "message_fa": "ایمیل یا رمز درست نیست."})
        self.assertNotIn("device_token", self.state(svc))

        code, body = svc.call("POST", "/v1/login", {"email": "  " + EMAIL + " ", "password": PASSWORD})
        self.assertEqual((code, body), (200, '{"ok":true}\n'))
        state = self.state(svc)
        self.assertTrue(state["device_token"])
        self.assertTrue(state["config"]["relays"])
        self.assertNotIn("catalog", state)  # sign-in does not fetch the catalog

        self.assertEqual(svc.call("POST", "/v1/sync")[0], 200)
        state = self.state(svc)
        self.assertGreater(state["catalog_version"], 0)
        self.assertEqual(state["catalog"]["version"], state["catalog_version"])
        status = svc.call_json("GET", "/v1/status")[1]
        self.assertEqual(status["state"], "disconnected")
        self.assertEqual(status["catalog_version"], state["catalog_version"])
        self.assertTrue(status["own_games"])

        games = svc.call_json("GET", "/v1/games")[1]
        ids = [g["id"] for g in games]
        self.assertGreaterEqual(len(ids), 2)
        self.assertFalse(any(g["selected"] for g in games))
        chosen = ids[:2]
        self.assertEqual(svc.call("PUT", "/v1/games", {"games": chosen})[0], 200)
        self.assertEqual(self.state(svc)["games"], chosen)
        code, body = svc.call("PUT", "/v1/games", {"games": ["no-such-game"]})
        self.assertEqual(json.loads(body)["code"], "unknown_game")
        self.assertEqual(self.state(svc)["games"], chosen)

        self.assertEqual(svc.call("POST", "/v1/own-games", {"exe": "MyGame.exe", "add": True})[0], 200)
        self.assertEqual(self.state(svc)["own_games"], ["MyGame.exe"])
        code, body = svc.call("POST", "/v1/own-games", {"exe": "explorer.exe", "add": True})
        self.assertEqual(json.loads(body)["code"], "own_bad_name")
        self.assertTrue(any(g["id"] == "own:mygame.exe" and g["kind"] == "own"
                            for g in svc.call_json("GET", "/v1/games")[1]))
        self.assertEqual(svc.call("POST", "/v1/own-games", {"exe": "MyGame.exe", "add": False})[0], 200)
        self.assertNotIn("own_games", self.state(svc))

        self.assertEqual(svc.call("POST", "/v1/logout")[0], 200)
        state = self.state(svc)
        self.assertNotIn("device_token", state)
        self.assertNotIn("account_email", state)
        self.assertEqual(state["games"], chosen)

        self.assertEqual(svc.stop(), 0)
        with open(os.path.join(svc.data, "svc.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn(PASSWORD, json.dumps(self.state(svc)))

        svc.start()
        status = svc.call_json("GET", "/v1/status")[1]
        self.assertEqual(status["state"], "needs_activation")
        self.assertEqual(status["games"], chosen)
        svc.stop()

    def test_periodic_sync_logs_network_failures(self):
        # Once the control server is gone, the next periodic sync fails for lack of network.
        ctl = self.devctl(EMAIL, PASSWORD)
        svc = self.service(control=ctl.url, extra=("-sync-every", "200ms")).start()
        self.assertEqual(svc.call("POST", "/v1/login", {"email": EMAIL, "password": PASSWORD})[0], 200)
        ctl.stop()
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and "sync failed: network" not in svc.log_messages():
            time.sleep(0.1)
        self.assertIn("sync failed: network", svc.log_messages())
        self.assertEqual(svc.call_json("GET", "/v1/status")[1]["error_code"], "network")
        svc.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
