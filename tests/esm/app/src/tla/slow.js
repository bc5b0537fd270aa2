export const order = ['start'];
await new Promise((resolve) => setTimeout(resolve, 10));
order.push('after timer');
export const ready = 'ready';
