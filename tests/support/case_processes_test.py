#!/usr/bin/env python3
"""The runner of shared case processes (case_processes.py) against a program
whose cases crash, hang, leak, fail and leave a process running on purpose:
each of those is named, the run fails, and the passing cases around them keep
their results; and its plan of which cases share a process.  With the
program of the network game cases, one of them made to hang: the runner
shows what its games said last.

  case_processes_test.py PLANTED_FAULTS_PROGRAM [NETWORK_CASES_PROGRAM]
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
program = sys.argv[1]
cases = ["planted.passes_first", "planted.leaks", "planted.crashes", "planted.fails", "planted.hangs",
         "planted.leaves_a_process_running", "planted.passes_last"]
sys.path.insert(0, here)
import machine_pace  # noqa: E402

# The runner lives with the scripts that run the suite.
runner = os.path.join(here, "..", "..", "scripts", "case_processes.py")

# Only a bound for the planted hang: the other cases end at once.
limit = max(5, int(machine_pace.scaled_seconds(5)))
plan_problems = []

with tempfile.TemporaryDirectory() as work:
    listed = os.path.join(work, "planted.txt")
    with open(listed, "w") as f:
        f.write("".join(c + "\n" for c in cases))
    results = os.path.join(work, "results")
    run = subprocess.run([sys.executable, runner, "run", program, "--cases", listed, "--case-timeout", str(limit),
                          "--left-running-grace", "1", "--results", results], capture_output=True, text=True)
    summary = subprocess.run([sys.executable, runner, "summary", results],
                             capture_output=True, text=True)
    with open(os.path.join(results, "planted.txt")) as f:
        recorded = dict((fields[2], fields[0]) for fields in (line.rstrip("\n").split("\t") for line in f)
                        if fields[0] != "fault")

# The plan: a case listed alone gets an entry of its own; the cases of a
# suite listed "apart" share processes with no other suite's cases; a shard
# costs what its cases are listed to cost (1 s each unlisted), a case whose
# value prints as its bytes by a name without them.
valued = "opaque/planted_value.passes/0"
with tempfile.TemporaryDirectory() as work:
    files = {name: os.path.join(work, name) for name in ("programs", "alone", "long", "plan")}
    for alone_lines, wanted in (([], {"planted_faults.shared_1_of_1.txt": (cases + [valued], 27)}),
                                (["planted.crashes", "apart planted.*"],
                                 {"planted_faults.shared_1_of_1.txt": ([valued], 20),
                                  "planted_faults.planted_1_of_1.txt":
                                      ([c for c in cases if c != "planted.crashes"], 6)})):
        for name, text in (("programs", "planted_faults\t%s\tunit\n" % os.path.abspath(program)),
                           ("long", "20 %s\n" % valued),
                           ("alone", "".join(line + "\n" for line in alone_lines))):
            with open(files[name], "w") as f:
                f.write(text)
        subprocess.run([sys.executable, runner, "plan", "--programs", files["programs"], "--working-directory", work,
                        "--alone", files["alone"], "--long-cases", files["long"], "--out", files["plan"]])
        text = open(files["plan"]).read() if os.path.exists(files["plan"]) else ""
        runs = {os.path.basename(shard): (open(shard).read().split(), int(cost))
                for shard, cost in re.findall(r"--cases \[==\[([^]]*)\]==\].*\n.* COST ([0-9]+)\)", text)}
        alone = re.findall(r"--case \[==\[([^]]*)\]==\]", text)
        # Each shared case's own entry (ctest -R CASE) runs that case.
        filters = re.findall(r" \[==\[--gtest_filter=([^]]*)\]==\]", text)
        if runs != wanted or alone != [c for c in cases if c in alone_lines] or \
                sorted(filters) != sorted(c for c in cases + [valued] if c not in alone_lines):
            plan_problems.append("with %s: shared %s, alone %s, filters %s" % (alone_lines, runs, alone, filters))

# Every entry's limit lies above the runner's limit of a case, and a plan
# that would not have it so is refused.
limits = re.findall(r"--case-timeout ([0-9]+)", text) + re.findall(r" TIMEOUT ([0-9]+)", text)
if not limits or any(int(t) <= 600 for t in re.findall(r" TIMEOUT ([0-9]+)", text)) or \
        any(int(t) != 600 for t in re.findall(r"--case-timeout ([0-9]+)", text)):
    plan_problems.append("the entries' limits do not all lie above the cases' 600 s: %s" % limits)
with tempfile.TemporaryDirectory() as work:
    refused = subprocess.run([sys.executable, runner, "plan", "--programs", files["programs"], "--working-directory",
                              work, "--alone", files["alone"], "--long-cases", files["long"], "--timeout", "600",
                              "--entry-timeout", "600", "--out", os.path.join(work, "plan")],
                             capture_output=True, text=True)
    if refused.returncode == 0 or os.path.exists(os.path.join(work, "plan")):
        plan_problems.append("a plan whose entries end with their cases was made: %s" % refused.stderr)


def stop_once_its_host_is_up(work, runner_process):
    """Stops the process of the case that the runner in `runner_process`
    runs (its processes' roll, in `work`) once its game's host is up, as a
    case stuck waiting on its games would be: the runner's limit then
    passes.  Whether it was stopped so."""
    while runner_process.poll() is None:
        for name in [n for n in os.listdir(work) if n.startswith("vesk_case_roll_")]:
            with open(os.path.join(work, name)) as f:
                hosts = [line.split("\t") for line in f if "--net-host" in line]
            for _, directory, _ in hosts:
                try:
                    with open(os.path.join(directory, "err.txt")) as f:
                        if "hosting on port" not in f.read():
                            continue
                    with open("/proc/%d/task/%d/children" % (runner_process.pid, runner_process.pid)) as f:
                        os.kill(int(f.read().split()[0]), signal.SIGSTOP)
                    return True
                except (OSError, ValueError, IndexError):
                    continue
        time.sleep(0.05)
    return False


# A network case that hangs (its process stopped once its host is up): the
# runner stops it at its limit and shows, in its output and in the summary,
# what each process it started said last, named by process; the processes'
# directories go with it.  (Beside the check below: both mostly wait.)
def check_a_network_case_that_hangs(program, problems):
    case = "net_game_processes.the_hosts_restart_ends_the_game_everywhere_and_the_next_runs_in_step"
    with tempfile.TemporaryDirectory() as work:
        results = os.path.join(work, "results")
        hung = subprocess.Popen([sys.executable, runner, "run", program, "--case", case, "--case-timeout",
                                 str(max(10, int(machine_pace.scaled_seconds(10)))), "--results", results],
                                stdout=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=work))
        said = []
        reader = threading.Thread(target=lambda: said.extend(hung.stdout), daemon=True)
        reader.start()
        stopped = stop_once_its_host_is_up(work, hung)
        hung.wait()
        reader.join()
        words = subprocess.run([sys.executable, runner, "summary", results], capture_output=True, text=True).stdout
        left = [n for n in os.listdir(work) if "vesk_sim_process_" in n or n.startswith("vesk_case_roll_")]
    host = re.search(r"process [0-9] of [0-9]: vesk_sim --net-host .*\n((?:     .*\n)*)", words)
    if not stopped:
        problems.append("the case's host never said it was hosting: %s" % "".join(said)[-5000:])
    elif hung.returncode != 1 or not re.search(r"FAILED .*%s.*hung" % re.escape(case), words):
        problems.append("the stopped case is not named as hung (status %s)" % hung.returncode)
    elif not host or "hosting on port" not in host.group(1) or "its log (vesk_sim_log.txt)" not in host.group(1):
        problems.append("the summary does not show the host's last words, its output and its log")
    elif not any("hosting on port" in line for line in said):
        problems.append("the runner's own output does not show the host's last words")
    if left:
        problems.append("the hung case's processes left %s" % left)
    if problems:
        print(words[-20000:])


network_problems = []
network_check = threading.Thread(target=check_a_network_case_that_hangs, args=(sys.argv[2], network_problems)) \
    if len(sys.argv) > 2 else None
if network_check:
    network_check.start()

# A runner stopped for a while (as a busy machine stops processes) past its
# limit, while its case ended: the end still in its pipe is read, and the
# case is not called hung.
with tempfile.TemporaryDirectory() as work:
    slow = os.path.join(work, "slow_case")
    with open(slow, "w") as f:
        f.write("#!%s\nimport time\nprint('[ RUN      ] slow.ends', flush=True)\ntime.sleep(%.1f)\n"
                "print('[       OK ] slow.ends (1 ms)', flush=True)\n" % (sys.executable, limit + 1))
    os.chmod(slow, 0o755)
    paused = subprocess.Popen([sys.executable, runner, "run", slow, "--case", "slow.ends", "--case-timeout", str(limit)],
                              stdout=subprocess.PIPE, text=True)
    seen = paused.stdout.readline()
    os.kill(paused.pid, signal.SIGSTOP)
    time.sleep(2 * limit + 2)
    os.kill(paused.pid, signal.SIGCONT)
    seen += paused.stdout.read()
    if paused.wait() != 0 or "hung" in seen:
        plan_problems.append("a case that ended while its runner was stopped past the limit: %s" % seen)

if network_check:
    network_check.join()
problems = plan_problems + network_problems
if run.returncode != 1:
    problems.append("the runner's status is %d, not 1" % run.returncode)
if summary.returncode != 1:
    problems.append("the summary's status is %d, not 1" % summary.returncode)
expected = {"planted.passes_first": "ok", "planted.leaks": "crashed", "planted.crashes": "crashed",
            "planted.fails": "failed", "planted.hangs": "crashed", "planted.leaves_a_process_running": "crashed",
            "planted.passes_last": "ok"}
for case, outcome in expected.items():
    if recorded.get(case) != outcome:
        problems.append("%s is recorded as %s, not %s" % (case, recorded.get(case), outcome))
    named = [line for line in run.stdout.splitlines() if line.startswith("case_processes: FAILED") and case in line]
    if (outcome != "ok") != bool(named):
        problems.append("%s is %snamed as failed" % (case, "" if named else "not "))
    if outcome != "ok" and not any(case in line for line in summary.stdout.splitlines() if "FAILED" in line):
        problems.append("the summary does not name %s" % case)
for case, word in (("planted.leaks", "leaked"), ("planted.crashes", "crashed"), ("planted.hangs", "hung"),
                   ("planted.leaves_a_process_running", "left running")):
    if not any(case in line and word in line for line in run.stdout.splitlines() if "FAILED" in line):
        problems.append("%s is not said to have %s" % (case, word))
if problems:
    print(run.stdout[-20000:])
    print(summary.stdout)
    print("\n".join(problems))
    sys.exit(1)
print("every planted fault named; the passing cases kept their results")
