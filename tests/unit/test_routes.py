"""solve/routes against a guide of routes that must fail
(tests/routes-that-fail.md): each one is named as failing, with why, and
the one sound route passes."""
import os
import re
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WHY = {
    "tavrel-debugger-error": 'the debugger said: No symbol "secret"',
    "tavrel-not-running": "the debugger said: The program is not being run.",
    "tavrel-longer-line": "the line stands in the output",
    "tavrel-twice": "the line stands 2 times, not 1",
    "tavrel-shows-nothing": "nothing matches '^never$'",
    "tavrel-unknown": "unknown expectation 'sees everything'",
    "quorrin-only-other-program": "the line stands 0 times, not 1",
    "tavrel-hangs": "timed out",
}


class Routes(unittest.TestCase):
    def test_must_fail(self):
        with tempfile.TemporaryDirectory() as work:
            answers = os.path.join(work, "answers.sh")
            with open(answers, "w", encoding="utf-8") as f:
                f.write("tavrel_text='Plain tavrel line'\nquorrin_text='Plain quorrin line'\n"
                        "quorrin_unlock_code=0x4b1d0c7e\n")
            os.makedirs(os.path.join(work, "handout", "bin"))
            for name in ("tavrel", "quorrin"):
                open(os.path.join(work, "handout", "bin", name), "w").close()
            done = subprocess.run(["bash", os.path.join(ROOT, "solve", "routes"), answers,
                                   os.path.join(ROOT, "tests", "routes-that-fail.md"),
                                   os.path.join(work, "handout")], capture_output=True, text=True,
                                  env=dict(os.environ, ROUTE_TIMEOUT="2"))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        verdicts = dict(re.findall(r"^([a-z-]+): (ok|FAILED.*)$", done.stdout, re.M))
        self.assertEqual(set(verdicts), set(WHY) | {"tavrel-sound"})
        self.assertEqual(verdicts["tavrel-sound"], "ok")
        for route, why in WHY.items():
            with self.subTest(route=route):
                self.assertTrue(verdicts[route].startswith("FAILED: "), verdicts[route])
                self.assertIn(why, verdicts[route])


if __name__ == "__main__":
    unittest.main()
