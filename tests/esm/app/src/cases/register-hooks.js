import { registerHooks } from 'node:module';
registerHooks({
  resolve(specifier, context, nextResolve) {
    if (specifier === 'virtual:sync') return { url: 'virtual:sync', shortCircuit: true };
    return nextResolve(specifier, context);
  },
  load(url, context, nextLoad) {
    if (url === 'virtual:sync') {
      return { format: 'module', source: 'export default "from a sync hook";', shortCircuit: true };
    }
    const loaded = nextLoad(url, context);
    if (url.endsWith('/data/lazy.js')) {
      return { ...loaded, source: `${loaded.source}\nexport const hooked = true;` };
    }
    // A text changed to one of the same length: what runs is the new text.
    if (url.endsWith('/data/same-length.js')) {
      return { ...loaded, source: `${loaded.source}`.replace("'before'", "'after!'") };
    }
    return loaded;
  },
});
console.log('virtual:', (await import('virtual:sync')).default);
const lazy = await import('../data/lazy.js');
console.log('source through the hook:', lazy.value, lazy.hooked);
console.log('same length through the hook:', (await import('../data/same-length.js')).word);
