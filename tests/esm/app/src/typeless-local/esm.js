export const local = 'detected as a module';
