import config from '../data/config.json' with { type: 'json' };
import { showError } from '#lib/show';
console.log('static:', config.name, config.list.join('+'));
const dynamic = await import('../data/config.json', { with: { type: 'json' } });
console.log('dynamic:', dynamic.default === config);
try {
  await import('../data/config.json');
} catch (error) {
  showError('without the attribute', error);
}
try {
  await import('../data/broken.json', { with: { type: 'json' } });
} catch (error) {
  showError('broken json', error);
}
