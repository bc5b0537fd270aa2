export default 'plain default';
export const named = 'plain named';
