import { showError } from '#lib/show';
import { upper } from 'dual/utils/strings';
console.log('pattern:', upper('abc'));
for (const request of ['dual/utils/private/secret', 'dual/esm.mjs', 'dual/missing-subpath']) {
  try {
    await import(request);
    console.log(request, 'loaded');
  } catch (error) {
    showError(request, error);
  }
}
