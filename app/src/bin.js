#!/usr/bin/env node
'use strict';

// Entry script: `larvix TOOL ARG...`, `larvix --help` and the rest, or the
// executable started under a tool's name.  The tool, not this script,
// becomes the process's main module, so this script leaves the module cache
// before anything runs.

const { run } = require('./index');

delete require.cache[__filename];
run(process.argv, process.argv0);
