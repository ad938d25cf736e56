#!/bin/sh
# Runs the dictionary checks for one language: scripts/check-dictionary.sh de
cd "$(dirname "$0")/.." && exec npx vitest run tests/unit/i18n/dictionaries.test.ts -t "the $1 dictionary"
