import { showError } from '#lib/show';
for (const request of ['../nope.js', '../data/lazy', '../data', 'no-such-package', 'node:no-such-builtin']) {
  try {
    await import(request);
    console.log(request, 'loaded');
  } catch (error) {
    showError(request, error);
  }
}
