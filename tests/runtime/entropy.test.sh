#!/usr/bin/env bash
# The engine's seeds (Math.random, its hash tables) come from the kernel's
# generator, and OpenSSL's generator is set up only when crypto first asks
# for bytes.  Every start still gets seeds of its own and crypto still gets
# random bytes; an OpenSSL configuration that cannot be read still ends the
# start, as in the official node; one that leaves OpenSSL without a
# generator fails the crypto calls instead of aborting every start.
source "$(dirname "$0")/../lib.sh"
need_runtime_variants
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/seeds.js" <<'JS'
const crypto = require('crypto');
process.stdout.write(`${Math.random()} ${crypto.randomBytes(16).toString('hex')}\n`);
JS
for variant in "${RUNTIME_VARIANTS[@]}"; do
  first="$(run_script_on "$variant" "$tmp/seeds.js" 2>&1)"
  second="$(run_script_on "$variant" "$tmp/seeds.js" 2>&1)"
  expect_match "$variant: a random number and 16 random bytes" '^0\.[0-9]+ [0-9a-f]{32}$' "$first"
  if [[ "${first%% *}" != "${second%% *}" ]]; then
    checked_pass "$variant: two starts draw other numbers from Math.random"
  else
    checked_fail "$variant: two starts drew the same Math.random number ${first%% *}"
  fi
  if [[ "${first#* }" != "${second#* }" ]]; then
    checked_pass "$variant: two starts get other random bytes"
  else
    checked_fail "$variant: two starts got the same random bytes ${first#* }"
  fi
done

# A file OpenSSL cannot parse: the start ends with OpenSSL's message and the
# status the official node gives.
printf 'nodejs_conf = nodejs_init\n[nodejs_init\n' > "$tmp/unreadable.cnf"
official_out="$(OPENSSL_CONF="$tmp/unreadable.cnf" "$OFFICIAL" -e 'console.log("started")' 2>&1)"
official_status=$?
ours_out="$(OPENSSL_CONF="$tmp/unreadable.cnf" run_script_on static -e 'console.log("started")' 2>&1)"
ours_status=$?
expect_eq "unreadable OpenSSL configuration: the official node's status" "$official_status" "$ours_status"
expect_match "unreadable OpenSSL configuration: the start ends with OpenSSL's error" \
  ': OpenSSL configuration error:' "$ours_out"
[[ "$official_out" == *"OpenSSL configuration error:"* ]] &&
  checked_pass "unreadable OpenSSL configuration: the official node reports it too" ||
  checked_fail "unreadable OpenSSL configuration: the official node said [$official_out]"

# A configuration that activates only a provider that does not exist leaves
# OpenSSL with no generator at all.
cat > "$tmp/no-generator.cnf" <<'CNF'
nodejs_conf = nodejs_init
[nodejs_init]
providers = provider_sect
[provider_sect]
nosuch = nosuch_sect
[nosuch_sect]
activate = 1
CNF
expect_eq "no OpenSSL generator: a start without crypto runs" "started" \
  "$(OPENSSL_CONF="$tmp/no-generator.cnf" run_script_on static -e 'console.log("started")' 2>&1)"
expect_match "no OpenSSL generator: random bytes fail with an error the script can catch" \
  '^caught: ' \
  "$(OPENSSL_CONF="$tmp/no-generator.cnf" run_script_on static -e '
    try { require("crypto").randomBytes(16); console.log("no error"); }
    catch (e) { console.log("caught: " + e.message); }' 2>&1)"
finish
