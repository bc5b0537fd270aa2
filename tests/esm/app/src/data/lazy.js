export const value = 'lazy value';
export const url = import.meta.url;
