#!/bin/sh
# The spectra of every sample file below data/, split between hosts with
# GNU parallel: host K of N runs shard K/N of the list, using all its CPUs,
# over ssh, in this folder (which every host must see under the same path);
# then the shards' summaries joined into summary.csv, in file order.
#
#   sh parallel-hosts.sh HOST...
#
# Run again after a host failed, the shards keep the results made from the
# same input with the same options and make the others.
set -eu
[ $# -gt 0 ] || { echo "usage: sh parallel-hosts.sh HOST..." >&2; exit 2; }
n=$#
hosts=$(printf '1/%s,' "$@")
# The summaries of an earlier run (of another number of hosts, say) go.
mkdir -p summaries && rm -f summaries/summary-*.csv
seq "$n" | parallel --will-cite -S "${hosts%,}" --workdir "$PWD" \
  "find data -name '*.csv' -print0 | fourier-batch -0 -q --shard {}/$n --out-dir results --summary summaries/summary-{}.csv"
fourier-batch --join-summaries summary.csv summaries/summary-*.csv
