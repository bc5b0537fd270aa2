#!/usr/bin/env node
// data-app: greetings and word lists kept in ../data, one folder a
// language, found by paths made at run time.
'use strict';
const fs = require('fs');
const path = require('path');

const dataDir = path.join(__dirname, '..', 'data');
const [command = 'list', ...args] = process.argv.slice(2);
const languages = () => fs.readdirSync(dataDir, { withFileTypes: true })
  .filter((entry) => entry.isDirectory()).map((entry) => entry.name).sort();
const file = (lang, name) => path.join(dataDir, lang, name);

async function main() {
  switch (command) {
    case 'list':
      for (const lang of languages()) {
        const meta = require(file(lang, 'meta.json'));
        console.log(`${lang}: ${meta.name} (${fs.statSync(file(lang, 'words.txt')).size} bytes of words)`);
      }
      break;
    case 'greet': {
      const lang = args[0] || 'en';
      const text = fs.readFileSync(file(lang, 'greeting.txt'), 'utf8').trim();
      console.log(text.replace('{name}', args[1] || 'world'));
      break;
    }
    case 'words': {
      const text = await fs.promises.readFile(file(args[0] || 'en', 'words.txt'), 'utf8');
      const words = text.split('\n').filter(Boolean);
      console.log(`${words.length} words, longest: ${words.reduce((a, b) => (b.length > a.length ? b : a))}`);
      break;
    }
    case 'stream': {
      let bytes = 0;
      for await (const chunk of fs.createReadStream(file(args[0] || 'en', 'words.txt'))) bytes += chunk.length;
      console.log(`streamed ${bytes} bytes`);
      break;
    }
    case 'find': {
      const hits = [];
      for (const lang of languages()) {
        for (const name of fs.readdirSync(path.join(dataDir, lang))) {
          if (name.includes(args[0] || '')) hits.push(path.relative(dataDir, file(lang, name)));
        }
      }
      console.log(hits.join('\n'));
      break;
    }
    default:
      console.error(`data-app: unknown command ${command}`);
      process.exitCode = 2;
  }
}
main().catch((error) => {
  console.error(`data-app: ${error.code || error.message} ${path.relative(dataDir, error.path || '')}`);
  process.exitCode = 1;
});
