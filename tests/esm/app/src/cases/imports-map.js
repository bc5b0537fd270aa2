import internal from '#internal';
import { showError } from '#lib/show';
import { count, increment } from '#lib/counter';
console.log('#internal:', internal);
increment();
increment();
console.log('live binding:', count);
try {
  await import('#not-mapped');
} catch (error) {
  showError('#not-mapped', error);
}
