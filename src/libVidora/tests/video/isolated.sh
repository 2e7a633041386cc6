#!/bin/sh
# Runs a test in a network namespace of its own, with only loopback up, so
# that its diagnostic-log listener on 127.0.0.1:7000 sees this process's lines
# and no other's, even when other test runs share the machine. Falls back to
# a plain run where namespaces are not allowed.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec "$@"
