import { greet, Shape } from './util';
import data from './data.json';
import './styles.css';

const shapes: Shape[] = data.shapes.map((name) => ({ name, sides: name.length }));
export function main(): string {
  return shapes.map((shape) => greet(shape)).join('\n');
}
console.log(main());
