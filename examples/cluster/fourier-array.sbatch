#!/bin/sh
# The spectra of every sample file below data/, split between the tasks of a
# Slurm job array: task K of N runs shard K/N of the list, so the N tasks
# run every file once between them without talking to each other.
#
# Submit it from the folder that holds data/, on a file system that every
# node sees, then join the tasks' summaries into one:
#   sbatch --wait fourier-array.sbatch &&
#     fourier-batch --join-summaries summary.csv summaries/summary-*.csv
# The array must count from 1 (--array=1-N), the same N each time (or the
# summaries of an earlier N removed first). Submitted again after a task
# failed or was cancelled, each task keeps the results it finds made from
# the same input with the same options and makes the others.
#SBATCH --job-name=spectra
#SBATCH --array=1-4
#SBATCH --cpus-per-task=4
set -eu
# The job folders of fourier-batch: the node's own disk, not the shared
# file system (the scheduler may point TMPDIR at the job's folder there).
export TMPDIR="${TMPDIR:-/tmp}"
mkdir -p summaries
find data -name '*.csv' -print0 |
  fourier-batch -0 -q --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
    --out-dir results --summary "summaries/summary-$SLURM_ARRAY_TASK_ID.csv"
