#!/usr/bin/env python3
"""Snakemake's --cluster-status for Slurm: prints success, running or failed
for the job id that sbatch --parsable printed ("id" or "id;cluster").
Asks sacct first (it keeps finished jobs) and scontrol when sacct knows
nothing (a cluster without accounting, or a job not yet recorded)."""
import re
import subprocess
import sys

WAITING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "RESIZING",
           "STAGE_OUT", "SIGNALING", "REQUEUE_HOLD", "REQUEUE_FED", "RESV_DEL_HOLD"}


def ask(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""


job = sys.argv[1].split(";")[0]
answer = ask(["sacct", "-j", job, "-X", "-n", "-P", "-o", "State"]).split()
state = answer[0] if answer else ""
if not state:
    found = re.search(r"JobState=(\S+)", ask(["scontrol", "-o", "show", "job", job]))
    state = found.group(1) if found else ""
if state == "COMPLETED":
    print("success")
elif not state or state in WAITING:
    print("running")
else:
    print("failed")
