#!/usr/bin/env bash
# Runs the adapter listing benchmark inside network namespaces made here (root):
# one with 2 veth links and one with 200, each link with an address, and one
# gateway that answers ARP. Everything it makes is removed on exit.
#   bench/adapters_netns.sh [path/to/adapters_bench] [benchmark options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$top/build/release/bench/adapters_bench}
shift || true
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$bench" ] || { echo "build it first: cmake --preset release -DTORVANE_BENCH=ON && cmake --build --preset release --target adapters_bench" >&2; exit 1; }

made=()
cleanup() {
  for ns in "${made[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
}
trap cleanup EXIT

add_ns() {  # name
  mkdir -p "/etc/netns/$1"
  echo "nameserver 192.0.2.53" >"/etc/netns/$1/resolv.conf"
  made+=("$1")
  ip netns add "$1"
}

run_with() {  # number of links, benchmark options...
  local n=$1 ns="tvbench-$$-$1" far="tvbench-$$-$1-far" batch
  shift
  add_ns "$ns"
  add_ns "$far"
  batch=$(mktemp)
  {
    echo "link set lo up"
    for i in $(seq 1 "$n"); do
      echo "link add v$i type veth peer name p$i netns $far"
      echo "link set v$i up"
      echo "address add 10.$((i / 250)).$((i % 250)).2/24 dev v$i"
    done
    echo "route add default via 10.0.1.1 dev v1"
  } >"$batch"
  ip -n "$ns" -batch "$batch"
  {
    for i in $(seq 1 "$n"); do echo "link set p$i up"; done
    echo "address add 10.0.1.1/24 dev p1"
  } >"$batch"
  ip -n "$far" -batch "$batch"
  rm -f "$batch"
  sleep 1  # let the links reach operstate up
  echo "== $n veth links"
  ip netns exec "$ns" "$bench" "$@"
}

run_with 2 "$@"
run_with 200 "$@"
