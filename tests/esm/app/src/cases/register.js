import { register } from 'node:module';
register('../hooks/async-hooks.mjs', import.meta.url);
const virtual = await import('virtual:greeting');
console.log('virtual:', virtual.default);
const note = await import('../data/note.txt');
console.log('text through the hook:', JSON.stringify(note.default));
