import { readFileSync } from 'node:fs';
export async function resolve(specifier, context, nextResolve) {
  if (specifier === 'virtual:greeting') return { url: 'virtual:greeting', shortCircuit: true };
  return nextResolve(specifier, context);
}
export async function load(url, context, nextLoad) {
  if (url === 'virtual:greeting') {
    return { format: 'module', source: 'export default "hello from a hook";', shortCircuit: true };
  }
  if (url.endsWith('.txt')) {
    const text = readFileSync(new URL(url), 'utf8');
    return { format: 'module', source: `export default ${JSON.stringify(text)};`, shortCircuit: true };
  }
  return nextLoad(url, context);
}
