export const where = import.meta.filename;
export const url = import.meta.url;
