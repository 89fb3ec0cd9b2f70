#!/bin/sh
# An exec credential plugin for the tests: prints the bearer token given in
# EMULATOR_TOKEN as an ExecCredential and appends a line to PLUGIN_RUNS, so a
# test can count how often it ran.
if [ -n "$PLUGIN_RUNS" ]; then echo run >> "$PLUGIN_RUNS"; fi
case "$KUBERNETES_EXEC_INFO" in
  *'"kind":"ExecCredential"'*) ;;
  *) echo "KUBERNETES_EXEC_INFO is missing" >&2; exit 1 ;;
esac
printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"%s"}}\n' "$EMULATOR_TOKEN"
