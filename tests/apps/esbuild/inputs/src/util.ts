export interface Shape {
  name: string;
  sides: number;
}

export const greet = (shape: Shape): string => `hello ${shape.name} with ${shape.sides ?? 0} sides`;

export enum Unused { A, B }
