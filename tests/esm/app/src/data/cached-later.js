export const value = 'compiled with the compile cache on';
