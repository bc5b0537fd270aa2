import { nothing } from './not-there';
export const value: number = nothing;
