'use strict';
// Copies that the runtime's checks refuse, each printed as one line with the
// source and target folders cut out, so that a run on the template folder
// on disk and one on the snapshot compare line by line:
//   refusals.js TEMPLATE OUT
const fs = require('fs');
const path = require('path');

const [T, O] = process.argv.slice(2);
fs.mkdirSync(path.join(O, 'folder'), { recursive: true });
fs.writeFileSync(path.join(O, 'file'), 'x');
fs.mkdirSync(path.join(O, 'tree/nested'), { recursive: true });
fs.writeFileSync(path.join(O, 'tree/nested/top.txt'), 'there already');
const cases = {
  'a folder over a file': () => fs.cpSync(T + '/nested', O + '/file', { recursive: true }),
  'a file over a folder': () => fs.cpSync(T + '/README.md', O + '/folder'),
  'a folder without recursive': () => fs.cpSync(T + '/nested', O + '/other'),
  'a file there already': () => fs.cpSync(T + '/README.md', O + '/file', { force: false, errorOnExist: true }),
  'a file there already, inside a folder': () => fs.cpSync(T, O + '/tree', { recursive: true, force: false, errorOnExist: true }),
  'a folder into itself': () => fs.cpSync(T + '/nested', T + '/nested/a', { recursive: true }),
};
for (const [name, copy] of Object.entries(cases)) {
  try {
    copy();
    console.log(name + ': copied');
  } catch (error) {
    console.log(`${name}: ${error.name} ${error.code} ${error.message.split(T).join('<T>').split(O).join('<O>')}`);
  }
}
