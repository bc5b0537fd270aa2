export const kind = 'esm entry';
export function hello() {
  return `hello from ${import.meta.url.split('/').slice(-2).join('/')}`;
}
