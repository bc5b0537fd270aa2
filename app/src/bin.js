#!/usr/bin/env node
'use strict';

// Entry script: `larvix TOOL ARG...` runs TOOL with the ARGs. The tool's
// arguments are taken out of process.argv so that the list keeps only the
// executable, this script and the tool name.

const { exec } = require('./index');

const bin = process.argv[2];
const args = process.argv.splice(3);

exec(bin, args);
