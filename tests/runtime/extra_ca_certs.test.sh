#!/usr/bin/env bash
# NODE_EXTRA_CA_CERTS is read when the first TLS context needs the shared
# root store, not by every process at start: a start that uses no TLS never
# touches the file, and one that does still gets the runtime's warning for
# a file that cannot be loaded.
source "$(dirname "$0")/../lib.sh"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"
plain() { RUR_EXECPATH=RUR_INVOKE_NODEJS NODE_EXTRA_CA_CERTS="$1" "$RT" -e "$2" 2>&1; }

expect_eq "no TLS: the file is not read" "done" "$(plain /no/such/bundle.pem 'console.log("done")')"
expect_match "first TLS context: the warning names the file" \
  '^Warning: Ignoring extra certs from `/no/such/bundle.pem`, load failed: .*No such file' \
  "$(plain /no/such/bundle.pem 'require("tls").createSecureContext(); console.log("done")')"
bundle=/etc/ssl/certs/ca-certificates.crt
if [[ -r $bundle ]]; then
  expect_eq "a readable bundle loads without a warning" "done" \
    "$(plain "$bundle" 'require("tls").createSecureContext(); console.log("done")')"
fi
finish
