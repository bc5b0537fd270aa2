import helper from './helper.cjs';
export default `import-only package, ${helper}`;
