#!/usr/bin/env bash
# Positions in stack traces of functions compiled only when first called
# (nested, arrow, method, timer callback, code made by eval and new
# Function). Without engine options the runtime compiles functions without
# their position tables and the engine collects them from the text when a
# trace needs them; the traces must be the official node's, in both variants
# and in a packaged process, with and without an engine option.
source "$(dirname "$0")/../lib.sh"
need_runtime_variants
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/stacks.js" <<'JS'
const frames = (e, n) => e.stack.split('\n').slice(0, n).join('\n');
function outer(n) {
  const inner = (k) => {
    if (k === 0) {
      throw new Error('deep');
    }
    return inner(k - 1);
  };
  return inner(n);
}
class K { m() { return [1, 2].map((x) => { if (x === 2) return outer(2); return x; }); } }
try { new K().m(); } catch (e) { console.log(frames(e, 9)); }
try { eval('(function evaluated() {\n  return null.y;\n})()'); } catch (e) { console.log(frames(e, 3)); }
try { new Function('a', 'if (a) {\n  throw new RangeError("made");\n}')(1); } catch (e) { console.log(frames(e, 3)); }
setTimeout(function later() {
  try { null.x; } catch (e) { console.log(frames(e, 2)); }
}, 1);
JS

want="$(run_script_on official "$tmp/stacks.js" 2>&1)"
# The reference must hold the frames compared, or equality proves little.
expect_match "the reference names the nested frames" 'at inner \(.*stacks\.js:5:13\)' "$want"

for options in "" "--stack-trace-limit=20"; do
  for variant in "${RUNTIME_VARIANTS[@]}"; do
    expect_eq "$variant, ${options:-no engine options}" "$want" \
      "$(NODE_OPTIONS="$options" run_script_on "$variant" "$tmp/stacks.js" 2>&1)"
  done
done
finish
