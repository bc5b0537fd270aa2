import { createRequire } from 'node:module';
import { showError } from '#lib/show';
const require = createRequire(import.meta.url);
for (const load of [
  () => import('../broken/bad.mjs'),
  () => import('../broken/bad.cjs'),
  () => require('../broken/bad-required.cjs'),
  () => import('../broken/bad-typeless/esm.js'),
]) {
  try {
    await load();
  } catch (error) {
    showError('syntax error', error);
  }
}
