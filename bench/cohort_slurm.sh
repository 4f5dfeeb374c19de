#!/usr/bin/env bash
# Runs the cohort workflow on a real Slurm started on this machine: installs
# Debian's slurm-wlm and munge when missing, writes a single-node
# configuration (this host's name, cores and memory; no cgroup plugins; job
# completion records for sacct), starts munged, slurmctld and slurmd in the
# background and stops them again at the end by their process ids. Then runs
# the workflow unchanged through --profile workflows/cohort/profiles/slurm on
# a few pairs of ../shared/data, checks with sacct that every registration
# ran as its own job with the rule's threads and time limit (and its memory
# in the same completion record), checks the outputs, and closes with
#   cohort on slurm: N jobs, N completed, T s
# Exits 77 (skipped, saying why) when the daemons cannot be started here.
# Usage: bench/cohort_slurm.sh [razozo binary] [shared data folder] [number of pairs, 1-4]
set -euo pipefail
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
RAZOZO=$(realpath -m "${1:-$SOURCE/build/app/razozo}")
DATA=$(realpath -m "${2:-$SOURCE/../shared/data}")
COUNT=${3:-3}
MEM_MB=600
MINUTES=7

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

# name|source|target: registrations on the 2 mm template grid, about a second each.
ALL_PAIRS=("t2|spm12_avg152T2.nii.gz|spm12_avg152T1.nii.gz" "pd|spm12_avg152PD.nii.gz|spm12_avg152T1.nii.gz"
           "colin|spm12_single_subj_T1.nii.gz|spm12_avg152T1.nii.gz" "pet|spm12_oldnorm_PET.nii.gz|spm12_avg152T1.nii.gz")
PAIRS=("${ALL_PAIRS[@]:0:$COUNT}")
for entry in "${PAIRS[@]}"; do
  IFS='|' read -r _ source target <<< "$entry"
  for file in "$source" "$target"; do
    [ -f "$DATA/$file" ] || skip "shared data file $DATA/$file is not available"
  done
done
[ -x "$RAZOZO" ] || fail "no razozo binary at $RAZOZO"
command -v snakemake > /dev/null || skip "snakemake is not installed"
[ "$(id -u)" -eq 0 ] || skip "the Slurm daemons of this script run as root"

missing=()
for package in slurm-wlm munge; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" < /dev/null; } > /dev/null || skip "could not install ${missing[*]}"
fi

WORK=$(mktemp -d)
DAEMONS=()
# Stops the daemons this script started (last started first), then removes
# the work folder.
stop_daemons() {
  local pid index
  for ((index = ${#DAEMONS[@]} - 1; index >= 0; index--)); do
    pid=${DAEMONS[index]}
    kill "$pid" 2> /dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.2; done
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$WORK"
}
trap stop_daemons EXIT
cd "$WORK"

# show_logs: the daemons' own lines, for a start that failed.
show_logs() { tail -n 5 "$WORK"/*.log 2> /dev/null || true; }

mkdir -m 700 key state spool
mkdir -m 755 run
mungekey --create --keyfile="$WORK/key/munge.key" > /dev/null 2>&1 \
  || dd if=/dev/urandom of="$WORK/key/munge.key" bs=128 count=1 status=none
chmod 400 key/munge.key
munged --foreground --force --socket="$WORK/run/munge.socket" --key-file="$WORK/key/munge.key" \
  --pid-file="$WORK/run/munged.pid" --seed-file="$WORK/state/munged.seed" --log-file="$WORK/munged.log" \
  > "$WORK/munged.out" 2>&1 &
DAEMONS+=($!)
for _ in $(seq 50); do [ -S "$WORK/run/munge.socket" ] && break; sleep 0.2; done
[ -S "$WORK/run/munge.socket" ] || { cat "$WORK/munged.out"; skip "munged did not start"; }

read -r CTLD_PORT SLURMD_PORT < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("", 0))
print(*[s.getsockname()[1] for s in sockets])')
HOST=$(hostname -s)
# This machine as slurmd sees it: its host name, CPUs, cores and memory.
NODE=$(slurmd -C | head -n 1 | sed "s/^NodeName=[^ ]*/NodeName=$HOST/")
export SLURM_CONF="$WORK/slurm.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=razozo
SlurmctldHost=$HOST(127.0.0.1)
SlurmctldPort=$CTLD_PORT
SlurmdPort=$SLURMD_PORT
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$WORK/run/munge.socket
CredType=cred/munge
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/run/slurmctld.pid
SlurmdPidFile=$WORK/run/slurmd.pid
SlurmctldLogFile=$WORK/slurmctld.log
SlurmdLogFile=$WORK/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$WORK/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
$NODE NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=cohort Nodes=$HOST Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -D -f "$SLURM_CONF" > "$WORK/slurmctld.out" 2>&1 &
DAEMONS+=($!)
slurmd -D -f "$SLURM_CONF" > "$WORK/slurmd.out" 2>&1 &
DAEMONS+=($!)
for _ in $(seq 60); do
  [ "$(sinfo -h -o %t 2> /dev/null)" = idle ] && break
  sleep 0.5
done
[ "$(sinfo -h -o %t 2> /dev/null)" = idle ] || { show_logs; skip "slurmctld and slurmd did not bring the node up"; }

THREADS=$(( $(nproc) < 2 ? $(nproc) : 2 ))
echo "subject,source,target" > pairs.csv
for entry in "${PAIRS[@]}"; do
  IFS='|' read -r name source target <<< "$entry"
  echo "$name,$DATA/$source,$DATA/$target" >> pairs.csv
done
cat > cohort.yaml <<YAML
razozo: $RAZOZO
template: $DATA/spm12_avg152T1.nii.gz
pairs: $WORK/pairs.csv
results: $WORK/results
options: -preset rigid-fast
threads: $THREADS
mem_mb: $MEM_MB
runtime_minutes: $MINUTES
YAML
start=$(date +%s.%N)
timeout -k 10 900 snakemake -s "$SOURCE/workflows/cohort/Snakefile" --configfile cohort.yaml \
  --profile "$SOURCE/workflows/cohort/profiles/slurm" --latency-wait 10 > snakemake.log 2>&1 \
  || { tail -n 30 snakemake.log; cat slurm-*.out 2> /dev/null | tail -n 20; fail "the workflow on Slurm"; }
seconds=$(awk "BEGIN { printf \"%.0f\", $(date +%s.%N) - $start }")

# One job per registration, as Slurm recorded it: name, state, CPUs, time
# limit (minutes); the memory from the same completion record (sacct's
# --completion view does not show it).
sacct --completion -n -P -o JobID,JobName,State,NCPUS,TimelimitRaw > jobs.txt
jobs=$(wc -l < jobs.txt)
completed=$(awk -F'|' '$3 == "COMPLETED"' jobs.txt | wc -l)
[ "$jobs" -eq ${#PAIRS[@]} ] || { cat jobs.txt; fail "$jobs jobs for ${#PAIRS[@]} registrations"; }
for entry in "${PAIRS[@]}"; do
  IFS='|' read -r name _ <<< "$entry"
  awk -F'|' -v n="razozo-register-subject=$name" -v c="$THREADS" -v t="$MINUTES" \
    '$2 == n && $3 == "COMPLETED" && $4 == c && $5 == t { found++ } END { exit found != 1 }' jobs.txt \
    || { cat jobs.txt; fail "no single completed job for $name with $THREADS CPUs and $MINUTES minutes"; }
  grep -q "Name=razozo-register-subject=$name .*Tres=cpu=$THREADS,mem=${MEM_MB}M," jobcomp.txt \
    || { cat jobcomp.txt; fail "the job of $name did not get ${MEM_MB} MB"; }
  for file in "$name.AFF" "$name.nii.gz" "${name}_qc.png" "${name}_itk.txt" value.txt; do
    [ -s "results/$name/$file" ] || fail "missing results/$name/$file"
  done
done
[ "$(tail -n +2 results/summary.tsv | wc -l)" -eq ${#PAIRS[@]} ] || fail "rows of summary.tsv"
[ -s results/summary.html ] || fail "no summary.html"
echo "cohort on slurm: $jobs jobs, $completed completed, $seconds s"
