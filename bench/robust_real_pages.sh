#!/usr/bin/env bash
# The robust mode on the whole evaluation set of real documents: every page
# of tests/robust/real_pages.py (PDFs from Debian's doc packages, rendered and
# put through its scanner model), scored by the words each box holds with
# the resolution field true, at 96 dpi and absent, for the pages tuned on and
# the held-out ones (tests/robust/score_words.py).
# Usage: bench/robust_real_pages.sh KALTROP [DIR]   (DIR: where the pages go,
# made when missing; a temporary directory by default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:?usage: bench/robust_real_pages.sh KALTROP [DIR]}
dir=${2:-}
if [[ -z $dir ]]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
if ! compgen -G "$dir/*.json" > /dev/null; then
  /usr/bin/python3 "$here/tests/robust/real_pages.py" "$dir"
fi
/usr/bin/python3 "$here/tests/robust/real_pages.py" --list /dev/null
for half in tune held-out; do
  echo "== $half"
  /usr/bin/python3 "$here/tests/robust/score_words.py" --tool "$tool" --pages "$dir" --half "$half" \
    --resolution true,96,none --reports "$dir/reports"
done
