#!/usr/bin/env python3
"""CPU that the idle program uses: torvane started hidden in the tray (under Xvfb and
a session bus of its own, with HOME and the XDG folders in a temporary folder), left
to settle, then measured over a window (60 s by default). Counts the program's own
threads, every program it started and waited for (the watcher's netsh every 5 s),
and its live descendants (the web view's processes).

  bench/idle_cpu.py [--bin build/release/bin] [--seconds 60] [--settle 15]

Prints the share of one core, in total and by part, and the busiest threads.

Measured here (release build, 8 shared cores under a load of 6 to 10, 2026-12-12),
60 s after 15 s of settling:
  netsh linked dynamically: total 0.98 %: torvane 0.32 % (WebKit's PressureMonitor
    thread 0.22 %, ssid-watcher 0.05 %), netsh runs 0.38 %, web process 0.28 %
  netsh linked statically:  total 0.67 %: torvane 0.22 % (PressureMonitor 0.15 %,
    ssid-watcher under one tick), netsh runs 0.08 %, web process 0.35 %
Goal 0.1 %: the watcher and its netsh now take about 0.09 %; the rest is WebKit's.
With the web view made only on first show, on the machine at rest (load 0.2,
2026-12-12): 0.050 % over 60 s and 0.058 % over 120 s: torvane 0.017 % (all of it
the ssid-watcher thread), netsh runs 0.033-0.042 %, no WebKit process. A netsh run
costs about as much CPU as starting /bin/true here (2.5 ms).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def stat_fields(path):
    with open(path) as f:
        text = f.read()
    # The name may hold blanks and parentheses: the fields follow the last ")".
    name = text[text.index("(") + 1 : text.rindex(")")]
    return name, text[text.rindex(")") + 2 :].split()


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            _, fields = stat_fields(f"/proc/{entry}/stat")
        except (OSError, ValueError):
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for child in children(todo.pop()):
            out.append(child)
            todo.append(child)
    return out


def cpu(pid, with_reaped=True):
    """utime+stime (and cutime+cstime) of one process, in ticks."""
    _, f = stat_fields(f"/proc/{pid}/stat")
    own = int(f[11]) + int(f[12])
    reaped = int(f[13]) + int(f[14])
    return own, reaped if with_reaped else 0


def threads(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name, f = stat_fields(f"/proc/{pid}/task/{tid}/stat")
        except OSError:
            continue
        out[int(tid)] = (name, int(f[11]) + int(f[12]))
    return out


def snapshot(program_pid):
    own, reaped = cpu(program_pid)
    web = {}
    for pid in descendants(program_pid):
        try:
            name, _ = stat_fields(f"/proc/{pid}/stat")
            p_own, p_reaped = cpu(pid)
        except (OSError, ValueError):
            continue
        web[pid] = (name, p_own + p_reaped)
    return {"own": own, "reaped": reaped, "descendants": web, "threads": threads(program_pid), "at": time.monotonic()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=15)
    args = parser.parse_args()
    program = os.path.realpath(os.path.join(args.bin, "torvane"))

    scratch = tempfile.mkdtemp(prefix="torvane-idle-")
    env = dict(os.environ, NO_AT_BRIDGE="1", HOME=f"{scratch}/home", XDG_CONFIG_HOME=f"{scratch}/config",
               XDG_DATA_HOME=f"{scratch}/data", XDG_CACHE_HOME=f"{scratch}/cache",
               XDG_RUNTIME_DIR=f"{scratch}/runtime")
    for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700)
    session = subprocess.Popen(["xvfb-run", "-a", "dbus-run-session", "--", program, "--minimized"], env=env,
                               stdout=subprocess.DEVNULL, stderr=open(f"{scratch}/stderr", "w"),
                               start_new_session=True)
    try:
        program_pid = None
        deadline = time.monotonic() + 30
        while program_pid is None and time.monotonic() < deadline:
            for pid in descendants(session.pid):
                try:
                    if os.path.realpath(f"/proc/{pid}/exe") == program:
                        program_pid = pid
                except OSError:
                    pass
            time.sleep(0.2)
        if program_pid is None:
            sys.exit("torvane did not start: " + open(f"{scratch}/stderr").read())
        time.sleep(args.settle)
        if session.poll() is not None:
            sys.exit("torvane ended: " + open(f"{scratch}/stderr").read())

        first = snapshot(program_pid)
        time.sleep(args.seconds)
        last = snapshot(program_pid)
        if session.poll() is not None:
            sys.exit("torvane ended during the measurement: " + open(f"{scratch}/stderr").read())

        elapsed = last["at"] - first["at"]
        share = lambda ticks: 100.0 * ticks / TICKS / elapsed
        own = last["own"] - first["own"]
        reaped = last["reaped"] - first["reaped"]
        web = {pid: (name, ticks - first["descendants"].get(pid, (name, 0))[1])
               for pid, (name, ticks) in last["descendants"].items()}
        web_total = sum(t for _, t in web.values())
        total = own + reaped + web_total
        print(f"idle CPU over {elapsed:.1f} s: {share(total):.3f} % of one core "
              f"({total / TICKS * 1000:.0f} ms of CPU)")
        print(f"  torvane itself:                 {share(own):.3f} %")
        print(f"  programs it ran (netsh):        {share(reaped):.3f} %")
        print(f"  its live descendants:           {share(web_total):.3f} %")
        for pid, (name, ticks) in sorted(web.items(), key=lambda item: -item[1][1]):
            print(f"    {name:<28} {share(ticks):.3f} %")
        busy = []
        for tid, (name, ticks) in last["threads"].items():
            busy.append((ticks - first["threads"].get(tid, (name, 0))[1], name))
        busy.sort(reverse=True)
        print("  busiest threads of torvane:")
        for ticks, name in busy[:6]:
            print(f"    {name:<28} {share(ticks):.3f} %")
    finally:
        # The session leader and everything in its group: only what this script started.
        try:
            os.killpg(session.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            session.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(session.pid, signal.SIGKILL)
            session.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
