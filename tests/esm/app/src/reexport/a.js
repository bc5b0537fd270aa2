export const a = 'ra';
