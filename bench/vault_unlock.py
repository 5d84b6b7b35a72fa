#!/usr/bin/python3
"""Vault unlock time through the real host: the time from sending `vaultUnlock` to its answer.

Usage: vault_unlock.py HOST_BINARY
Sets up a Vault in a temporary data folder, then 10 times: `vaultLock`, `vaultUnlock` with the right
password, timed from the request's write to its answer's read. Prints the median, the fastest and the
slowest, each with the load average of the run, and scrypt alone (Python's hashlib, the same parameters)
for comparison. Goal: a median between 0.3 and 1 s.
"""
import hashlib
import os
import statistics
import sys
import tempfile
import time

from benchlib import Host

RUNS = 10
PASSWORD = "bench password 2^17"


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="quillmoor-vault-bench-") as data:
        host = Host(binary, data)
        if host.call("vaultSetUp", {"password": PASSWORD}) != {"ok": True}:
            raise RuntimeError("set-up failed")
        before = load()
        times = []
        for _ in range(RUNS):
            host.call("vaultLock")
            start = time.perf_counter()
            answer = host.call("vaultUnlock", {"password": PASSWORD})
            times.append(time.perf_counter() - start)
            if answer.get("result") != "ok":
                raise RuntimeError(f"unlock answered {answer}")
        after = load()
        host.close()
    start = time.perf_counter()
    hashlib.scrypt(PASSWORD.encode(), salt=bytes(16), n=1 << 17, r=8, p=1, maxmem=512 << 20, dklen=32)
    alone = time.perf_counter() - start
    print(f"vaultUnlock, {RUNS} runs: median {statistics.median(times):.3f} s, fastest {min(times):.3f} s, "
          f"slowest {max(times):.3f} s ({before} before, {after} after; {os.cpu_count()} cores)")
    print(f"scrypt alone (hashlib, 2^17/8/1): {alone:.3f} s ({load()})")
    print("goal: median 0.3 to 1 s")


if __name__ == "__main__":
    main()
