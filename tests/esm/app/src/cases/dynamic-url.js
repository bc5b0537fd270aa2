import path from 'node:path';
const byPath = await import('../data/lazy.js');
const url = new URL('../data/lazy.js', import.meta.url);
const byUrl = await import(url);
const byHref = await import(url.href);
const byAbsolutePath = await import(path.join(import.meta.dirname, '..', 'data', 'lazy.js'));
console.log('URL object:', byUrl === byPath, 'href:', byHref === byPath,
  'absolute path:', byAbsolutePath === byPath);
console.log('url:', byUrl.url);
