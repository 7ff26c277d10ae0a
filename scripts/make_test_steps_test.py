#!/usr/bin/env python3
"""The steps of `make test` around the suite: a build beside the suite yields
to it and gets its priority back when the suite ends, and the summary at the
end names every part of the run."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from machine_pace import scaled_seconds  # noqa: E402

# A net against a hang only: the one wait here on a process at the lowest
# level is a start of bash and a fork, a second or two beside eight busy
# loops on one core.
NET_SECONDS = scaled_seconds(120)


def wait_for(condition, seconds=NET_SECONDS):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return condition()  # (a test stopped past its net still sees what came meanwhile)
        time.sleep(0.05)
    return True


def group_leaders_under(pid):
    """(pid, session, nice level) of each process under `pid` that leads a
    process group, the nearer first."""
    found, processes = [], [pid]
    for process in processes:
        try:
            for task in os.listdir("/proc/%d/task" % process):
                with open("/proc/%d/task/%s/children" % (process, task)) as f:
                    processes += [int(child) for child in f.read().split()]
            with open("/proc/%d/stat" % process) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:  # (gone meanwhile)
            continue
        if process != pid and int(fields[2]) == process:
            found.append((process, int(fields[3]), int(fields[16])))
    return found


class BesideTheSuite(unittest.TestCase):
    def test_a_build_beside_the_suite_yields_in_the_callers_session_then_runs_at_the_normal_level(self):
        with tempfile.TemporaryDirectory() as directory:
            ended = os.path.join(directory, "ended")
            # The command (a process group of its own) starts, in a group of
            # its own as a build tool starts each compiler, a process that
            # waits until the test ends it or the directory is gone.  Their
            # levels are read from /proc: at the lowest level beside a busy
            # machine they would take minutes to write them.
            waiter = "while [ -d %s ]; do sleep 1; done" % directory
            runner = subprocess.Popen([os.path.join(HERE, "beside_the_suite.sh"), ended, "bash", "-c",
                                       'set -m; sh -c "$0" & wait', waiter], stderr=subprocess.DEVNULL)

            def levels():
                return [nice for _, _, nice in group_leaders_under(runner.pid)]

            passed = False
            try:
                # (The command's level is given by nice before it runs.)
                self.assertTrue(wait_for(lambda: levels()[:1] == [19]))
                self.assertTrue(wait_for(lambda: len(levels()) == 2))
                # Not a session of their own: where the system shares the
                # processor evenly between sessions, a nice level counts
                # only inside its session.
                self.assertEqual([(sid, nice) for _, sid, nice in group_leaders_under(runner.pid)],
                                 [(os.getsid(0), 19)] * 2)
                open(ended, "w").close()
                self.assertTrue(wait_for(lambda: levels() == [os.nice(0)] * 2))
                passed = True
            finally:
                # The waiting process, and the command too where the test
                # failed before it was given its level back.
                for group, _, _ in group_leaders_under(runner.pid)[0 if not passed else 1:]:
                    try:
                        os.killpg(group, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                try:
                    status = runner.wait(NET_SECONDS)
                except subprocess.TimeoutExpired:
                    runner.kill()
                    raise
            self.assertEqual(status, 0)


class WhereTheTimeWent(unittest.TestCase):
    def test_each_part_is_named_with_its_time_and_a_step_that_only_runs_others_is_left_out(self):
        steps = [
            (0, 10, 9, "cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug"),
            (10, 250, 1276, "cmake --build build/asan -j 8"),
            (2, 113, 465, "cmake --build build/release -j 8"),
            (113, 171, 58, "./scripts/build_demo_data.sh build/release/bin"),
            (171, 268, 548, "cmake --build build/fuzz -j 8 --target fuzz_targets"),
            (268, 450, 197, "cmake --build build/tsan -j 8 --target thread_tests"),
            (251, 925, 4100, "cd build/asan && ctest --output-on-failure -j 13 -L unit; status=$?"),
            (925, 975, 28, "./scripts/check_release.sh build/release/bin"),
            (925, 951, 200, "FUZZ_JOBS=8 ./scripts/run_fuzzers.sh build/fuzz/fuzz 45"),
            (925, 938, 30, "cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j 8 -L thread"),
            (0, 975, 7000, "make --no-print-directory release-checks"),
        ]
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as times:
            for begun, ended, processor, step in steps:
                times.write("%d\t%d\t%d\t0\t%s\n" % (1000 + begun, 1000 + ended, processor, step))
            times.flush()
            out = subprocess.run([sys.executable, os.path.join(HERE, "where_the_time_went.py"), times.name, "1000"],
                                 capture_output=True, text=True, check=True).stdout
        rows = {line[2:19].strip(): line.split() for line in out.splitlines()[1:]}
        for part, processor in [("sanitized build", "1285"), ("release build", "465"), ("demo data", "58"),
                                ("fuzz build", "548"), ("threaded build", "197"), ("sanitized suite", "4100"),
                                ("release checks", "28"), ("fuzz runs", "200"), ("threaded tests", "30")]:
            self.assertIn(part, rows, out)
            self.assertIn(processor, rows[part], out)
        self.assertNotIn("other", rows, out)


if __name__ == "__main__":
    unittest.main()
