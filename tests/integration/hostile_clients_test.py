"""Local programs without the token against the real service: descriptors run
out, and the app still gets in while the service neither dies nor floods its log."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from velmora_harness import ServiceTestCase  # noqa: E402

# Few enough that silent connections exhaust them before the connection cap.
DESCRIPTOR_LIMIT = 40


class HostileClientsTest(ServiceTestCase):
    def test_exhausted_descriptors_keep_the_service_up_and_the_app_in(self):
        svc = self.service(extra=("-sync-every", "1h"))
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "no_descriptors_ubsan.supp")
        ubsan = ":".join(filter(None, [os.environ.get("UBSAN_OPTIONS"), "suppressions=" + supp]))
        svc.args = ["env", "UBSAN_OPTIONS=" + ubsan,
                    "prlimit", "--nofile=%d:%d" % (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT), *svc.args]
        svc.start()
        host, port = svc.addr.rsplit(":", 1)
        flood = []
        try:
            for _ in range(4 * DESCRIPTOR_LIMIT):
                flood.append(socket.create_connection((host, int(port)), timeout=5))
            for attempt in range(5):
                status, _ = svc.call("GET", "/v1/status", timeout=10)
                self.assertEqual(status, 200, "attempt %d" % attempt)
            # Work that needs descriptors of its own fails as an answer, not as a crash.
            status, _ = svc.call("POST", "/v1/routes/test", {"full": False}, timeout=30)
            self.assertIn(status, (200, 400))
            self.assertIsNone(svc.proc.poll(), "the service ended")
        finally:
            for conn in flood:
                conn.close()
        self.assertEqual(svc.call("GET", "/v1/status")[0], 200)
        self.assertEqual(svc.stop(), 0)
        accept_lines = [m for m in svc.log_messages() if m.startswith("httpserver: accept")]
        self.assertLessEqual(len(accept_lines), 3, accept_lines)
        self.assertIn("ready: local API on " + svc.addr, svc.log_messages())


if __name__ == "__main__":
    unittest.main()
