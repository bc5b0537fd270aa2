import fs, { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
const note = fileURLToPath(new URL('../data/note.txt', import.meta.url));
console.log('sync:', JSON.stringify(readFileSync(note, 'utf8')));
console.log('promise:', JSON.stringify(await readFile(new URL('../data/note.txt', import.meta.url), 'utf8')));
console.log('listing:', fs.readdirSync(new URL('../data/', import.meta.url)).join(','));
console.log('exists:', fs.existsSync(new URL('../data/lazy.js', import.meta.url)), fs.existsSync(note + '.no'));
