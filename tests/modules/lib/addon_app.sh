# The addon fixture app, copied to a scratch folder with its packages where
# npm would put them, and a compiler for its addon source against the
# runtime's headers.  Needs HEADERS (the runtime's include folder) and here
# (the suite's folder) set by the suite.

# copy_addon_app DEST: the fixture app at DEST, its packages in node_modules.
copy_addon_app() {
  cp -r "$here/fixtures/addon-app" "$1"
  mv "$1/packages" "$1/node_modules"
}

# build_addon GREETING OUTPUT: the fixture's addon, greeting with GREETING.
build_addon() {
  mkdir -p "$(dirname "$2")"
  gcc -shared -fPIC -O2 -Wall -Wextra -Werror -I"$HEADERS" \
    -DGREETING="\"$1\"" -o "$2" "$app/addon/hello.c"
}
