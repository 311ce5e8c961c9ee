"""The service program's other commands on Linux: the service manager commands
are refused, purge-data deletes only a folder that is safely the service's own."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from velmora_harness import ServiceTestCase  # noqa: E402

STRANGER = 12345


def run(*args):
    return subprocess.run([os.environ["VELMORA_SVC"], *args], capture_output=True, text=True, timeout=60)


class ServiceCommandsTest(ServiceTestCase):
    def test_service_manager_commands_are_not_supported_here(self):
        for command in ("install", "uninstall", "start", "stop"):
            proc = run(command, "-control", "http://127.0.0.1:9")
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                             (1, "", "velmora-svc: %s: not supported on this system\n" % command))

    def test_purge_data_flags(self):
        cases = [
            ([], "velmora-svc: -data is required\n"),
            (["-data", "Velmora"], 'velmora-svc: unexpected data folder "Velmora"\n'),
            (["-data", "/var/lib/Other"], 'velmora-svc: unexpected data folder "/var/lib/Other"\n'),
            (["-data", os.path.join(self.tmp, "Velmora"), "now"], 'velmora-svc: unexpected argument "now"\n'),
        ]
        for args, err in cases:
            proc = run("purge-data", *args)
            self.assertEqual((proc.returncode, proc.stderr), (1, err), args)

    @unittest.skipUnless(os.geteuid() == 0, "the service's folders belong to root")
    def test_purge_deletes_the_folder_the_service_made(self):
        data = os.path.join(self.tmp, "Velmora")
        svc = self.service(data=data).start()
        self.assertEqual(svc.stop(), 0)
        self.assertTrue(os.path.exists(os.path.join(data, "state.json")))
        proc = run("purge-data", "-data", data + "/")
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, "", ""))
        self.assertFalse(os.path.lexists(data))
        self.assertEqual(os.listdir(self.tmp), [])
        # Nothing there: nothing to do.
        self.assertEqual(run("purge-data", "-data", data).returncode, 0)

    @unittest.skipUnless(os.geteuid() == 0, "making a folder another user's needs root")
    def test_purge_moves_an_unsafe_folder_aside_and_deletes_nothing(self):
        data = os.path.join(self.tmp, "Velmora")
        elsewhere = os.path.join(self.tmp, "elsewhere")

        def link():
            os.makedirs(elsewhere, exist_ok=True)
            os.symlink(elsewhere, data)
            return elsewhere

        def foreign():
            os.mkdir(data, 0o700)
            os.chown(data, STRANGER, STRANGER)
            return data

        def writable():
            os.mkdir(data)
            os.chmod(data, 0o777)
            return data

        for name, make in (("symbolic link", link), ("another user's", foreign), ("writable by others", writable)):
            with self.subTest(name):
                holder = make()
                with open(os.path.join(holder, "state.json"), "w") as f:
                    f.write('{"device_id":"kept"}')
                proc = run("purge-data", "-data", data)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                self.assertFalse(os.path.lexists(data))
                aside = [n for n in os.listdir(self.tmp) if n.startswith("Velmora.")]
                self.assertEqual(len(aside), 1)
                self.assertRegex(aside[0], r"^Velmora\.untrusted-[0-9a-f]{16}$")
                moved = os.path.join(self.tmp, aside[0])
                self.assertEqual(os.path.islink(moved), name == "symbolic link")
                with open(os.path.join(moved, "state.json")) as f:
                    self.assertEqual(f.read(), '{"device_id":"kept"}')
                subprocess.run(["rm", "-rf", moved, elsewhere], check=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
