import sugar, { where } from 'sugar';
console.log(sugar, where);
// Named only at run time: the image maker reaches it through the
// manifest's dependencies.
const importOnly = await import(['import', 'only'].join('-'));
console.log(importOnly.default);
