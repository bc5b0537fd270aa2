export const c = 'rc';
